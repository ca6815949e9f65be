/*
 * Drops what chosen threads write to stderr, and spreads a range of work values over a pool of
 * such threads. A thread-local flag marks the quiet threads, and the replacement stderr stream
 * tests it at each write. A run publishes its job under the lock and raises the job counter;
 * caller and workers then draw values from one atomic counter until the range is used up. The
 * thread count must be set before the run that starts the pool, which is not resized afterwards.
 */
#include "jxlquiet.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <unistd.h>

namespace vyengine {

namespace {

thread_local bool t_quiet = false;

ssize_t writeUnlessQuiet(void *, const char *buffer, size_t size)
{
    // Claims the full size, so the stream sees a successful write and sets no error.
    if (t_quiet)
        return ssize_t(size);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(STDERR_FILENO, buffer + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return written ? ssize_t(written) : -1;
        written += size_t(n);
    }
    return ssize_t(size);
}

// stderr becomes an unbuffered stream onto descriptor 2 that drops the
// writes of quiet threads; glibc lets stderr be assigned.
void installQuietStderr()
{
    static std::once_flag once;
    std::call_once(once, [] {
        cookie_io_functions_t functions = {};
        functions.write = writeUnlessQuiet;
        FILE *stream = fopencookie(nullptr, "w", functions);
        if (!stream)
            return;
        // Without a buffer the flag is tested on the writing thread, during its own call.
        setvbuf(stream, nullptr, _IONBF, 0);
        std::fflush(stderr);
        stderr = stream;
    });
}

} // namespace

// Keeps the earlier flag, so the end of an inner scope leaves an outer one quiet.
QuietScope::QuietScope() : m_wasQuiet(t_quiet)
{
    installQuietStderr();
    t_quiet = true;
}

QuietScope::~QuietScope()
{
    t_quiet = m_wasQuiet;
}

QuietRunner::~QuietRunner()
{
    {
        // Set under the lock, so a worker between testing m_stop and sleeping cannot miss the
        // wake-up.
        const std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread &worker : m_workers)
        worker.join();
}

void QuietRunner::fitTo(uint64_t pixels)
{
    const uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
    // One thread per 65536 pixels: 1000 x 1000 gives 15, cut to 8 on 8 cores; small images get 1.
    m_threads = uint32_t(std::clamp<uint64_t>(pixels / (256 * 256), 1, cores));
}

void QuietRunner::startWorkers()
{
    m_workers.reserve(m_threads - 1);
    for (uint32_t thread = 1; thread < m_threads; ++thread) {
        try {
            m_workers.emplace_back(&QuietRunner::serve, this, thread);
        } catch (const std::system_error &) {
            // Fewer threads: the ones started and the caller share the work.
            break;
        }
    }
}

void QuietRunner::work(uint32_t thread)
{
    for (uint32_t value = m_next++; value < m_end; value = m_next++)
        m_function(m_opaque, value, size_t(thread));
}

void QuietRunner::serve(uint32_t thread)
{
    const QuietScope quiet;
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // Comparing counters lets a worker that starts late still find the job already published.
        m_wake.wait(lock, [&] { return m_stop || m_job != seen; });
        if (m_stop)
            return;
        seen = m_job;
        // Sits this job out without checking in, as the caller does not count it.
        if (thread >= m_jobThreads)
            continue;
        lock.unlock();
        work(thread);
        lock.lock();
        if (++m_checkedIn + 1 == m_jobThreads)
            m_finished.notify_one();
    }
}

// The library numbers the threads of a call from 0; the caller is thread 0
// and waits until each worker of the call has taken its last value.
JxlParallelRetCode QuietRunner::run(void *runner, void *opaque, JxlParallelRunInit init, JxlParallelRunFunction function,
                                    uint32_t start, uint32_t end)
{
    if (end <= start)
        return 0;
    auto &self = *static_cast<QuietRunner *>(runner);
    if (self.m_threads > 1 && self.m_workers.empty())
        self.startWorkers();
    // No more threads than values: 3 values with 7 workers use threads 0 to 2.
    const uint32_t threads = std::min(uint32_t(self.m_workers.size()) + 1, end - start);
    const JxlParallelRetCode ready = init(opaque, threads);
    if (ready != 0)
        return ready;
    {
        const std::lock_guard<std::mutex> lock(self.m_lock);
        self.m_opaque = opaque;
        self.m_function = function;
        self.m_end = end;
        self.m_next = start;
        self.m_jobThreads = threads;
        self.m_checkedIn = 0;
        ++self.m_job;
    }
    if (threads > 1)
        self.m_wake.notify_all();
    const QuietScope quiet;
    self.work(0);
    std::unique_lock<std::mutex> lock(self.m_lock);
    // Workers may still be inside m_function using opaque; with one thread this passes at once.
    self.m_finished.wait(lock, [&] { return self.m_checkedIn + 1 == self.m_jobThreads; });
    return 0;
}

} // namespace vyengine
