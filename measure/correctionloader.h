#pragma once

#include "measure/correctiontable.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

/// Loads a loss table on a thread of its own, so a slow disk or a large file
/// never holds up the thread that asked. The result comes back as a signal
/// on the loader's thread; a load that is cancelled, or replaced by a newer
/// one, signals nothing.
class CorrectionLoader : public QObject
{
    Q_OBJECT
public:
    /// What reads the table; tests put in one that waits.
    using LoadFunction =
        std::function<CorrectionTable(const QString &path, const std::atomic_bool *cancelled)>;

    explicit CorrectionLoader(QObject *parent = nullptr);
    /// Cancels a load under way; its thread ends by itself.
    ~CorrectionLoader() override;

    /// Starts loading, in place of any load under way.
    void start(const QString &path);
    /// Gives the load under way up: its result is dropped, and the reading
    /// stops at its next line.
    void cancel();
    bool isLoading() const { return m_job != nullptr; }

    /// Replaces CorrectionTable::load for the loads started from now on; an
    /// empty function restores it.
    static void setLoadFunction(LoadFunction load);

signals:
    void loaded(const CorrectionTable &table);
    /// The AppError's message, as the error box would show it.
    void failed(const QString &message);

private:
    struct Job;
    void finish(const std::shared_ptr<Job> &job, std::optional<CorrectionTable> table, const QString &error);

    std::shared_ptr<Job> m_job;
};
