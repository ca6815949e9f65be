// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bitmapstate.h"
#include "dispatch.h"
#include "engineoperations.h"
#include "fileio.h"
#include "format.h"
#include "guarded.h"
#include "memoryblock.h"
#include "outputbuffer.h"

#include <atomic>

namespace vyengine {

namespace {

// A whole row is folded before it is tested so the loop vectorises.
bool anyAlphaBelowOpaque(const Raster &raster)
{
    // Atomic so that row ranges may run at the same time. It only ever goes from false to true, so
    // a stale relaxed read costs some extra rows but cannot change the answer.
    std::atomic<bool> found{false};
    forRowRanges(raster.height, raster.bytesPerLine, [&](int32_t from, int32_t to) {
        for (int32_t y = from; y < to && !found.load(std::memory_order_relaxed); ++y) {
            const uint8_t *row = raster.row(y);
            // Stays 0xFF only if each alpha byte in the row is 0xFF; a single 0x7F clears the top
            // bit for good.
            uint8_t all = 0xFF;
            for (int32_t x = 0; x < raster.width; ++x)
                all &= row[4 * x + 3];
            if (all != 0xFF)
                found = true;
        }
    });
    return found;
}

Status encodeBitmap(const EngineBitmap *bitmap, int32_t formatCode, int32_t bitsPerPixel,
                    std::vector<uint8_t> &out)
{
    BitmapState *state = bitmapState(bitmap);
    if (!state)
        return BadArgument;
    if (bitsPerPixel != 0 && bitsPerPixel != state->raster.bitsPerPixel)
        return Unsupported;
    const Format *format = formatForCode(formatCode);
    if (!format)
        return Unsupported;
    // Rows may still be waiting to be decoded, and both the alpha scan and the encoder read
    // pixels, so this comes before the view is taken. The cheaper refusals come earlier still.
    const Status whole = state->materialise();
    if (whole != Success)
        return whole;
    Raster view = rasterView(state->raster);
    // The depth test must stay first, since the scan reads four bytes per pixel. Only the local
    // view loses its alpha flag; the bitmap's own raster keeps it.
    view.hasAlpha = view.bitsPerPixel == 32 && view.hasAlpha && anyAlphaBelowOpaque(view);
    return encodeWith(*format, formatCode, view, out);
}

} // namespace

} // namespace vyengine

using namespace vyengine;

extern "C" {

EngineStatus EncodeToFile(const char16_t *path, EngineBitmap *bitmap, int32_t formatCode,
                          int32_t bitsPerPixel, int32_t, uint32_t, void *, void *, void *)
{
    if (!path)
        return BadArgument;
    return guarded([&]() -> Status {
        std::vector<uint8_t> encoded;
        const Status status = encodeBitmap(bitmap, formatCode, bitsPerPixel, encoded);
        // The path is written only once the whole image is encoded, so a failed encode does not
        // touch an existing file.
        return status == Success ? writeWholeFile(path, encoded) : status;
    });
}

EngineStatus EncodeToMemory(EngineMemoryHandle *handle, EngineBitmap *bitmap, int32_t formatCode,
                            int32_t bitsPerPixel, int32_t, uint64_t *size, EngineSaveOptions *)
{
    if (!handle || !size)
        return BadArgument;
    *handle = nullptr;
    *size = 0;
    return guarded([&]() -> Status {
        std::vector<uint8_t> encoded;
        const Status status = encodeBitmap(bitmap, formatCode, bitsPerPixel, encoded);
        if (status != Success)
            return status;
        // Read before the move, after which the vector no longer tells the size.
        const uint64_t length = encoded.size();
        EngineMemoryHandle block = newMemoryBlock(std::move(encoded));
        if (!block)
            return NoMemory;
        *handle = block;
        *size = length;
        return Success;
    });
}

}
