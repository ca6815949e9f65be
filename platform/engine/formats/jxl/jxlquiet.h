#ifndef VYENGINE_JXLQUIET_H
#define VYENGINE_JXLQUIET_H

#include <jxl/parallel_runner.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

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

// Runs the library's work on threads started on its first call and kept
// until it is destroyed, all of them quiet: the library calls its runner
// many times a frame, and scales with every core, where the process's
// workers are fewer.
class QuietRunner
{
public:
    QuietRunner() = default;
    QuietRunner(const QuietRunner &) = delete;
    QuietRunner &operator=(const QuietRunner &) = delete;
    ~QuietRunner();

    // As many threads as pay off for an image of the given pixels.
    void fitTo(uint64_t pixels);

    static JxlParallelRetCode run(void *runner, void *opaque, JxlParallelRunInit init, JxlParallelRunFunction function,
                                  uint32_t start, uint32_t end);

private:
    void startWorkers();
    void serve(uint32_t thread);
    void work(uint32_t thread);

    uint32_t m_threads = 1;
    std::vector<std::thread> m_workers;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    uint64_t m_job = 0;             // counts the calls handed to the workers
    uint32_t m_jobThreads = 0;      // threads of the current call, the caller's included
    uint32_t m_checkedIn = 0;       // workers done with the current call
    bool m_stop = false;
    void *m_opaque = nullptr;
    JxlParallelRunFunction m_function = nullptr;
    uint32_t m_end = 0;
    std::atomic<uint32_t> m_next{0};
};

} // namespace vyengine

#endif // VYENGINE_JXLQUIET_H
