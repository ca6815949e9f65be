#include "jxlquiet.h"

#include "workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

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
    const uint64_t threads = uint64_t(vyplatform::workerCount());
    m_threads = uint32_t(std::clamp<uint64_t>(pixels / (256 * 256), 1, threads));
}

// The library numbers its threads from 0: each part is one of them, taking
// values until none are left, so parts that find no free worker cost
// nothing.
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
    vyplatform::forEachPart(int(threads), [&](int thread) {
        const QuietScope quiet;
        for (uint32_t value = next++; value < end; value = next++)
            function(opaque, value, size_t(thread));
    });
    return 0;
}

} // namespace vyengine
