// SPDX-License-Identifier: LGPL-2.1-or-later
#include "testimages.h"

#include <QtCore/qfile.h>
#include <QtCore/qprocess.h>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Makes synthetic images and writes them as TIFF through libtiff or as JPEG 2000 through the
// opj_compress program. The pixels depend only on the size asked for, because variation comes from
// hashing coordinates and not from a random generator, so runs can be compared. The hash uses only
// reversible steps, xor-shifts and odd multipliers, so different inputs give different results.
// Colour images are converted to packed RGB before either writer stores them.
uint32_t mix(uint32_t value)
{
    value ^= value >> 16;
    value *= 0x7feb352dU;
    value ^= value >> 15;
    value *= 0x846ca68bU;
    value ^= value >> 16;
    return value;
}

// Adds a slow sine and a fast one at 0.4 of its strength, so values stay within 1.4 times the
// amplitude: 45 gives at most 63 either way.
std::vector<int> wave(int length, double slow, double fast, double phase, double amplitude)
{
    std::vector<int> values(size_t(std::max(length, 0)));
    for (int i = 0; i < length; ++i)
        values[size_t(i)] = int(amplitude * std::sin(i * slow + phase)
                                + amplitude * 0.4 * std::sin(i * fast + 2 * phase));
    return values;
}

// Lets unique_ptr close the TIFF on every return path, including the early ones after a failed
// write.
struct TiffCloser
{
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};

// Expects RGB888 pixels and a handle whose tags are already set to match the layout.
bool writeRgbTiff(TIFF *tiff, const QImage &rgb, TiffLayout layout)
{
    const int width = rgb.width();
    const int height = rgb.height();
    if (layout == TiffLayout::Strips) {
        for (int y = 0; y < height; ++y) {
            if (TIFFWriteScanline(tiff, const_cast<uchar *>(rgb.constScanLine(y)), uint32_t(y), 0) < 0)
                return false;
        }
        return true;
    }
    constexpr int Tile = 256;
    std::vector<uint8_t> tile(size_t(Tile) * Tile * 3);
    for (int ty = 0; ty < height; ty += Tile) {
        for (int tx = 0; tx < width; tx += Tile) {
            // The buffer is reused, so it is cleared or an edge tile would carry pixels of the one
            // before. At width 300 the second tile gets 44 columns of image and 212 of zeros.
            std::fill(tile.begin(), tile.end(), 0);
            const int columns = std::min(Tile, width - tx);
            for (int y = 0; y < Tile && ty + y < height; ++y)
                std::copy_n(rgb.constScanLine(ty + y) + tx * 3, columns * 3, &tile[size_t(y) * Tile * 3]);
            if (TIFFWriteTile(tiff, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0) < 0)
                return false;
        }
    }
    return true;
}

} // namespace

// Sums column, row and diagonal waves with a little noise around mid-grey 128. The sines are
// worked out once per axis, which leaves only table lookups for each pixel.
QImage photoImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    // Stretches the waves to the width, so about the same number of cycles crosses any image: 3000
    // pixels give scale 2, doubling each step.
    const double scale = 6000.0 / std::max(width, 1);
    std::vector<int> columns[3];
    std::vector<int> rows[3];
    for (int c = 0; c < 3; ++c) {
        columns[c] = wave(width, 0.0011 * scale * (c + 1), 0.013 * scale, 0.7 * c, 45);
        rows[c] = wave(height, 0.0017 * scale * (3 - c), 0.009 * scale, 1.3 * c, 40);
    }
    // The largest index used is (width - 1) + 2 * (height - 1), which stays below this length.
    const std::vector<int> diagonal = wave(width + 2 * height, 0.004 * scale, 0.05 * scale, 0.2, 20);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const uint32_t grain = mix(uint32_t(y) * 65521u + uint32_t(x));
            const int shade = diagonal[size_t(x + 2 * y)];
            int channel[3];
            for (int c = 0; c < 3; ++c) {
                // Takes four bits from a separate byte of the hash for each channel, giving noise
                // from -8 to 7.
                const int noise = int((grain >> (8 * c)) & 15) - 8;
                // The sum can reach 128 + 63 + 56 + 28 + 7 = 282, so it needs the clamp.
                channel[c] = std::clamp(128 + columns[c][size_t(x)] + rows[c][size_t(y)] + shade + noise, 0, 255);
            }
            line[x] = qRgb(channel[0], channel[1], channel[2]);
        }
    }
    return image;
}

