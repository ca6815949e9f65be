#include "childprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

namespace vyengine {

namespace {

constexpr size_t ChunkSize = 65536;

class Descriptor
{
public:
    Descriptor() = default;
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    int *address() { return &m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

struct SpawnSetup
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool ready = false;

    bool prepare(int input, int output)
    {
        if (posix_spawn_file_actions_init(&actions) != 0)
            return false;
        if (posix_spawnattr_init(&attributes) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return false;
        }
        ready = true;
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        return posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO) == 0
            && posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO) == 0
            && posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0
            && posix_spawnattr_setsigmask(&attributes, &none) == 0
            && posix_spawnattr_setsigdefault(&attributes, &defaults) == 0
            && posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~SpawnSetup()
    {
        if (ready) {
            posix_spawnattr_destroy(&attributes);
            posix_spawn_file_actions_destroy(&actions);
        }
    }
};

int64_t nowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool setNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Waits for the child until the deadline, then kills it; the child is
// always reaped. True when it exited with status 0.
bool reap(pid_t pid, int64_t deadline)
{
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR)
            return false;
        if (nowMs() >= deadline)
            break;
        const timespec pause { 0, 1000000 };
        nanosleep(&pause, nullptr);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

// Feeds the input and collects the output until the child closes its
// standard output, the output grows too large or time runs out.
Status exchange(const ChildRun &run, int input, int output, int64_t deadline,
                std::vector<uint8_t> &collected)
{
    static const uint8_t zeros[ChunkSize] = {};
    const size_t total = run.inputSize + run.zeroPadding;
    size_t written = 0;
    bool feeding = total > 0;
    if (!feeding)
        shutdown(input, SHUT_WR);
    uint8_t buffer[ChunkSize];
    for (;;) {
        const int64_t remaining = deadline - nowMs();
        if (remaining <= 0)
            return Failure;
        pollfd fds[2] = { { output, POLLIN, 0 }, { input, POLLOUT, 0 } };
        const int ready = poll(fds, feeding ? 2 : 1, int(remaining));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Failure;
        }
        if (feeding && fds[1].revents) {
            const bool padding = written >= run.inputSize;
            const uint8_t *from = padding ? zeros : run.input + written;
            size_t length = padding ? total - written : run.inputSize - written;
            length = length < ChunkSize ? length : ChunkSize;
            const ssize_t sent = send(input, from, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0)
                written += size_t(sent);
            // A child that stops reading answers through its exit status.
            if (written == total || (sent < 0 && errno != EAGAIN && errno != EINTR)) {
                shutdown(input, SHUT_WR);
                feeding = false;
            }
        }
        if (fds[0].revents) {
            const ssize_t got = read(output, buffer, sizeof buffer);
            if (got == 0)
                return Success;
            if (got < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                return Failure;
            }
            if (collected.size() + size_t(got) > run.maxOutput)
                return TooLarge;
            collected.insert(collected.end(), buffer, buffer + got);
        }
    }
}

} // namespace

Status runChild(const ChildRun &run, std::vector<uint8_t> &output)
{
    output.clear();
    if (!run.program || run.program[0] != '/' || (!run.input && run.inputSize > 0) || run.timeoutMs <= 0)
        return BadArgument;

    int toChild[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toChild) != 0)
        return Failure;
    Descriptor input;
    Descriptor childInput;
    *input.address() = toChild[0];
    *childInput.address() = toChild[1];
    int fromChild[2];
    if (pipe2(fromChild, O_CLOEXEC) != 0)
        return Failure;
    Descriptor result;
    Descriptor childOutput;
    *result.address() = fromChild[0];
    *childOutput.address() = fromChild[1];

    pid_t pid = -1;
    {
        SpawnSetup setup;
        if (!setup.prepare(childInput.get(), childOutput.get()))
            return Failure;
        char *arguments[] = { const_cast<char *>(run.program), nullptr };
        if (posix_spawn(&pid, run.program, &setup.actions, &setup.attributes, arguments, environ) != 0)
            return Failure;
    }
    childInput.reset();
    childOutput.reset();

    const int64_t deadline = nowMs() + run.timeoutMs;
    Status status = Failure;
    if (setNonBlocking(input.get()) && setNonBlocking(result.get())) {
        try {
            status = exchange(run, input.get(), result.get(), deadline, output);
        } catch (...) {
            kill(pid, SIGKILL);
            reap(pid, deadline);
            throw;
        }
    }
    if (status != Success)
        kill(pid, SIGKILL);
    input.reset();
    result.reset();
    const bool exited = reap(pid, status == Success ? deadline : nowMs());
    if (status == Success && !exited)
        status = BadData;
    if (status != Success)
        output.clear();
    return status;
}

} // namespace vyengine
