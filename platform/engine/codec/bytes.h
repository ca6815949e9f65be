// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYENGINE_BYTES_H
#define VYENGINE_BYTES_H

#include <cstdint>

namespace vyengine {

// Fields of encoded files, read and written byte by byte so that neither
// alignment nor the host's byte order matters.

inline uint16_t le16(const uint8_t *p)
{
    // The shift binds tighter than the or, so bytes 0x34 0x12 give 0x1234.
    return uint16_t(p[0] | p[1] << 8);
}

inline uint32_t le32(const uint8_t *p)
{
    // Each byte is widened before its shift; left as a signed int, a top byte of 0x80 or more
    // would overflow when moved up by 24.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline int16_t leSigned16(const uint8_t *p)
{
    return int16_t(le16(p));
}

inline int32_t leSigned32(const uint8_t *p)
{
    return int32_t(le32(p));
}

inline void putLe16(uint8_t *p, uint32_t value)
{
    // Bits above the low 16 are dropped, which lets putLe32 pass its whole value here for the
    // lower half.
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

inline void putLe32(uint8_t *p, uint32_t value)
{
    putLe16(p, value);
    putLe16(p + 2, value >> 16);
}

inline uint16_t be16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

inline uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint64_t be64(const uint8_t *p)
{
    // The high word becomes 64 bits wide first, since shifting a 32-bit value by 32 is undefined.
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}

inline void putBe16(uint8_t *p, uint32_t value)
{
    p[0] = uint8_t(value >> 8);
    p[1] = uint8_t(value);
}

inline void putBe32(uint8_t *p, uint32_t value)
{
    putBe16(p, value >> 16);
    putBe16(p + 2, value);
}

} // namespace vyengine

#endif // VYENGINE_BYTES_H
