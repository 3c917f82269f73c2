/*
 * Runs RecordingReader::readFile() on a worker thread and hands the outcome back through m_result
 * and the finished signal. The owner's thread controls it through m_cancel and m_thread: start()
 * first ends any running load, and the thread's end is handled in the loader's own thread.
 */
#include "measure/recordingloader.h"

#include <QThread>

RecordingLoader::RecordingLoader(QObject *parent) : QObject(parent) {}

RecordingLoader::~RecordingLoader()
{
    stop();
}

void RecordingLoader::start(const QString &path, qint64 budgetBytes)
{
    stop();
    m_path = path;
    m_cancel = false;
    m_result = RecordingLoad();
    // The thread writes m_result alone until it has finished.
    m_thread = QThread::create([this, path, budgetBytes] {
        m_result = RecordingReader::readFile(
            path, &m_cancel, [this](qint64 done, qint64 total) { emit progressed(done, total); },
            budgetBytes);
    });
    QThread *thread = m_thread;
    connect(thread, &QThread::finished, this, [this, thread] {
        if (thread != m_thread)
            return;
        // QThread emits finished while the thread is still winding down, so it must end before
        // deletion.
        thread->wait();
        thread->deleteLater();
        m_thread = nullptr;
        emit finished();
    });
    thread->start();
}

void RecordingLoader::cancel()
{
    m_cancel = true;
}

void RecordingLoader::stop()
{
    if (!m_thread)
        return;
    QThread *thread = m_thread;
    m_thread = nullptr;
    m_cancel = true;
    thread->wait();
    delete thread;
}
