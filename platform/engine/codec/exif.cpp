// SPDX-License-Identifier: LGPL-2.1-or-later
#include "exif.h"

#include "bytes.h"
#include "enginenumbers.h"

#include <cstring>

namespace vyengine {

namespace {

constexpr size_t TiffHeaderSize = 8;
constexpr size_t IfdEntrySize = 12;
constexpr uint16_t ShortType = 3;

struct TiffReader
{
    const uint8_t *data;
    size_t size;
    bool bigEndian;

    uint16_t u16(size_t at) const { return bigEndian ? be16(data + at) : le16(data + at); }
    uint32_t u32(size_t at) const { return bigEndian ? be32(data + at) : le32(data + at); }
};

} // namespace

uint16_t exifOrientation(const uint8_t *tiff, size_t size)
{
    if (!tiff || size < TiffHeaderSize)
        return UprightOrientation;
    TiffReader reader{tiff, size, false};
    if (std::memcmp(tiff, "MM\0*", 4) == 0)
        reader.bigEndian = true;
    else if (std::memcmp(tiff, "II*\0", 4) != 0)
        return UprightOrientation;
    const uint32_t ifd = reader.u32(4);
    if (ifd < TiffHeaderSize || ifd > size - 2)
        return UprightOrientation;
    const uint16_t entries = reader.u16(ifd);
    const size_t first = size_t(ifd) + 2;
    const size_t available = (size - first) / IfdEntrySize;
    for (size_t i = 0; i < entries && i < available; ++i) {
        const size_t entry = first + i * IfdEntrySize;
        if (reader.u16(entry) != OrientationTag)
            continue;
        if (reader.u16(entry + 2) != ShortType || reader.u32(entry + 4) < 1)
            return UprightOrientation;
        const uint16_t value = reader.u16(entry + 8);
        return value >= UprightOrientation && value <= TurnedLeftOrientation ? value : uint16_t(UprightOrientation);
    }
    return UprightOrientation;
}

uint16_t exifOrientationAfterHeader(const uint8_t *data, size_t size)
{
    if (data && size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0)
        return exifOrientation(data + 6, size - 6);
    return exifOrientation(data, size);
}

} // namespace vyengine
