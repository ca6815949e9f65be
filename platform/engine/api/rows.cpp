// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bitmapstate.h"
#include "engineoperations.h"
#include "workers.h"

#include <algorithm>
#include <cstring>

// Row copies are allowed only between BeginRowAccess and EndRowAccess on the
// same record and never move more than one row.

namespace vyengine {

namespace {

// Copies single rows between a bitmap and caller buffers. BeginRowAccess raises a flag in the
// bitmap's state and EndRowAccess lowers it; reads and writes pass through openRows, which refuses
// them without that flag, without a buffer or outside the image height. QueryRowReaders needs no
// flag.
BitmapState *openRows(EngineBitmap *bitmap, int32_t row, const void *buffer)
{
    BitmapState *state = bitmapState(bitmap);
    if (!state || !state->rowAccess || !buffer || row < 0 || row >= state->raster.height)
        return nullptr;
    return state;
}

} // namespace

} // namespace vyengine

using namespace vyengine;

extern "C" {

EngineStatus BeginRowAccess(EngineBitmap *bitmap)
{
    BitmapState *state = bitmapState(bitmap);
    if (!state)
        return BadArgument;
    // A flag, not a counter: a second Begin succeeds, and one End closes them both.
    state->rowAccess = true;
    return Success;
}

EngineStatus EndRowAccess(EngineBitmap *bitmap)
{
    BitmapState *state = bitmapState(bitmap);
    if (!state || !state->rowAccess)
        return BadArgument;
    state->rowAccess = false;
    return Success;
}

int64_t ReadBitmapRow(EngineBitmap *bitmap, void *buffer, int32_t row, uint32_t byteCount)
{
    BitmapState *state = openRows(bitmap, row, buffer);
    if (!state)
        return -1;
    if (state->copyRow(row, static_cast<uint8_t *>(buffer), byteCount) != Success)
        return -1;
    // The count is capped at one row, so asking for 1000 bytes of a 400-byte row returns 400.
    return std::min(byteCount, state->raster.bytesPerLine);
}

int32_t QueryRowReaders(const EngineBitmap *bitmap)
{
    const BitmapState *state = bitmapState(bitmap);
    if (!state)
        return 0;
    // One reader unless the rows can be fetched in any order.
    return state->rowsInAnyOrder() ? vyplatform::workerCount() : 1;
}

int64_t WriteBitmapRow(EngineBitmap *bitmap, const void *buffer, int32_t row, uint32_t byteCount)
{
    BitmapState *state = openRows(bitmap, row, buffer);
    // Pixels must all be in memory before one row is overwritten, so the first write may decode
    // the whole image.
    if (!state || state->materialise() != Success)
        return -1;
    const uint32_t count = std::min(byteCount, state->raster.bytesPerLine);
    std::memcpy(state->rowData(row), buffer, count);
    return count;
}

}
