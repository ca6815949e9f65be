// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYENGINE_RASTERPIXELS_H
#define VYENGINE_RASTERPIXELS_H

#include "enginenumbers.h"
#include "raster.h"

#include <cstdint>

namespace vyengine {

// Pixels of an encoder's input read one at a time as 0xAARRGGBB, whatever
// its depth, for formats whose layout is nothing like the raster's.

// 1, 8, 24 or 32 bits, rows long enough for the width, a palette no longer
// than the depth can index.
inline bool encodableRaster(const Raster &image)
{
    const int bpp = image.bitsPerPixel;
    if (image.width <= 0 || image.height <= 0 || !image.data)
        return false;
    if (bpp != 1 && bpp != 8 && bpp != 24 && bpp != 32)
        return false;
    return image.bytesPerLine >= (uint64_t(image.width) * uint64_t(bpp) + 7) / 8
           && image.palette.size() <= (bpp == 1 ? 2u : 256u);
}

// An index past the palette is opaque black; 1 bit without a palette follows
// the photometric, 8 bits without one are grey levels.
inline uint32_t argbAt(const Raster &image, const uint8_t *row, int32_t x)
{
    switch (image.bitsPerPixel) {
    case 1: {
        const uint32_t bit = row[x >> 3] >> (7 - (x & 7)) & 1u;
        if (!image.palette.empty())
            return bit < image.palette.size() ? image.palette[bit] : 0xFF000000u;
        const bool black = image.photometric == WhiteIsZeroPhotometric ? bit : !bit;
        return black ? 0xFF000000u : 0xFFFFFFFFu;
    }
    case 8: {
        const uint32_t v = row[x];
        if (image.palette.empty())
            return 0xFF000000u | v * 0x010101u;
        return v < image.palette.size() ? image.palette[v] : 0xFF000000u;
    }
    case 24: {
        const uint8_t *p = row + size_t(x) * 3;
        return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    default: {
        const uint8_t *p = row + size_t(x) * 4;
        const uint32_t alpha = image.hasAlpha ? p[3] : 0xFFu;
        return alpha << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    }
}

// Rec. 601 luma, exact for grey.
inline uint8_t greyOf(uint32_t argb)
{
    const uint32_t r = argb >> 16 & 0xFF;
    const uint32_t g = argb >> 8 & 0xFF;
    const uint32_t b = argb & 0xFF;
    return uint8_t((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

inline bool isOpaqueGrey(uint32_t argb)
{
    return argb >> 24 == 0xFF && (argb >> 16 & 0xFF) == (argb & 0xFF) && (argb >> 8 & 0xFF) == (argb & 0xFF);
}

// Every pixel opaque grey, known from the depth and palette alone.
inline bool isGreyRaster(const Raster &image)
{
    if (image.bitsPerPixel > 8)
        return false;
    for (uint32_t colour : image.palette) {
        if (!isOpaqueGrey(colour))
            return false;
    }
    return true;
}

// Some pixel is less than opaque.
inline bool hasTranslucentPixels(const Raster &image)
{
    if (image.bitsPerPixel == 24 || (image.bitsPerPixel == 32 && !image.hasAlpha))
        return false;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t *row = image.row(y);
        for (int32_t x = 0; x < image.width; ++x) {
            if (argbAt(image, row, x) >> 24 != 0xFF)
                return true;
        }
    }
    return false;
}

// Any raster as 32-bit pixels with straight alpha.
inline Status toArgbRaster(const Raster &from, Raster &to)
{
    const Status status = to.allocateForOverwrite(from.width, from.height, 32);
    if (status != Success)
        return status;
    for (int32_t y = 0; y < from.height; ++y) {
        const uint8_t *in = from.row(y);
        uint8_t *out = to.row(y);
        for (int32_t x = 0; x < from.width; ++x, out += 4) {
            const uint32_t argb = argbAt(from, in, x);
            out[0] = uint8_t(argb);
            out[1] = uint8_t(argb >> 8);
            out[2] = uint8_t(argb >> 16);
            out[3] = uint8_t(argb >> 24);
        }
    }
    to.hasAlpha = true;
    return Success;
}

} // namespace vyengine

#endif // VYENGINE_RASTERPIXELS_H
