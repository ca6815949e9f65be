// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bitmapstate.h"
#include "engineoperations.h"
#include "guarded.h"

#include <cstring>

// A bitmap over caller memory: PrepareBitmap only describes it, so a record
// that WrapPixelBuffer then refuses holds nothing; a wrapped record holds
// the engine's state but never the pixels.

namespace vyengine {

namespace {

// Builds bitmaps over pixels that the caller owns. PrepareBitmap and WrapPixelBuffer share
// checkGeometry and the same bytes-per-line rule, so a record described by the first agrees with
// what the second expects. WrapPixelBuffer then fills a raster that points at the caller's memory
// and attaches it to the record.
bool wrappableDepth(int32_t bitsPerPixel)
{
    return bitsPerPixel == 1 || bitsPerPixel == 8 || bitsPerPixel == 24 || bitsPerPixel == 32;
}

// The size is settled before the depth and the depth before the pixel ceiling, so the ceiling is
// computed only from positive dimensions and a known depth.
Status checkGeometry(uint32_t bitmapSize, int32_t width, int32_t height, int32_t bitsPerPixel)
{
    if (bitmapSize != sizeof(EngineBitmap) || width <= 0 || height <= 0)
        return BadArgument;
    if (!wrappableDepth(bitsPerPixel))
        return Unsupported;
    if (!withinPixelCeiling(width, height, bitsPerPixel))
        return TooLarge;
    return Success;
}

std::vector<uint32_t> paletteFromBytes(const void *palette, int32_t bitsPerPixel)
{
    std::vector<uint32_t> colors;
    if (!palette || bitsPerPixel > 8)
        return colors;
    const auto *bytes = static_cast<const uint8_t *>(palette);
    // The caller must supply four bytes for each possible index: 8 bytes at 1 bit, 1024 at 8 bits.
    colors.resize(size_t(1) << bitsPerPixel);
    for (size_t i = 0; i < colors.size(); ++i) {
        // Entries are stored blue, green, red, and the fourth byte is ignored in favour of full
        // opacity: 10 20 30 00 in hex becomes 0xFF302010.
        colors[i] = 0xFF000000u | uint32_t(bytes[4 * i + 2]) << 16 | uint32_t(bytes[4 * i + 1]) << 8
            | bytes[4 * i];
    }
    return colors;
}

// Without a palette 1-bit pixels are 0 white and 1 black, 8-bit ones grey.
int16_t wrappedPhotometric(const Raster &raster)
{
    if (!raster.palette.empty())
        return PalettePhotometric;
    return raster.bitsPerPixel == 1 ? WhiteIsZeroPhotometric
         : raster.bitsPerPixel == 8 ? BlackIsZeroPhotometric : RgbPhotometric;
}

} // namespace

} // namespace vyengine

using namespace vyengine;

extern "C" {

EngineStatus PrepareBitmap(EngineBitmap *bitmap, uint32_t bitmapSize, int32_t width,
                           int32_t height, int32_t bitsPerPixel)
{
    if (!bitmap)
        return BadArgument;
    const Status status = checkGeometry(bitmapSize, width, height, bitsPerPixel);
    if (status != Success)
        return status;
    describeRecord(bitmap, width, height, bitsPerPixel, alignedBytesPerLine(width, bitsPerPixel));
    return Success;
}

EngineStatus WrapPixelBuffer(EngineBitmap *bitmap, uint32_t bitmapSize, int32_t memoryKind,
                             int32_t width, int32_t height, int32_t bitsPerPixel,
                             int32_t colorOrder, const void *palette, int32_t viewPerspective,
                             void *pixels, int64_t byteCount)
{
    if (!bitmap || !pixels || byteCount <= 0)
        return BadArgument;
    Status status = checkGeometry(bitmapSize, width, height, bitsPerPixel);
    if (status != Success)
        return status;
    if (memoryKind != CallerMemory || colorOrder != BlueGreenRedOrder || viewPerspective != TopDownRows)
        return Unsupported;
    const uint32_t bytesPerLine = alignedBytesPerLine(width, bitsPerPixel);
    // Dividing avoids a product that could overflow. With 400 bytes per line and 10 rows, 3999
    // bytes give 9 and are refused, while 4000 pass; the last row needs its padding too.
    if (uint64_t(byteCount) / bytesPerLine < uint64_t(height))
        return BadArgument;
    return guarded([&]() -> Status {
        Raster raster;
        raster.width = width;
        raster.height = height;
        raster.bitsPerPixel = bitsPerPixel;
        raster.bytesPerLine = bytesPerLine;
        raster.palette = paletteFromBytes(palette, bitsPerPixel);
        // Set by depth alone; the pixels are not examined.
        raster.hasAlpha = bitsPerPixel == 32;
        // Must follow the palette, which decides the result.
        raster.photometric = wrappedPhotometric(raster);
        // No copy is made, so the caller's memory has to outlive the bitmap's use of it.
        raster.data = static_cast<uint8_t *>(pixels);
        return attachRaster(bitmap, std::move(raster));
    });
}

}
