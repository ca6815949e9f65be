// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tiffcodec.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace vyengine {

namespace {

// Encodes a raster as a TIFF held in memory. The raster is checked first, then its depth, palette
// and the requested format code settle a Target, which is applied as tags before pixels are
// written in strips and the directory last. Small images pass through the one handle strip by
// strip; larger compressed ones have their strips coded by several threads in scratch TIFFs and
// copied in already coded. The raster and Target are only read by then, so the threads share them
// without locks.
constexpr uint64_t StripBytes = 256 * 1024;
constexpr uint64_t MinThreadedBytes = uint64_t(4) << 20;
constexpr unsigned MaxThreads = 8;
// At 8 threads a batch is 32 strips, which bounds the coded data waiting to be written.
constexpr uint32_t StripsPerThreadInBatch = 4;
constexpr uint32_t White = 0xFFFFFFu;

// The defaults describe 8-bit grey with LZW; chooseTarget changes only what differs for the raster
// at hand.
struct Target
{
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 1;
    uint16_t compression = COMPRESSION_LZW;
    bool predictor = false;
    bool alpha = false;
    bool invertBits = false;
    std::vector<uint16_t> colormap;    // red, then green, then blue entries
};

// The weights sum to 1000, so results run from 0 to 255000 and serve only for comparison. Pure red
// gives 76245 and pure green 149685.
uint32_t luminance(uint32_t colour)
{
    return ((colour >> 16) & 0xFF) * 299 + ((colour >> 8) & 0xFF) * 587 + (colour & 0xFF) * 114;
}

// Multiplying by 0x010101 repeats the index in all three colour bytes, as 0x80 to 0x808080. The
// top byte of an entry is ignored, and a ramp of fewer than 256 entries does not count.
bool isGreyRamp(const std::vector<uint32_t> &palette)
{
    if (palette.size() != 256)
        return false;
    for (uint32_t i = 0; i < 256; ++i) {
        if ((palette[i] & White) != i * 0x010101u)
            return false;
    }
    return true;
}

// The factor 257 spreads 8 bits over 16 exactly: 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF.
// Entries past the end of the palette stay black, and colours past entries are dropped.
void setColormap(Target &target, const std::vector<uint32_t> &palette, size_t entries)
{
    target.photometric = PHOTOMETRIC_PALETTE;
    target.colormap.assign(entries * 3, 0);
    for (size_t i = 0; i < std::min(entries, palette.size()); ++i) {
        target.colormap[i] = uint16_t(((palette[i] >> 16) & 0xFF) * 257);
        target.colormap[entries + i] = uint16_t(((palette[i] >> 8) & 0xFF) * 257);
        target.colormap[2 * entries + i] = uint16_t((palette[i] & 0xFF) * 257);
    }
}

// A 1-bit raster without a palette has 0 white and 1 black.
void chooseBilevel(const Raster &image, int32_t code, Target &target)
{
    target.bitsPerSample = 1;
    target.photometric = PHOTOMETRIC_MINISWHITE;
    if (image.palette.size() < 2)
        return;
    const uint32_t zero = image.palette[0] & White;
    const uint32_t one = image.palette[1] & White;
    // Group Four output stays min-is-white, so the lighter colour has to be written as 0. With
    // black at 0 and white at 1, 0 is less than 255000 and the bits are inverted; colours of equal
    // luminance leave them alone.
    if (code == GroupFourTiffFormatCode) {
        target.invertBits = luminance(zero) < luminance(one);
    } else if (zero == 0 && one == White) {
        // Only the tag changes here; the bits are written as they are. White at 0 and black at 1
        // already match min-is-white, and any other pair keeps its colours in a colormap.
        target.photometric = PHOTOMETRIC_MINISBLACK;
    } else if (zero != White || one != 0) {
        setColormap(target, image.palette, 2);
    }
}

Status chooseTarget(const Raster &image, int32_t code, Target &target)
{
    if (code == GroupFourTiffFormatCode && image.bitsPerPixel != 1)
        return Unsupported;
    switch (image.bitsPerPixel) {
    case 1:
        if (code == GroupFourTiffFormatCode)
            target.compression = COMPRESSION_CCITTFAX4;
        chooseBilevel(image, code, target);
        return Success;
    case 8:
        // Differencing suits grey levels, where neighbours tend to be close. Palette indexes carry
        // no such order, so they go without the predictor.
        if (image.palette.empty() || isGreyRamp(image.palette))
            target.predictor = true;
        else
            setColormap(target, image.palette, 256);
        return Success;
    case 24:
    case 32:
        target.photometric = PHOTOMETRIC_RGB;
        // Without alpha the fourth byte of a 32-bit pixel is left out of the file, giving 3
        // samples.
        target.alpha = image.bitsPerPixel == 32 && image.hasAlpha;
        target.samplesPerPixel = target.alpha ? 4 : 3;
        target.predictor = true;
        return Success;
    default:
        return BadArgument;
    }
}

// Serves both the real file and the scratch files of single strips. Their coding tags must agree,
// or strips copied between them would not decode.
bool setFields(TIFF *tiff, const Raster &image, const Target &target, uint32_t height,
               uint32_t rowsPerStrip)
{
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(image.width))
        && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height)
        && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip)
        && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, target.bitsPerSample)
        && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, target.samplesPerPixel)
        && TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, target.photometric)
        && TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)
        && TIFFSetField(tiff, TIFFTAG_COMPRESSION, target.compression);
    // The predictor tag belongs to the LZW codec, and libtiff accepts it only once the compression
    // has been set.
    if (ok && target.predictor && target.compression == COMPRESSION_LZW)
        ok = TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (ok && target.alpha) {
        const uint16_t extra[] = { EXTRASAMPLE_UNASSALPHA };
        ok = TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    // libtiff takes three arrays of 2 to the power of bitsPerSample entries each, so that tag has
    // to be set earlier and the colormap must hold 2 or 256 entries per colour.
    if (ok && !target.colormap.empty()) {
        const size_t entries = target.colormap.size() / 3;
        ok = TIFFSetField(tiff, TIFFTAG_COLORMAP, target.colormap.data(),
                          target.colormap.data() + entries, target.colormap.data() + 2 * entries);
    }
    // A missing resolution borrows the other: 300 by 0 is written as 300 by 300. With neither
    // known, no resolution tags are written.
    if (ok && (image.dpiX > 0 || image.dpiY > 0)) {
        const float x = float(image.dpiX > 0 ? image.dpiX : image.dpiY);
        const float y = float(image.dpiY > 0 ? image.dpiY : image.dpiX);
        ok = TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH)
            && TIFFSetField(tiff, TIFFTAG_XRESOLUTION, x)
            && TIFFSetField(tiff, TIFFTAG_YRESOLUTION, y);
    }
    return ok;
}

