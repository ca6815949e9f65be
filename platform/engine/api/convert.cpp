#include "bitmapstate.h"
#include "engineoperations.h"
#include "guarded.h"

// Depth conversion gives 32-bit blue, green, red, alpha pixels in storage of
// the target's own, and alpha extraction one byte a pixel; neither target
// refers to its source afterwards.

namespace vyengine {

namespace {

void expandIndexedRow(const Raster &source, const uint8_t *in, const std::vector<uint32_t> &colors,
                      uint32_t *out)
{
    for (int32_t x = 0; x < source.width; ++x) {
        const unsigned index = source.bitsPerPixel == 1 ? (in[x >> 3] >> (7 - (x & 7))) & 1 : in[x];
        out[x] = index < colors.size() ? colors[index] | 0xFF000000u : 0xFF000000u;
    }
}

void expandRow(const Raster &source, const uint8_t *in, const std::vector<uint32_t> &colors,
               uint8_t *out)
{
    switch (source.bitsPerPixel) {
    case 1:
    case 8:
        expandIndexedRow(source, in, colors, reinterpret_cast<uint32_t *>(out));
        break;
    case 24:
        for (int32_t x = 0; x < source.width; ++x, in += 3, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 0xFF;
        }
        break;
    case 32:
        for (int32_t x = 0; x < source.width; ++x, in += 4, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = source.hasAlpha ? in[3] : 0xFF;
        }
        break;
    }
}

Status convertTo32(const BitmapState &source, Raster &target)
{
    const Raster &from = source.raster;
    if (from.bitsPerPixel != 1 && from.bitsPerPixel != 8 && from.bitsPerPixel != 24
        && from.bitsPerPixel != 32)
        return Unsupported;
    const Status status = target.allocate(from.width, from.height, 32);
    if (status != Success)
        return status;
    const std::vector<uint32_t> colors = effectivePalette(from);
    for (int32_t y = 0; y < from.height; ++y)
        expandRow(from, source.rowData(y), colors, target.row(y));
    target.hasAlpha = from.bitsPerPixel == 32 && from.hasAlpha;
    target.photometric = RgbPhotometric;
    target.dpiX = from.dpiX;
    target.dpiY = from.dpiY;
    return Success;
}

Status extractAlpha(const BitmapState &source, Raster &target)
{
    const Raster &from = source.raster;
    if (from.bitsPerPixel != 32 || !from.hasAlpha)
        return Unsupported;
    const Status status = target.allocate(from.width, from.height, 8);
    if (status != Success)
        return status;
    for (int32_t y = 0; y < from.height; ++y) {
        const uint8_t *in = source.rowData(y);
        uint8_t *out = target.row(y);
        for (int32_t x = 0; x < from.width; ++x)
            out[x] = in[4 * x + 3];
    }
    target.photometric = BlackIsZeroPhotometric;
    target.dpiX = from.dpiX;
    target.dpiY = from.dpiY;
    return Success;
}

} // namespace

} // namespace vyengine

using namespace vyengine;

extern "C" {

EngineStatus ConvertBitmapDepth(EngineBitmap *source, EngineBitmap *target, uint32_t bitmapSize,
                                int32_t bitsPerPixel, uint32_t, const void *, void *, int32_t,
                                void *, void *)
{
    BitmapState *state = bitmapState(source);
    if (!state || !target || target == source || bitmapSize != sizeof(EngineBitmap))
        return BadArgument;
    if (bitsPerPixel != 32)
        return Unsupported;
    return guarded([&]() -> Status {
        const Status whole = state->materialise();
        if (whole != Success)
            return whole;
        Raster converted;
        const Status status = convertTo32(*state, converted);
        return status == Success ? attachRaster(target, std::move(converted)) : status;
    });
}

EngineStatus ExtractAlphaBitmap(EngineBitmap *bitmap, EngineBitmap *alpha, uint32_t bitmapSize)
{
    BitmapState *state = bitmapState(bitmap);
    if (!state || !alpha || alpha == bitmap || bitmapSize != sizeof(EngineBitmap))
        return BadArgument;
    return guarded([&]() -> Status {
        if (state->raster.bitsPerPixel != 32 || !state->raster.hasAlpha)
            return Unsupported;
        const Status whole = state->materialise();
        if (whole != Success)
            return whole;
        Raster extracted;
        const Status status = extractAlpha(*state, extracted);
        return status == Success ? attachRaster(alpha, std::move(extracted)) : status;
    });
}

}
