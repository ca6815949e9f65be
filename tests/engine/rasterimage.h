// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RASTERIMAGE_H
#define RASTERIMAGE_H

#include "format.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

#include <cstring>

// Conversions between the engine's rasters and QImage for the format tests.

inline QImage imageFromRaster(const vyengine::Raster &raster)
{
    // The raster's depth picks the QImage format whose memory layout matches, so rows can be
    // copied without touching pixels. A depth not listed gives a null image.
    QImage::Format format = QImage::Format_Invalid;
    switch (raster.bitsPerPixel) {
    case 1:
        format = QImage::Format_Mono;
        break;
    case 8:
        format = raster.palette.empty() ? QImage::Format_Grayscale8 : QImage::Format_Indexed8;
        break;
    case 24:
        format = QImage::Format_BGR888;
        break;
    case 32:
        format = raster.hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        break;
    default:
        return QImage();
    }
    QImage image(raster.width, raster.height, format);
    // Bytes that hold pixels, rounded up: 10 pixels take 2 bytes at 1 bit and 30 at 24 bits. Only
    // these are copied, as QImage pads its rows to 4 bytes and the raster's rows may be spaced
    // differently. The 64-bit product keeps a wide image from overflowing.
    const int rowBytes = int((qint64(raster.width) * raster.bitsPerPixel + 7) / 8);
    for (int y = 0; y < raster.height; ++y)
        std::memcpy(image.scanLine(y), raster.row(y), size_t(rowBytes));
    // A palette wins over the photometric value. Without one, a 1-bit raster gets black and white
    // in the order its photometric value asks for, and 8-bit grey needs no table.
    if (raster.bitsPerPixel <= 8 && !raster.palette.empty())
        image.setColorTable(QVector<QRgb>(raster.palette.begin(), raster.palette.end()));
    else if (raster.bitsPerPixel == 1 && raster.photometric == WhiteIsZeroPhotometric)
        image.setColorTable({ qRgb(255, 255, 255), qRgb(0, 0, 0) });
    else if (raster.bitsPerPixel == 1)
        image.setColorTable({ qRgb(0, 0, 0), qRgb(255, 255, 255) });
    return image;
}

// Mono and Indexed8 keep their colour tables; Grayscale8 and, with
// emptyPalette, Mono become rasters without a palette.
inline vyengine::Raster rasterFromImage(const QImage &source, bool emptyPalette = false)
{
    QImage image = source;
    int depth = 32;
    switch (source.format()) {
    case QImage::Format_Mono:
        depth = 1;
        break;
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
        depth = 8;
        break;
    case QImage::Format_BGR888:
        depth = 24;
        break;
    case QImage::Format_RGB888:
        // Rasters of 24 bits hold blue first, so the channels are swapped before the rows are
        // copied.
        image = source.convertToFormat(QImage::Format_BGR888);
        depth = 24;
        break;
    default:
        // Formats not listed above, premultiplied ones included, end up as 32 bits with straight
        // alpha, or without alpha if the source has none.
        image = source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        break;
    }
    vyengine::Raster raster;
    // A failed allocation returns the raster before any row is written, so callers have no status
    // to check, only the raster itself.
    if (raster.allocate(image.width(), image.height(), depth) != vyengine::Success)
        return raster;
    const int rowBytes = int((qint64(image.width()) * depth + 7) / 8);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(raster.row(y), image.constScanLine(y), size_t(rowBytes));
    if (depth <= 8 && image.format() != QImage::Format_Grayscale8 && !emptyPalette) {
        const QVector<QRgb> colors = image.colorTable();
        raster.palette.assign(colors.begin(), colors.end());
    }
    // Judged after the conversion above, so only a source that carried alpha sets it.
    raster.hasAlpha = image.format() == QImage::Format_ARGB32;
    // A 1-bit raster without a palette is declared white at 0, so with emptyPalette the source
    // should have white as colour 0, as gradientImage() makes it. Otherwise imageFromRaster()
    // would give it back inverted.
    raster.photometric = depth == 1 && raster.palette.empty() ? WhiteIsZeroPhotometric
                         : depth > 8 ? RgbPhotometric
                         : raster.palette.empty() ? BlackIsZeroPhotometric : PalettePhotometric;
    return raster;
}

// Empty when the pixels agree; otherwise where and how they first differ.
// Fully transparent pixels agree whatever their colour.
inline QString pixelDifference(const QImage &actual, const QImage &expected)
{
    // Checked first because the loop below reads both images with the bounds of the first.
    if (actual.size() != expected.size()) {
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width()).arg(actual.height()).arg(expected.width()).arg(expected.height());
    }
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            // 0x00FF0000 and 0x00000000 therefore agree, but as soon as either alpha is above 0
            // all four channels must be equal.
            if (p[x] != q[x] && (qAlpha(p[x]) || qAlpha(q[x]))) {
                return QStringLiteral("pixel (%1, %2) is #%3, expected #%4")
                    .arg(x).arg(y).arg(p[x], 8, 16, QLatin1Char('0')).arg(q[x], 8, 16, QLatin1Char('0'));
            }
        }
    }
    return QString();
}

