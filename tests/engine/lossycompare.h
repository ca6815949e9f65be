// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef LOSSYCOMPARE_H
#define LOSSYCOMPARE_H

#include <QImage>

#include <cmath>

// What the tests of lossy photo formats share: a photo-like image and the
// measures lossy coding is judged by.

inline QImage photoLike(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int r = 128 + int(100 * std::sin(x * 0.05) * std::cos(y * 0.03));
            image.setPixel(x, y, qRgba(r, x * 255 / width, y * 255 / height, 255 - (x + y) * 255 / (width + height)));
        }
    }
    return image.convertToFormat(format);
}

// The mean difference of the colour channels where the pixel is not fully
// transparent, as lossy coding is judged over the picture.
inline double meanColourDifference(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size())
        return 256;
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32);
    qint64 total = 0, samples = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (qAlpha(p) == 0 && qAlpha(q) == 0)
                continue;
            total += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
            samples += 3;
        }
    }
    return samples ? double(total) / samples : 0;
}

inline int alphaDifference(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size())
        return 256;
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            worst = qMax(worst, qAbs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))));
    return worst;
}

#endif // LOSSYCOMPARE_H