// One raster row in the file's sample order.
void fileRow(const uint8_t *in, uint32_t width, int32_t bitsPerPixel, const Target &target,
             uint8_t *out)
{
    switch (bitsPerPixel) {
    case 1: {
        const size_t bytes = (size_t(width) + 7) / 8;
        // Whole bytes are copied or inverted, padding included: a width of 10 takes 2 bytes, the
        // last 6 bits being padding.
        for (size_t i = 0; i < bytes; ++i)
            out[i] = target.invertBits ? uint8_t(~in[i]) : in[i];
        return;
    }
    case 8:
        std::memcpy(out, in, width);
        return;
    case 24:
        for (uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        return;
    default: {
        const int samples = target.alpha ? 4 : 3;
        for (uint32_t x = 0; x < width; ++x, in += 4, out += samples) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (target.alpha)
                out[3] = in[3];
        }
        return;
    }
    }
}

bool validImage(const Raster &image)
{
    if (image.width <= 0 || image.height <= 0 || !image.data)
        return false;
    // Widening before the multiplication keeps large widths from overflowing. Ten pixels need 2
    // bytes at 1 bit and 30 at 24 bits; longer lines are accepted as padded.
    const uint64_t rowBytes = (uint64_t(image.width) * uint64_t(image.bitsPerPixel) + 7) / 8;
    return image.bytesPerLine >= rowBytes;
}

// The strip of rows first to first + rows in file order.
void fillStrip(const Raster &image, const Target &target, uint32_t first, uint32_t rows,
               uint64_t scanline, uint8_t *strip)
{
    for (uint32_t r = 0; r < rows; ++r) {
        fileRow(image.row(int32_t(first + r)), uint32_t(image.width), image.bitsPerPixel, target,
                strip + r * scanline);
    }
}

// Strips are coded independently, so each can be coded on its own in a
// scratch file and its bytes written into the real one as they are.
bool codeStripAlone(const Raster &image, const Target &target, uint32_t first, uint32_t rows,
                    uint64_t scanline, std::vector<uint8_t> &strip, std::vector<uint8_t> &coded)
{
    // Declaration order matters: the handle is destroyed first, while the sink and the buffer it
    // writes to still exist.
    std::vector<uint8_t> scratch;
    TiffWriteSink sink{&scratch};
    TiffHandle tiff = openTiffForWriting(sink);
    // The strip poses as a whole image of rows lines in one strip, hence strip 0 below.
    if (!tiff || !setFields(tiff.get(), image, target, rows, rows))
        return false;
    fillStrip(image, target, first, rows, scanline, strip.data());
    if (TIFFWriteEncodedStrip(tiff.get(), 0, strip.data(), tmsize_t(rows * scanline)) < 0)
        return false;
    const uint64_t offset = TIFFGetStrileOffset(tiff.get(), 0);
    const uint64_t count = TIFFGetStrileByteCount(tiff.get(), 0);
    // Subtracting instead of adding offset and count avoids wrapping. With 1000 bytes and offset
    // 8, a count of 992 passes and 993 fails.
    if (offset > scratch.size() || count > scratch.size() - offset)
        return false;
    coded.assign(scratch.begin() + ptrdiff_t(offset), scratch.begin() + ptrdiff_t(offset + count));
    return true;
}

