// SPDX-License-Identifier: LGPL-2.1-or-later
#include "workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vyplatform {

namespace {

// Past this many threads the memory bus, not the cores, sets the pace.
constexpr unsigned MaxThreads = 8;

struct Job
{
    void (*part)(void *, int);
    void *context;
    int parts;
    std::atomic<int> next{0};
    int done = 0;       // under the pool's lock
    int users = 0;      // workers inside the job, under the pool's lock
};

thread_local bool insidePart = false;

// Workers take the oldest job that still has parts to hand out; its caller
// takes parts of its own job too, so a job never waits for a free worker.
class Pool
{
public:
    Pool()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned helpers = std::min(cores, MaxThreads) - 1;
        for (unsigned i = 0; i < helpers; ++i) {
            try {
                std::thread(&Pool::serve, this).detach();
            } catch (const std::system_error &) {
                break;
            }
            ++m_threads;
        }
    }

    int threads() const { return int(m_threads) + 1; }

    void run(Job &job)
    {
        if (m_threads > 0 && job.parts > 1) {
            {
                const std::lock_guard<std::mutex> lock(m_lock);
                m_queue.push_back(&job);
            }
            m_wake.notify_all();
        }
        const int done = work(job);
        std::unique_lock<std::mutex> lock(m_lock);
        job.done += done;
        m_finished.wait(lock, [&] { return job.done == job.parts && job.users == 0; });
        const auto queued = std::find(m_queue.begin(), m_queue.end(), &job);
        if (queued != m_queue.end())
            m_queue.erase(queued);
    }

private:
    static int work(Job &job)
    {
        insidePart = true;
        int done = 0;
        for (int i; (i = job.next.fetch_add(1, std::memory_order_relaxed)) < job.parts; ++done)
            job.part(job.context, i);
        insidePart = false;
        return done;
    }

    void serve()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [&] { return !m_queue.empty(); });
            Job *job = m_queue.front();
            if (job->next.load(std::memory_order_relaxed) >= job->parts) {
                m_queue.pop_front();
                continue;
            }
            ++job->users;
            lock.unlock();
            const int done = work(*job);
            lock.lock();
            job->done += done;
            --job->users;
            if (job->done == job->parts && job->users == 0)
                m_finished.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<Job *> m_queue;
    unsigned m_threads = 0;
};

// Never destroyed: its threads wait for work until the process ends.
Pool &pool()
{
    static Pool *const instance = new Pool;
    return *instance;
}

} // namespace

int workerCount() noexcept
{
    return pool().threads();
}

void runParts(int parts, void (*part)(void *, int), void *context) noexcept
{
    if (parts <= 0)
        return;
    if (parts == 1 || insidePart) {
        for (int i = 0; i < parts; ++i)
            part(context, i);
        return;
    }
    Job job;
    job.part = part;
    job.context = context;
    job.parts = parts;
    pool().run(job);
}

} // namespace vyplatform
