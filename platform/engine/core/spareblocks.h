// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYENGINE_SPAREBLOCKS_H
#define VYENGINE_SPAREBLOCKS_H

#include <cstddef>
#include <cstdint>

namespace vyengine {

// A block for the bytes of a small file or the pixels of a small image,
// kept for the next one once let go: allocated and freed anew each time,
// these would grow and trim the heap, faulting its pages in again, on every
// read of a small file.
class SpareBlock
{
public:
    static constexpr size_t Bytes = size_t(1) << 20;

    SpareBlock() = default;
    ~SpareBlock();
    SpareBlock(SpareBlock &&other) noexcept : m_data(other.m_data) { other.m_data = nullptr; }
    SpareBlock &operator=(SpareBlock &&other) noexcept;
    SpareBlock(const SpareBlock &) = delete;
    SpareBlock &operator=(const SpareBlock &) = delete;

    // Bytes uninitialised bytes; throws std::bad_alloc.
    static SpareBlock take();
    uint8_t *data() const { return m_data; }

private:
    uint8_t *m_data = nullptr;
};

} // namespace vyengine

#endif // VYENGINE_SPAREBLOCKS_H