// The core count may be reported as 0, which becomes 1. With 16 cores and 5 strips the result is
// 5, so no thread starts without a strip to code.
unsigned threadCount(const Target &target, uint64_t imageBytes, uint32_t strips)
{
    if (target.compression == COMPRESSION_NONE || strips < 2 || imageBytes < MinThreadedBytes)
        return 1;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min({cores, MaxThreads, strips});
}

// Codes a batch of strips at a time on several threads, then writes the
// batch in order; memory stays bounded by the batch.
Status writeStripsInParallel(TIFF *tiff, const Raster &image, const Target &target,
                             uint32_t rowsPerStrip, uint64_t scanline, unsigned threads)
{
    const uint32_t height = uint32_t(image.height);
    // Rounds up: 1000 rows at 64 per strip make 16 strips, the last holding 40 rows.
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const uint32_t batch = threads * StripsPerThreadInBatch;
    std::vector<std::vector<uint8_t>> coded(batch);
    for (uint32_t start = 0; start < strips; start += batch) {
        const uint32_t count = std::min(batch, strips - start);
        std::atomic<uint32_t> next{0};
        std::atomic<bool> failed{false};
        auto work = [&] {
            // An exception leaving a helper thread would end the process, and one leaving the
            // calling thread would skip the joins; both become a failure instead.
            try {
                std::vector<uint8_t> strip(rowsPerStrip * scanline);
                // fetch_add hands each index to one thread, so no two write the same coded entry.
                // A failure elsewhere stops further claims.
                for (uint32_t i; !failed && (i = next.fetch_add(1)) < count;) {
                    const uint32_t first = (start + i) * rowsPerStrip;
                    if (!codeStripAlone(image, target, first, std::min(rowsPerStrip, height - first),
                                        scanline, strip, coded[i]))
                        failed = true;
                }
            } catch (...) {
                failed = true;
            }
        };
        std::vector<std::thread> helpers;
        for (unsigned t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (...) {
                // Fewer helpers only slow the batch down, since the calling thread also takes
                // strips until none are left.
                break;
            }
        }
        work();
        // The helpers refer to this iteration's locals, and their results may be read only once
        // all have finished.
        for (std::thread &helper : helpers)
            helper.join();
        if (failed)
            return Failure;
        for (uint32_t i = 0; i < count; ++i) {
            // The bytes are already coded, so they go in raw. Only the calling thread touches this
            // handle, which keeps the strips in order.
            if (TIFFWriteRawStrip(tiff, start + i, coded[i].data(), tmsize_t(coded[i].size())) < 0)
                return Failure;
        }
    }
    return Success;
}

Status writeStrips(TIFF *tiff, const Raster &image, const Target &target, uint32_t rowsPerStrip,
                   uint64_t scanline)
{
    const uint32_t height = uint32_t(image.height);
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const unsigned threads = threadCount(target, scanline * height, strips);
    if (threads > 1)
        return writeStripsInParallel(tiff, image, target, rowsPerStrip, scanline, threads);
    std::vector<uint8_t> strip(rowsPerStrip * scanline);
    for (uint32_t row = 0; row < height; row += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, height - row);
        fillStrip(image, target, row, rows, scanline, strip.data());
        if (TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, row, 0), strip.data(),
                                  tmsize_t(rows * scanline)) < 0)
            return Failure;
    }
    return Success;
}

Status writeImage(TIFF *tiff, const Raster &image, const Target &target)
{
    const uint32_t height = uint32_t(image.height);
    // The strip height is provisional here: the scanline size depends on the width, depth and
    // sample tags, and the real strip height depends on the scanline size.
    if (!setFields(tiff, image, target, height, height))
        return Failure;
    const uint64_t scanline = uint64_t(TIFFScanlineSize64(tiff));
    if (scanline == 0)
        return Failure;
    // A scanline of 3000 bytes gives 87 rows. A row longer than StripBytes still gets a strip of
    // its own, and a short image becomes a single strip. The tag must be replaced before the first
    // strip is written.
    const uint32_t rowsPerStrip = uint32_t(std::clamp<uint64_t>(StripBytes / scanline, 1, height));
    if (!TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip))
        return Failure;
    const Status status = writeStrips(tiff, image, target, rowsPerStrip, scanline);
    if (status != Success)
        return status;
    // The directory records where each strip lies and how long it is, so it follows them.
    return TIFFWriteDirectory(tiff) ? Success : Failure;
}

} // namespace

Status encodeTiff(const Raster &image, int32_t code, std::vector<uint8_t> &out)
{
    out.clear();
    if (!validImage(image))
        return BadArgument;
    Target target;
    Status status = chooseTarget(image, code, target);
    if (status != Success)
        return status;
    TiffWriteSink sink{&out};
    TiffHandle tiff = openTiffForWriting(sink);
    if (!tiff)
        return Failure;
    status = writeImage(tiff.get(), image, target);
    // Closing the handle can still write through the sink into out, so it comes before the
    // clearing that leaves out empty on failure.
    tiff.reset();
    if (status != Success)
        out.clear();
    return status;
}

} // namespace vyengine
