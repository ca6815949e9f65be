#include "tiffcodec.h"

#include <algorithm>
#include <cstring>

namespace vyengine {

namespace {

constexpr int32_t GroupFourCode = 29;
constexpr uint64_t StripBytes = 256 * 1024;
constexpr uint32_t White = 0xFFFFFFu;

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

uint32_t luminance(uint32_t colour)
{
    return ((colour >> 16) & 0xFF) * 299 + ((colour >> 8) & 0xFF) * 587 + (colour & 0xFF) * 114;
}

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
    if (code == GroupFourCode) {
        target.invertBits = luminance(zero) < luminance(one);
    } else if (zero == 0 && one == White) {
        target.photometric = PHOTOMETRIC_MINISBLACK;
    } else if (zero != White || one != 0) {
        setColormap(target, image.palette, 2);
    }
}

Status chooseTarget(const Raster &image, int32_t code, Target &target)
{
    if (code == GroupFourCode && image.bitsPerPixel != 1)
        return Unsupported;
    switch (image.bitsPerPixel) {
    case 1:
        if (code == GroupFourCode)
            target.compression = COMPRESSION_CCITTFAX4;
        chooseBilevel(image, code, target);
        return Success;
    case 8:
        if (image.palette.empty() || isGreyRamp(image.palette))
            target.predictor = true;
        else
            setColormap(target, image.palette, 256);
        return Success;
    case 24:
    case 32:
        target.photometric = PHOTOMETRIC_RGB;
        target.alpha = image.bitsPerPixel == 32 && image.hasAlpha;
        target.samplesPerPixel = target.alpha ? 4 : 3;
        target.predictor = true;
        return Success;
    default:
        return BadArgument;
    }
}

bool setFields(TIFF *tiff, const Raster &image, const Target &target)
{
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(image.width))
        && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(image.height))
        && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, target.bitsPerSample)
        && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, target.samplesPerPixel)
        && TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, target.photometric)
        && TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)
        && TIFFSetField(tiff, TIFFTAG_COMPRESSION, target.compression);
    if (ok && target.predictor && target.compression == COMPRESSION_LZW)
        ok = TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (ok && target.alpha) {
        const uint16_t extra[] = { EXTRASAMPLE_UNASSALPHA };
        ok = TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    if (ok && !target.colormap.empty()) {
        const size_t entries = target.colormap.size() / 3;
        ok = TIFFSetField(tiff, TIFFTAG_COLORMAP, target.colormap.data(),
                          target.colormap.data() + entries, target.colormap.data() + 2 * entries);
    }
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
    const uint64_t rowBytes = (uint64_t(image.width) * uint64_t(image.bitsPerPixel) + 7) / 8;
    return image.bytesPerLine >= rowBytes;
}

Status writeStrips(TIFF *tiff, const Raster &image, const Target &target)
{
    const uint64_t scanline = uint64_t(TIFFScanlineSize64(tiff));
    if (scanline == 0)
        return Failure;
    const uint32_t height = uint32_t(image.height);
    const uint32_t rowsPerStrip = uint32_t(std::clamp<uint64_t>(StripBytes / scanline, 1, height));
    if (!TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip))
        return Failure;
    std::vector<uint8_t> strip(rowsPerStrip * scanline);
    for (uint32_t row = 0; row < height; row += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, height - row);
        for (uint32_t r = 0; r < rows; ++r) {
            fileRow(image.row(int32_t(row + r)), uint32_t(image.width), image.bitsPerPixel, target,
                    strip.data() + r * scanline);
        }
        if (TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, row, 0), strip.data(),
                                  tmsize_t(rows * scanline)) < 0)
            return Failure;
    }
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
    status = setFields(tiff.get(), image, target)
        ? writeStrips(tiff.get(), image, target) : Failure;
    tiff.reset();
    if (status != Success)
        out.clear();
    return status;
}

} // namespace vyengine