// The largest difference of one channel between the ARGB32 forms of the
// two images; 256 when their sizes differ.
inline int maxChannelDifference(const QImage &actual, const QImage &expected)
{
    // One more than two channels can differ by, so a size mismatch exceeds every real tolerance.
    if (actual.size() != expected.size())
        return 256;
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            // Colours count even where both pixels are fully transparent, which makes this
            // stricter there than pixelDifference().
            worst = qMax(worst, qAbs(qRed(p[x]) - qRed(q[x])));
            worst = qMax(worst, qAbs(qGreen(p[x]) - qGreen(q[x])));
            worst = qMax(worst, qAbs(qBlue(p[x]) - qBlue(q[x])));
            worst = qMax(worst, qAbs(qAlpha(p[x]) - qAlpha(q[x])));
        }
    }
    return worst;
}

// The image's own pixels as a raster, uncopied, for an encoder that takes
// them as they lie: Mono, Indexed8, Grayscale8, BGR888 or ARGB32.
inline vyengine::Raster rasterViewOf(const QImage &image)
{
    // Pixels are borrowed, so the image must outlive the raster and stay unchanged while it is
    // used. The row spacing is QImage's own, padding included, and photometric keeps the value a
    // new Raster has.
    vyengine::Raster raster;
    raster.width = image.width();
    raster.height = image.height();
    raster.bitsPerPixel = image.depth();
    raster.bytesPerLine = uint32_t(image.bytesPerLine());
    // The cast only satisfies the type of the field. Writing through it would bypass QImage's
    // detaching and change every image that shares these pixels.
    raster.data = const_cast<uint8_t *>(image.constBits());
    raster.hasAlpha = image.hasAlphaChannel();
    for (QRgb colour : image.colorTable())
        raster.palette.push_back(colour);
    return raster;
}

// The input points into the array without copying it, so the array must live as long as the input
// is read. A temporary lasts only to the end of the full expression that makes it.
inline vyengine::Input inputOf(const QByteArray &bytes)
{
    vyengine::Input input;
    input.data = reinterpret_cast<const uint8_t *>(bytes.constData());
    input.size = size_t(bytes.size());
    return input;
}

// Any strength other than NoMatch counts, however weak.
inline bool sniffs(const vyengine::Format &format, const vyengine::Input &input)
{
    return vyengine::sniffStrength(format, input) != vyengine::NoMatch;
}

// Copies the bytes, so the result does not depend on the vector afterwards.
inline QByteArray bytesOf(const std::vector<uint8_t> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

// Every channel a ramp of its own, alpha included.
inline QImage gradientImage(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        // Each ramp wraps at 256: red is 240 at x = 6 and 24 at x = 7. Since x * 30 is even, its
        // remainder is at most 254 and alpha never falls below 1, so pixelDifference() skips no
        // pixel of this image for being transparent.
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 40 % 256, y * 60 % 256, (x + y) * 25 % 256, 255 - x * 30 % 256));
    }
    // Fixes white as index 0 and black as 1, the order that rasterFromImage() declares for a Mono
    // image without a palette.
    if (format == QImage::Format_Mono)
        return image.convertToFormat(format, QVector<QRgb>{0xFFFFFFFF, 0xFF000000});
    return image.convertToFormat(format);
}

// Bytes without structure, the same on every run.
inline QByteArray noiseBytes(int count)
{
    QByteArray noise(count, Qt::Uninitialized);
    // Multiplication comes before the shift: i = 1 gives 7919 >> 3 = 989, stored as 0xDD. The
    // product fits an int for counts up to 271182.
    for (int i = 0; i < count; ++i)
        noise[i] = char(i * 7919 >> 3);
    return noise;
}

// Deterministic content with long runs, short runs and noise, so run-length
// coders meet every kind of packet and bytes of every value.
inline QImage patternImage(int width, int height, QImage::Format format)
{
    // A hash of the position in unsigned arithmetic, where wrapping is well defined, so results
    // repeat on every platform. The shifts carry high bits down, which matters because most
    // formats below use only the low ones.
    auto noise = [](int x, int y) {
        uint32_t h = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        return h ^ (h >> 12);
    };
    QImage image(width, height, format);
    if (format == QImage::Format_Indexed8) {
        // The table has to be there before setPixel() is called, which accepts only indices inside
        // it. Its colours are made opaque.
        QVector<QRgb> colors(256);
        for (int i = 0; i < 256; ++i)
            colors[i] = noise(i, 999) | 0xFF000000u;
        image.setColorTable(colors);
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The image is split into cells of 9 by 4 pixels, and every third cell along a row or
            // column holds one value throughout. In the top row x = 0 to 8 is a run, 9 to 26 is
            // noise and 27 to 35 is the next run.
            const bool run = (x / 9 + y / 4) % 3 == 0;
            const uint32_t value = run ? noise(x / 9, y / 4) : noise(x, y);
            // For these two formats setPixel() takes an index, so Mono uses one bit of the value
            // and Indexed8 its low byte. Grey bytes are stored directly, since setPixel() would
            // treat the value as a colour and convert it. Only ARGB32 keeps the varying alpha; the
            // remaining formats get an opaque colour.
            if (format == QImage::Format_Mono || format == QImage::Format_Indexed8)
                image.setPixel(x, y, format == QImage::Format_Mono ? value >> 7 & 1 : value & 0xFF);
            else if (format == QImage::Format_Grayscale8)
                image.scanLine(y)[x] = uchar(value);
            else
                image.setPixel(x, y, format == QImage::Format_ARGB32 ? value : value | 0xFF000000u);
        }
    }
    return image;
}

#endif // RASTERIMAGE_H
