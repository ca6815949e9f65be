// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYENGINE_HELPERIO_H
#define VYENGINE_HELPERIO_H

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <unistd.h>
#include <vector>

// What our helper programs share: their input whole from a descriptor,
// their output whole to one.

// False past limit bytes or on a read error; empty input is not an error.
template <typename Byte>
bool readAll(int fd, std::vector<Byte> &bytes, size_t limit)
{
    static_assert(sizeof(Byte) == 1, "bytes");
    size_t used = 0;
    bytes.resize(std::min<size_t>(65536, limit));
    for (;;) {
        if (used == bytes.size()) {
            if (bytes.size() >= limit)
                return false;
            bytes.resize(std::min(bytes.size() * 2, limit));
        }
        const ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        used += size_t(n);
    }
    bytes.resize(used);
    return true;
}

inline bool writeAll(int fd, const void *data, size_t size)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

#endif // VYENGINE_HELPERIO_H