QImage documentImage(int width, int height)
{
    QImage image(width, height, QImage::Format_Mono);
    if (image.isNull())
        return image;
    // Index 0 is white and 1 is black, which agrees with the min-is-white tag writeTiff sets when
    // it stores these bits unchanged.
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    const int margin = width / 12;
    // Text lines are 24 pixels apart and stop before the bottom margin; an image too low for one
    // line stays blank.
    for (int line = 0; margin + (line + 1) * 24 < height - margin; ++line) {
        const int top = margin + line * 24;
        int x = margin;
        for (int word = 0; x < width - margin; ++word) {
            const uint32_t h = mix(uint32_t(line) * 7919u + uint32_t(word));
            // Words have 2 to 9 glyphs, fewer where the right margin cuts them off.
            const int glyphs = 2 + int(h % 8);
            for (int g = 0; g < glyphs && x < width - margin; ++g) {
                const uint32_t k = mix(h + uint32_t(g));
                const int w = 4 + int(k % 7);
                // Glyphs share a baseline and differ in height: a rise of 0 to 4 makes the bar 12
                // to 16 pixels tall.
                const int rise = int((k >> 8) % 5);
                for (int y = top + 4 - rise; y < top + 16; ++y) {
                    for (int i = x; i < x + w && i < width - margin; ++i)
                        image.setPixel(i, y, 1);
                }
                x += w + 2;
            }
            // Together with the 2 pixels after the last glyph this leaves a gap of 10 between
            // words.
            x += 8;
        }
    }
    return image;
}

bool writeTiff(const QImage &image, const QString &path, uint16_t compression, TiffLayout layout)
{
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(QFile::encodeName(path).constData(), "w"));
    if (!tiff)
        return false;
    // Images of this format take the branch below, which ignores the compression and layout
    // arguments.
    const bool mono = image.format() == QImage::Format_Mono;
    TIFF *t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(image.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(image.height()));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (mono) {
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        // Puts the whole page in a single strip.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(image.height()));
        for (int y = 0; y < image.height(); ++y) {
            if (TIFFWriteScanline(t, const_cast<uchar *>(image.constScanLine(y)), uint32_t(y), 0) < 0)
                return false;
        }
        return true;
    }
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // The predictor tag belongs to the LZW and deflate codecs, so it is set only for them and
    // after the compression that brings them in.
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (layout == TiffLayout::Tiles) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 256u);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 256u);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64u);
    }
    return writeRgbTiff(t, image.convertToFormat(QImage::Format_RGB888), layout);
}

bool writeJp2(const QImage &image, const QString &path)
{
    const QString ppm = path + QStringLiteral(".ppm");
    {
        // The enclosing block closes the file, and so flushes it, before the encoder opens it.
        QFile file(ppm);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        file.write(QByteArray("P6\n") + QByteArray::number(rgb.width()) + ' '
                   + QByteArray::number(rgb.height()) + "\n255\n");
        // Rows go out one by one because QImage pads them to four bytes, which PPM does not allow:
        // a width of 5 writes 15 of 16 bytes.
        for (int y = 0; y < rgb.height(); ++y)
            file.write(reinterpret_cast<const char *>(rgb.constScanLine(y)), rgb.width() * 3);
    }
    QProcess encoder;
    encoder.start(QStringLiteral("opj_compress"),
                  {QStringLiteral("-i"), ppm, QStringLiteral("-o"), path, QStringLiteral("-r"), QStringLiteral("20")});
    // There is no time limit; an encoder that cannot be started also ends up as false here.
    const bool ok = encoder.waitForFinished(-1) && encoder.exitStatus() == QProcess::NormalExit
        && encoder.exitCode() == 0;
    // The intermediate file goes whether or not the encoder succeeded.
    QFile::remove(ppm);
    return ok && QFile::exists(path);
}
