// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tiffcodec.h"

#include <cstring>
#include <utility>

namespace vyengine {

namespace {

// Turns a raster upright after decoding by copying it pixel by pixel into a new one. orientRaster
// sizes the new raster and walks its pixels, storedPoint says which stored pixel belongs at each
// place, and copyPixel moves it. Working from target to source means every target pixel is written
// exactly once. The caller's raster is replaced only at the end, so a failed allocation leaves it
// as it was.
struct Point
{
    uint32_t x;
    uint32_t y;
};

// The stored pixel shown at (x, y) of the upright image; width and height
// are the stored ones.
Point storedPoint(uint16_t orientation, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    switch (orientation) {
    case ORIENTATION_TOPRIGHT:
        return {width - 1 - x, y};
    case ORIENTATION_BOTRIGHT:
        return {width - 1 - x, height - 1 - y};
    case ORIENTATION_BOTLEFT:
        return {x, height - 1 - y};
    case ORIENTATION_LEFTTOP:
        // From here on rows and columns trade places, so x runs along stored columns. With
        // RIGHTTOP and a stored 3 x 2 image, the upright one is 2 x 3 and its pixel (0, 0) is
        // stored pixel (0, 1), the bottom left.
        return {y, x};
    case ORIENTATION_RIGHTTOP:
        return {y, height - 1 - x};
    case ORIENTATION_RIGHTBOT:
        return {width - 1 - y, height - 1 - x};
    case ORIENTATION_LEFTBOT:
        return {width - 1 - y, x};
    default:
        return {x, y};
    }
}

void copyPixel(const Raster &from, Point source, Raster &to, uint32_t x, uint32_t y)
{
    const uint8_t *in = from.row(int32_t(source.y));
    uint8_t *out = to.row(int32_t(y));
    if (from.bitsPerPixel == 1) {
        // Bits are packed highest first: x = 10 is mask 0x20 of byte 1.
        const bool set = in[source.x / 8] & (0x80 >> (source.x % 8));
        const uint8_t mask = uint8_t(0x80 >> (x % 8));
        out[x / 8] = set ? out[x / 8] | mask : out[x / 8] & ~mask;
        return;
    }
    const size_t bytes = size_t(from.bitsPerPixel / 8);
    std::memcpy(out + x * bytes, in + source.x * bytes, bytes);
}

} // namespace

Status orientRaster(Raster &raster, uint16_t orientation)
{
    // Zero and values past the last orientation count as upright already.
    if (orientation <= ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT)
        return Success;
    const bool transposed = orientation >= ORIENTATION_LEFTTOP;
    Raster upright;
    const Status status = upright.allocate(transposed ? raster.height : raster.width,
                                           transposed ? raster.width : raster.height,
                                           raster.bitsPerPixel);
    if (status != Success)
        return status;
    const uint32_t width = uint32_t(raster.width);
    const uint32_t height = uint32_t(raster.height);
    for (uint32_t y = 0; y < uint32_t(upright.height); ++y) {
        for (uint32_t x = 0; x < uint32_t(upright.width); ++x)
            copyPixel(raster, storedPoint(orientation, x, y, width, height), upright, x, y);
    }
    upright.palette = std::move(raster.palette);
    upright.hasAlpha = raster.hasAlpha;
    upright.photometric = raster.photometric;
    // Resolutions follow their axes when the sides swap.
    upright.dpiX = transposed ? raster.dpiY : raster.dpiX;
    upright.dpiY = transposed ? raster.dpiX : raster.dpiY;
    raster = std::move(upright);
    raster.data = raster.storage.data();
    return Success;
}

} // namespace vyengine
