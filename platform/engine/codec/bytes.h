#ifndef VYENGINE_BYTES_H
#define VYENGINE_BYTES_H

#include <cstdint>

namespace vyengine {

// Fields of encoded files, read and written byte by byte so that neither
// alignment nor the host's byte order matters.

inline uint16_t le16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

inline uint32_t le32(const uint8_t *p)
{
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
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

} // namespace vyengine

#endif // VYENGINE_BYTES_H
