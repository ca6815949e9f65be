#ifndef VYENGINE_JXLQUIET_H
#define VYENGINE_JXLQUIET_H

#include <jxl/parallel_runner.h>

#include <cstdint>

namespace vyengine {

// Debian's libjxl writes its failures to stderr, from the calling thread
// and from the threads that run its work. While a QuietScope lives on a
// thread, what that thread writes to stderr is dropped; the rest of the
// process writes to file descriptor 2 as before.
class QuietScope
{
public:
    QuietScope();
    ~QuietScope();
    QuietScope(const QuietScope &) = delete;
    QuietScope &operator=(const QuietScope &) = delete;

private:
    bool m_wasQuiet;
};

// Runs the library's work on the process's worker threads, each part inside
// a QuietScope.
class QuietRunner
{
public:
    // As many threads as pay off for an image of the given pixels.
    void fitTo(uint64_t pixels);

    static JxlParallelRetCode run(void *runner, void *opaque, JxlParallelRunInit init, JxlParallelRunFunction function,
                                  uint32_t start, uint32_t end);

private:
    uint32_t m_threads = 1;
};

} // namespace vyengine

#endif // VYENGINE_JXLQUIET_H
