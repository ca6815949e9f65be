/*
 * Derives a second bitmap from a first, either its pixels at 32 bits or its alpha alone. Both
 * entry points check their arguments, then ask the source's state for shared rows. If it gives
 * them, the target gets a described raster without pixels and a row source that converts each row
 * on reading. If not, the source is materialised and converted whole into a newly allocated
 * raster. The target is attached only as the last step, after the earlier ones have succeeded.
 */
#include "bitmapstate.h"
#include "engineoperations.h"
#include "guarded.h"

#include <cstring>

// Depth conversion gives 32-bit blue, green, red, alpha pixels, and alpha
// extraction one byte a pixel. Neither target depends on its source: each
// shares the source's decoded rows and converts them as they are read, or,
// over caller memory, holds a copy of its own.

namespace vyengine {

namespace {

// One-bit pixels are taken from the high bit down: x = 10 reads byte 1 shifted right by 5. An
// index past the end of the palette becomes opaque black instead of reading outside it, and
// palette alpha is overridden with 0xFF.
void expandIndexedRow(const Raster &source, const uint8_t *in, const std::vector<uint32_t> &colors,
                      uint32_t *out)
{
    for (int32_t x = 0; x < source.width; ++x) {
        const unsigned index = source.bitsPerPixel == 1 ? (in[x >> 3] >> (7 - (x & 7))) & 1 : in[x];
        out[x] = index < colors.size() ? colors[index] | 0xFF000000u : 0xFF000000u;
    }
}

// A depth without a case leaves the output untouched, so callers must refuse such depths first. A
// depth added here also has to be added to convertibleDepth and to the check in convertTo32.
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
            // Without hasAlpha the fourth byte carries no meaning, so the pixel is made opaque
            // whatever it holds.
            out[3] = source.hasAlpha ? in[3] : 0xFF;
        }
        break;
    }
}

bool convertibleDepth(int32_t bitsPerPixel)
{
    return bitsPerPixel == 1 || bitsPerPixel == 8 || bitsPerPixel == 24 || bitsPerPixel == 32;
}

// The fields of a 32-bit raster converted from `from`, without pixels.
Status describe32(const Raster &from, Raster &target)
{
    // The fields below are set even when this fails; the caller must look at the status before
    // using the target.
    const Status status = target.describe(from.width, from.height, 32);
    target.hasAlpha = from.bitsPerPixel == 32 && from.hasAlpha;
    target.photometric = RgbPhotometric;
    target.dpiX = from.dpiX;
    target.dpiY = from.dpiY;
    return status;
}

// A source's rows brought to 32 bits one at a time.
class WidenedRows : public RowSource
{
public:
    WidenedRows(std::shared_ptr<RowSource> source, const Raster &from)
        : m_source(std::move(source)), m_from(rasterView(from)), m_colors(effectivePalette(from)),
          m_bytesPerLine(alignedBytesPerLine(from.width, 32))
    {
        // Only the fields of the view are needed, as pixels come through m_source. Clearing the
        // pointer keeps this object from holding on to memory it does not own.
        m_from.data = nullptr;
    }

    Status readRow(int32_t y, uint8_t *out) override
    {
        // A source that can widen 24-bit rows itself writes straight into the output, with no
        // scratch row and no second pass.
        if (m_from.bitsPerPixel == 24 && m_source->widensRows())
            return m_source->readRowWidened(y, out);
        // Each thread has its own scratch row, so concurrent readers do not overwrite one another,
        // and its memory is reused from row to row. It is resized on every call because objects
        // with other row lengths may share it on the same thread.
        thread_local std::vector<uint8_t> row;
        row.resize(m_from.bytesPerLine);
        const Status status = m_source->readRow(y, row.data());
        if (status == Success)
            expandRow(m_from, row.data(), m_colors, out);
        return status;
    }

    // A converted row depends on no other row, so the order and threading the source allows carry
    // over unchanged.
    bool seekable() const override { return m_source->seekable(); }
    bool concurrent() const override { return m_source->concurrent(); }

private:
    // Shared ownership keeps the row source alive for as long as this object reads from it.
    std::shared_ptr<RowSource> m_source;
    Raster m_from;
    std::vector<uint32_t> m_colors;
    uint32_t m_bytesPerLine;
};

// The alpha bytes of a 32-bit source's rows.
class AlphaRows : public RowSource
{
public:
    AlphaRows(std::shared_ptr<RowSource> source, const Raster &from)
        : m_source(std::move(source)), m_width(from.width), m_sourceLine(from.bytesPerLine),
          m_bytesPerLine(alignedBytesPerLine(from.width, 8))
    {
    }

