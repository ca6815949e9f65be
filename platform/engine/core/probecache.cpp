// SPDX-License-Identifier: LGPL-2.1-or-later
#include "probecache.h"

#include "fileio.h"
#include "dispatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>

namespace vyengine {

namespace {

struct Identity
{
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    std::string sample;     // the first and last bytes: timestamps are coarse

    bool operator==(const Identity &other) const
    {
        return path == other.path && device == other.device && inode == other.inode
            && size == other.size && modified.tv_sec == other.modified.tv_sec
            && modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec
            && changed.tv_nsec == other.changed.tv_nsec && sample == other.sample;
    }
};

struct Entry
{
    Identity identity;
    ProbeResult result;
};

struct Cache
{
    std::mutex lock;
    std::array<Entry, 8> entries;
    size_t next = 0;
};

Cache &cache()
{
    static Cache instance;
    return instance;
}

constexpr off_t SampleBytes = 4096;

bool readAt(int fd, off_t offset, off_t length, std::string &out)
{
    const size_t start = out.size();
    out.resize(start + size_t(length));
    off_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, &out[start + size_t(done)], size_t(length - done), offset + done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool identify(const char16_t *path, Identity &identity)
{
    if (!utf8Path(path, identity.path))
        return false;
    const int fd = ::open(identity.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (ok) {
        const off_t head = std::min(status.st_size, SampleBytes);
        const off_t tail = std::min(status.st_size - head, SampleBytes);
        ok = readAt(fd, 0, head, identity.sample)
            && readAt(fd, status.st_size - tail, tail, identity.sample);
    }
    ::close(fd);
    if (!ok)
        return false;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modified = status.st_mtim;
    identity.changed = status.st_ctim;
    return true;
}

} // namespace

Status probeFileCached(const char16_t *path, ProbeResult &result)
{
    Identity identity;
    const bool known = identify(path, identity);
    if (known) {
        Cache &c = cache();
        std::lock_guard<std::mutex> guard(c.lock);
        for (const Entry &entry : c.entries) {
            if (!entry.identity.path.empty() && entry.identity == identity) {
                result = entry.result;
                return Success;
            }
        }
    }
    MappedFile file;
    Status status = file.open(path);
    if (status != Success)
        return status;
    status = probeInput(file.input(), result);
    if (status != Success || !known)
        return status;
    Cache &c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.entries[c.next] = Entry{std::move(identity), result};
    c.next = (c.next + 1) % c.entries.size();
    return Success;
}

} // namespace vyengine
