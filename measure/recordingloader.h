#pragma once

#include "measure/recordingreader.h"

#include <QObject>
#include <atomic>

class QThread;

/// Reads a recording on a thread of its own, so the window answers
/// meanwhile; tells how far it has come and when it is done.
class RecordingLoader : public QObject
{
    Q_OBJECT
public:
    explicit RecordingLoader(QObject *parent = nullptr);
    /// Cancels a load in progress and waits for its thread.
    ~RecordingLoader() override;

    /// Starts reading path; a load in progress is cancelled first.
    void start(const QString &path, qint64 budgetBytes = HistoryStore::DefaultBudgetBytes);
    /// Asks the load to stop; finished still comes, with Cancelled.
    void cancel();
    bool isRunning() const { return m_thread != nullptr; }
    const QString &path() const { return m_path; }
    /// The outcome, once finished has come; taken once.
    RecordingLoad takeResult() { return std::move(m_result); }

signals:
    /// Bytes read so far of the file's size; at most a few times a second.
    void progressed(qint64 done, qint64 total);
    void finished();

private:
    void stop();

    QString m_path;
    QThread *m_thread = nullptr;
    std::atomic<bool> m_cancel{false};
    RecordingLoad m_result;
};
