#include "jxlquiet.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <exception>
#include <thread>
#include <vector>

#include <unistd.h>

namespace vyengine {

namespace {

thread_local bool t_quiet = false;

ssize_t writeUnlessQuiet(void *, const char *buffer, size_t size)
{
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
        setvbuf(stream, nullptr, _IONBF, 0);
        std::fflush(stderr);
        stderr = stream;
    });
}

} // namespace

QuietScope::QuietScope() : m_wasQuiet(t_quiet)
{
    installQuietStderr();
    t_quiet = true;
}

QuietScope::~QuietScope()
{
    t_quiet = m_wasQuiet;
}

void QuietRunner::fitTo(uint64_t pixels)
{
    const uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
    m_threads = uint32_t(std::clamp<uint64_t>(pixels / (256 * 256), 1, cores));
}

JxlParallelRetCode QuietRunner::run(void *runner, void *opaque, JxlParallelRunInit init, JxlParallelRunFunction function,
                                    uint32_t start, uint32_t end)
{
    if (end <= start)
        return 0;
    const uint32_t threads = std::min(static_cast<QuietRunner *>(runner)->m_threads, end - start);
    const JxlParallelRetCode ready = init(opaque, threads);
    if (ready != 0)
        return ready;
    std::atomic<uint32_t> next{start};
    const auto work = [&](size_t thread) {
        const QuietScope quiet;
        for (uint32_t value = next++; value < end; value = next++)
            function(opaque, value, thread);
    };
    std::vector<std::thread> workers;
    try {
        workers.reserve(threads - 1);
        for (uint32_t thread = 1; thread < threads; ++thread)
            workers.emplace_back(work, size_t(thread));
    } catch (const std::exception &) {
        // Fewer threads: the ones started and this one share the work.
    }
    work(0);
    for (std::thread &worker : workers)
        worker.join();
    return 0;
}

} // namespace vyengine
