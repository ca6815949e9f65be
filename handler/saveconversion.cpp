// SPDX-License-Identifier: LGPL-2.1-or-later
#include "saveconversion.h"

#include <QtCore/qvector.h>

namespace {

constexpr QRgb White = 0xFFFFFFFF;
constexpr QRgb Black = 0xFF000000;

QImage toTrueColour(const QImage &image)
{
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                         : QImage::Format_RGB32);
}

// The order of the two table entries decides the work. White first already has the wanted bits.
// Black first has 1 as white, so the bits are flipped and the table swapped with them, which
// leaves the picture unchanged. Two other colours, such as red and blue, go to true colour.
QImage monochrome(const QImage &image)
{
    const QVector<QRgb> table = image.colorTable();
    const QVector<QRgb> whiteBlack{White, Black};
    if (table == whiteBlack)
        return image.convertToFormat(QImage::Format_Mono);
    if (table == QVector<QRgb>{Black, White}) {
        QImage mono = image.convertToFormat(QImage::Format_Mono);
        mono.invertPixels();
        mono.setColorTable(whiteBlack);
        return mono;
    }
    return toTrueColour(image);
}

bool isIdentityGreyRamp(const QVector<QRgb> &table)
{
    // A shorter ramp is refused even if its entries match. qRgb gives full alpha, so a translucent
    // grey fails the test too.
    if (table.size() != 256)
        return false;
    for (int i = 0; i < table.size(); ++i) {
        if (table.at(i) != qRgb(i, i, i))
            return false;
    }
    return true;
}

// Indices that are their own grey levels need no lookup, only a new format.
QImage indexed(const QImage &image)
{
    if (!isIdentityGreyRamp(image.colorTable()))
        return toTrueColour(image);
    // The constructor only wraps the source's pixels; copy() gives the result rows of its own that
    // outlive the source.
    return QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                  QImage::Format_Grayscale8).copy();
}

} // namespace

QImage engineReadableImage(const QImage &image)
{
    switch (image.format()) {
    // A null image stays null, which write() tells apart from a failed conversion.
    case QImage::Format_Invalid:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_Grayscale8:
        return image;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return monochrome(image);
    case QImage::Format_Indexed8:
        return indexed(image);
    case QImage::Format_Grayscale16:
        return image.convertToFormat(QImage::Format_Grayscale8);
    default:
        return toTrueColour(image);
    }
}
