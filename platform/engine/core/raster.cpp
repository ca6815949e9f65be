// SPDX-License-Identifier: LGPL-2.1-or-later
#include "raster.h"

#include <limits>
#include <new>

namespace vyengine {

namespace {
// Sets the size limits for images and gives rasters their geometry and storage. Both allocating
// methods go through allocateRows, which calls describe first, so dimensions are checked before
// any memory is requested. With each side limited to 1 << 20 and pixels to 64 bits, the 64-bit
// size products cannot overflow.
constexpr uint64_t MaxDecodedBytes = uint64_t(1) << 30;
constexpr int32_t MaxDimension = 1 << 20;
}

uint32_t alignedBytesPerLine(int32_t width, int32_t bitsPerPixel)
{
    if (width <= 0 || bitsPerPixel <= 0 || width > MaxDimension || bitsPerPixel > 64)
        return 0;
    const uint64_t bits = uint64_t(width) * uint64_t(bitsPerPixel);
    // Rounds up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which take 4 words or 16
    // bytes.
    return uint32_t(((bits + 31) / 32) * 4);
}

bool withinPixelCeiling(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    if (height <= 0 || height > MaxDimension)
        return false;
    const uint32_t line = alignedBytesPerLine(width, bitsPerPixel);
    return line != 0 && uint64_t(line) * uint64_t(height) <= MaxDecodedBytes;
}

namespace {

Status allocateRows(Raster &raster, int32_t width, int32_t height, int32_t bitsPerPixel, bool zeroed)
{
    const Status status = raster.describe(width, height, bitsPerPixel);
    if (status != Success)
        return status;
    const size_t bytes = size_t(raster.bytesPerLine) * size_t(height);
    try {
        if (zeroed) {
            raster.storage.assign(bytes, 0);
        } else {
            // Clearing first makes resize construct every element anew, which this allocator
            // leaves uninitialised, and spares copying old pixels if the storage grows.
            raster.storage.clear();
            raster.storage.resize(bytes);
        }
    } catch (const std::bad_alloc &) {
        raster.data = nullptr;
        return NoMemory;
    }
    raster.data = raster.storage.data();
    return Success;
}

} // namespace

Status Raster::describe(int32_t newWidth, int32_t newHeight, int32_t newBitsPerPixel)
{
    // Zero or negative sizes are also refused as TooLarge, and the raster is then unchanged.
    if (!withinPixelCeiling(newWidth, newHeight, newBitsPerPixel))
        return TooLarge;
    width = newWidth;
    height = newHeight;
    bitsPerPixel = newBitsPerPixel;
    bytesPerLine = alignedBytesPerLine(newWidth, newBitsPerPixel);
    data = nullptr;
    return Success;
}

bool fitsSixteenBitHeader(const Raster &image)
{
    const int bpp = image.bitsPerPixel;
    if (image.width <= 0 || image.height <= 0 || image.width > 65535 || image.height > 65535 || !image.data)
        return false;
    if (bpp != 1 && bpp != 8 && bpp != 24 && bpp != 32)
        return false;
    // Rows need only hold the pixels, without 32-bit alignment: 10 pixels of 1 bit need 2 bytes.
    return image.bytesPerLine >= (uint64_t(image.width) * uint64_t(bpp) + 7) / 8
           && image.palette.size() <= (bpp == 1 ? 2u : 256u);
}

Status Raster::allocate(int32_t newWidth, int32_t newHeight, int32_t newBitsPerPixel)
{
    return allocateRows(*this, newWidth, newHeight, newBitsPerPixel, true);
}

Status Raster::allocateForOverwrite(int32_t newWidth, int32_t newHeight, int32_t newBitsPerPixel)
{
    return allocateRows(*this, newWidth, newHeight, newBitsPerPixel, false);
}

} // namespace vyengine
