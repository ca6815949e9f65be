// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYENGINE_OUTPUTBUFFER_H
#define VYENGINE_OUTPUTBUFFER_H

#include "largepages.h"
#include "workers.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vyengine {

// Room for an encoded file of about size bytes, its contents kept: a large
// one on large pages faulted in on the workers, so that filling it costs no
// fault a page.
inline void reserveOutput(std::vector<uint8_t> &out, size_t size)
{
    if (size <= out.capacity())
        return;
    out.reserve(size);
    uint8_t *spare = out.data() + out.size();
    vyplatform::adviseLargePages(spare, out.capacity() - out.size());
    vyplatform::touchPages(spare, out.capacity() - out.size());
}

// Calls rows(from, to) for ranges covering [0, height): one call for a
// small image, ranges on the workers for a large one.
template <typename Rows>
void forRowRanges(int32_t height, uint64_t bytesPerRow, const Rows &rows)
{
    constexpr uint64_t BytesPerPart = uint64_t(2) << 20;
    const uint64_t bytes = bytesPerRow * uint64_t(std::max(height, 0));
    const int parts = int(std::min<uint64_t>({uint64_t(vyplatform::workerCount()), bytes / BytesPerPart + 1,
                                              uint64_t(std::max(height, 1))}));
    if (parts <= 1) {
        rows(0, height);
        return;
    }
    vyplatform::forEachPart(parts, [&](int part) {
        rows(int32_t(int64_t(height) * part / parts), int32_t(int64_t(height) * (part + 1) / parts));
    });
}

} // namespace vyengine

#endif // VYENGINE_OUTPUTBUFFER_H
