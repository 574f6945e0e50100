// One network job at a time on a thread of its own, so that the thread that owns this object (the GUI
// thread) never waits on a server. The job's end, and any notice it posts on the way, run back on the
// owner's thread. While a job runs, the data it works on is the job's: the owner reads it again only in the
// job's `done`, after the thread has been joined.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

class TBackgroundJob final : public QObject
{
    Q_OBJECT

public:
    explicit TBackgroundJob(QObject* parent = nullptr);
    // Stops a running job (see Stop).
    ~TBackgroundJob() override;
    TBackgroundJob(const TBackgroundJob&) = delete;
    TBackgroundJob& operator=(const TBackgroundJob&) = delete;

    // Runs `work` on the job's thread and then `done` on the owner's thread. False, and nothing started,
    // while another job runs.
    bool Start(std::function<void()> work, std::function<void()> done);
    bool Running() const { return m_running; }

    // From the job's thread: `step` runs on the owner's thread soon, in the order posted.
    void Post(std::function<void()> step);

    // The work's waits end at their next slice once this is set; it stays set until the next Start.
    void Cancel() { m_cancelled.store(true); }
    bool Cancelled() const { return m_cancelled.load(); }
    // The flag as the network waits ask for it.
    std::function<bool()> CancelQuery() const
    {
        return [this] { return Cancelled(); };
    }

    // Cancels a running job and waits for its thread; its `done` and pending notices do not run.
    void Stop();

signals:
    // Emitted from the job's thread; queued to the owner's, where RunPosted takes the steps under the lock.
    // It carries nothing: what it stands for travels through the locked queue, whose std::mutex is also what
    // orders the job's writes before the owner's reads (for ThreadSanitizer too, which cannot see into Qt).
    void Posted();

private:
    void RunPosted();
    void Finish();

    // A QThread, not a bare thread: it has an event dispatcher from its start, which the sockets made on it
    // need to report their state changes to the connection's waits.
    std::unique_ptr<QThread> m_thread;
    std::function<void()> m_done;
    bool m_running = false; // owner's thread only
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_posted; // guarded by m_mutex
};