    // Reads the full 32-bit row into a scratch buffer, then keeps the last byte of each pixel: x =
    // 2 takes byte 11. On a failed read the output is left as it was.
    Status readRow(int32_t y, uint8_t *out) override
    {
        thread_local std::vector<uint8_t> row;
        row.resize(m_sourceLine);
        const Status status = m_source->readRow(y, row.data());
        if (status != Success)
            return status;
        for (int32_t x = 0; x < m_width; ++x)
            out[x] = row[4 * size_t(x) + 3];
        // An aligned row can be longer than its width; the tail is zeroed so that no old bytes of
        // the caller's buffer show up in it.
        std::memset(out + m_width, 0, m_bytesPerLine - uint32_t(m_width));
        return Success;
    }

    bool seekable() const override { return m_source->seekable(); }
    bool concurrent() const override { return m_source->concurrent(); }

private:
    std::shared_ptr<RowSource> m_source;
    int32_t m_width;
    uint32_t m_sourceLine;
    uint32_t m_bytesPerLine;
};

// The whole-image counterpart of WidenedRows. It takes rows by rowData, so the caller materialises
// the source first.
Status convertTo32(const BitmapState &source, Raster &target)
{
    const Raster &from = source.raster;
    if (from.bitsPerPixel != 1 && from.bitsPerPixel != 8 && from.bitsPerPixel != 24
        && from.bitsPerPixel != 32)
        return Unsupported;
    const Status status = target.allocate(from.width, from.height, 32);
    if (status != Success)
        return status;
    // Worked out once here and not per row, since the palette is the same for the whole image.
    const std::vector<uint32_t> colors = effectivePalette(from);
    for (int32_t y = 0; y < from.height; ++y)
        expandRow(from, source.rowData(y), colors, target.row(y));
    target.hasAlpha = from.bitsPerPixel == 32 && from.hasAlpha;
    target.photometric = RgbPhotometric;
    target.dpiX = from.dpiX;
    target.dpiY = from.dpiY;
    return Success;
}

// The whole-image counterpart of AlphaRows, with the same need for a materialised source. A 32-bit
// source without hasAlpha is refused, as its fourth bytes are not alpha.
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
    // Marks the result as grey with 0 as black, so transparent pixels read as black and opaque
    // ones as white.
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
                                int32_t bitsPerPixel, uint32_t flags, const void *, void *, int32_t,
                                void *, void *)
{
    BitmapState *state = bitmapState(source);
    // The target must be a different record, since it is filled from the source's state, and the
    // size must match this build's EngineBitmap exactly.
    if (!state || !target || target == source || bitmapSize != sizeof(EngineBitmap))
        return BadArgument;
    if (bitsPerPixel != 32)
        return Unsupported;
    return guarded([&]() -> Status {
        // Checked before rows are shared, because describe32 accepts a raster without looking at
        // its depth and a bad one would only surface while reading.
        if (!convertibleDepth(state->raster.bitsPerPixel))
            return Unsupported;
        // Asked for rows as read, only a decoder's own widening saves a pass.
        if ((flags & RowsAsReadFlag)
            && (state->raster.bitsPerPixel != 24 || !state->source || !state->source->widensRows()))
            return Unsupported;
        if (std::shared_ptr<RowSource> rows = state->sharedRows(false)) {
            Raster fields;
            const Status status = describe32(state->raster, fields);
            if (status != Success)
                return status;
            // No pixel is converted yet: the target carries size, resolution and alpha flag now,
            // and the work is done row by row when it is read.
            return attachRaster(target, std::move(fields), std::make_shared<WidenedRows>(rows, state->raster));
        }
        // Without shared rows, convertTo32 needs every row in memory, so a failure here ends the
        // call before the target is touched.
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
        // Tested ahead of both routes, as AlphaRows itself does not check that the source has
        // alpha.
        if (state->raster.bitsPerPixel != 32 || !state->raster.hasAlpha)
            return Unsupported;
        if (std::shared_ptr<RowSource> rows = state->sharedRows(true)) {
            Raster fields;
            const Status status = fields.describe(state->raster.width, state->raster.height, 8);
            if (status != Success)
                return status;
            // Set by hand to match what extractAlpha gives, so that both routes describe the alpha
            // bitmap alike.
            fields.photometric = BlackIsZeroPhotometric;
            fields.dpiX = state->raster.dpiX;
            fields.dpiY = state->raster.dpiY;
            return attachRaster(alpha, std::move(fields), std::make_shared<AlphaRows>(rows, state->raster));
        }
        const Status whole = state->materialise();
        if (whole != Success)
            return whole;
        Raster extracted;
        const Status status = extractAlpha(*state, extracted);
        return status == Success ? attachRaster(alpha, std::move(extracted)) : status;
    });
}

}
