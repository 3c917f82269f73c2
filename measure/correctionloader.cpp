/*
 * Reads a correction table on a detached thread and hands the outcome back as a signal on the
 * loader's own thread. Both sides share one Job: the thread watches its cancelled flag while
 * reading, then posts a call to finish(), which emits only if that Job is still the current one.
 * start() and the destructor both go through cancel(), which cuts the old Job off before anything
 * else happens.
 */
#include "measure/correctionloader.h"

#include "common/apperror.h"

#include <mutex>
#include <new>
#include <optional>
#include <thread>

namespace
{

CorrectionLoader::LoadFunction &loadFunction()
{
    static CorrectionLoader::LoadFunction f;
    return f;
}

} // namespace

/// What a load's thread shares with its loader. The thread posts its result
/// under the lock, and the loader lets go under it, so a result is never
/// posted to a loader that is gone.
struct CorrectionLoader::Job {
    std::atomic_bool cancelled = false;
    std::mutex lock;
    CorrectionLoader *receiver = nullptr;
};

CorrectionLoader::CorrectionLoader(QObject *parent) : QObject(parent) {}

CorrectionLoader::~CorrectionLoader()
{
    cancel();
}

void CorrectionLoader::setLoadFunction(LoadFunction load)
{
    loadFunction() = std::move(load);
}

void CorrectionLoader::start(const QString &path)
{
    cancel();
    auto job = std::make_shared<Job>();
    job->receiver = this;
    m_job = job;
    // The thread gets its own copy, so replacing the function later does not touch a load under
    // way.
    LoadFunction load = loadFunction();
    if (!load)
        load = [](const QString &p, const std::atomic_bool *cancelled) {
            return CorrectionTable::load(p, cancelled);
        };
    std::thread([job, path, load = std::move(load)] {
        std::optional<CorrectionTable> table;
        QString error;
        try {
            table = load(path, &job->cancelled);
        } catch (const AppError &e) {
            error = e.message();
        } catch (const std::bad_alloc &) {
            error = QStringLiteral("Out of memory");
        } catch (const std::exception &e) {
            error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            error = QStringLiteral("Unknown error");
        }
        const std::lock_guard<std::mutex> hold(job->lock);
        if (!job->receiver || job->cancelled)
            return;
        CorrectionLoader *receiver = job->receiver;
        // Queued, so finish() runs from the event loop of the loader's thread. Qt drops calls
        // still queued for a destroyed object, so the plain pointer in the lambda is not used
        // after the loader is gone.
        QMetaObject::invokeMethod(
            receiver,
            [receiver, job, table = std::move(table), error]() mutable {
                receiver->finish(job, std::move(table), error);
            },
            Qt::QueuedConnection);
    }).detach();
}

void CorrectionLoader::finish(const std::shared_ptr<Job> &job, std::optional<CorrectionTable> table,
                              const QString &error)
{
    if (job != m_job)
        return; // cancelled or replaced after its result was on the way
    // Let go before the signal, so that a slot sees isLoading() as false and can call start() for
    // another file.
    m_job.reset();
    if (table)
        emit loaded(*table);
    else
        emit failed(error);
}

void CorrectionLoader::cancel()
{
    if (!m_job)
        return;
    {
        const std::lock_guard<std::mutex> hold(m_job->lock);
        m_job->cancelled = true;
        m_job->receiver = nullptr;
    }
    m_job.reset();
}
