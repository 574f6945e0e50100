/*
 * Runs one function on a QThread and hands work back through a mutex-guarded queue of steps. A
 * queued Posted signal makes the owner's thread drain that queue. Start creates the thread, Post
 * queues steps from it, and RunPosted runs them in order. Finish, posted last by the thread
 * itself, joins the thread and calls done. Stop instead cancels, joins, and drops done and any
 * queued steps.
 */
#include "engine/BackgroundJob.h"

#include <QDebug>
#include <QThread>

#include <exception>

#include <csignal>
#include <pthread.h>

TBackgroundJob::TBackgroundJob(QObject* parent) : QObject(parent)
{
    // Queued, so RunPosted runs on the owner's thread although Posted is emitted from the job's
    // thread.
    connect(this, &TBackgroundJob::Posted, this, &TBackgroundJob::RunPosted, Qt::QueuedConnection);
}

TBackgroundJob::~TBackgroundJob()
{
    Stop();
}

bool TBackgroundJob::Start(std::function<void()> work, std::function<void()> done)
{
    if (m_running)
        return false;
    m_running = true;
    m_cancelled.store(false);
    m_done = std::move(done);
    m_thread.reset(QThread::create([this, work = std::move(work)] {
        // The signals that end the session go to the GUI thread, whose event loop turns them into the clean
        // quit (which cancels this job); a job's thread never takes them.
        sigset_t sessionEnd;
        sigemptyset(&sessionEnd);
        for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&sessionEnd, signalNumber);
        pthread_sigmask(SIG_BLOCK, &sessionEnd, nullptr);
        try {
            work();
        } catch (const std::exception& error) {
            qWarning().noquote() << "Sift-Gate: a background job failed:" << error.what();
        } catch (...) {
            qWarning().noquote() << "Sift-Gate: a background job failed with an unknown error";
        }
        // Queued behind every step the work posted, so done runs after them.
        Post([this] { Finish(); });
    }));
    m_thread->start();
    return true;
}

void TBackgroundJob::Post(std::function<void()> step)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_posted.push_back(std::move(step));
    }
    emit Posted();
}

void TBackgroundJob::RunPosted()
{
    std::vector<std::function<void()>> steps;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The steps run outside the lock, so a step may Post again without deadlocking.
        steps.swap(m_posted);
    }
    for (const std::function<void()>& step : steps)
        step();
}

void TBackgroundJob::Finish()
{
    // The thread has posted its last step: the wait takes no time.
    if (m_thread) {
        m_thread->wait();
        m_thread.reset();
    }
    m_running = false;
    // Taking done out before calling it lets done Start the next job.
    const std::function<void()> done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done();
}

void TBackgroundJob::Stop()
{
    if (!m_thread)
        return;
    Cancel();
    m_thread->wait();
    m_thread.reset();
    m_running = false;
    m_done = nullptr;
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_posted.clear();
}
