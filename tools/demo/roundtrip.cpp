// SPDX-License-Identifier: LGPL-2.1-or-later
#include "roundtrip.h"

#include "imageplugin.h"
#include "outputfile.h"

#include <QtCore/qdir.h>
#include <QtCore/qfileinfo.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Saves an image through a plug-in, reads the saved file back and measures how far the pixels
// drifted. runRoundTrip encodes into memory, writes the bytes out, decodes that file again and
// hands both images to maxPixelDifference, which compares them channel by channel after overWhite
// has blended them onto white. The first step that fails ends the run with its reason in the
// result.
int overWhite(int channel, int alpha)
{
    // The added 127 rounds to the nearest value: channel 10 at alpha 100 sums to 40525, and (40525
    // + 127) / 255 gives 159 where plain division would give 158.
    return (channel * alpha + 255 * (255 - alpha) + 127) / 255;
}

} // namespace

int maxPixelDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    // One common format lets each scan line be read as an array of QRgb, with colours not
    // premultiplied by alpha.
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto *l = reinterpret_cast<const QRgb *>(left.constScanLine(y));
        const auto *r = reinterpret_cast<const QRgb *>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            // At alpha 0 the blend is 255 whatever the colour, so hidden colours under transparent
            // pixels do not count as a difference.
            const int la = qAlpha(l[x]);
            const int ra = qAlpha(r[x]);
            worst = std::max({worst,
                          std::abs(overWhite(qRed(l[x]), la) - overWhite(qRed(r[x]), ra)),
                          std::abs(overWhite(qGreen(l[x]), la) - overWhite(qGreen(r[x]), ra)),
                          std::abs(overWhite(qBlue(l[x]), la) - overWhite(qBlue(r[x]), ra))});
        }
    }
    return worst;
}

RoundTrip runRoundTrip(const ImagePlugin &plugin, const QString &sample, const QImage &original,
                       const QByteArray &format, const QString &outputFolder)
{
    RoundTrip trip;
    trip.sample = sample;
    trip.format = format;
    // The sample's own suffix is kept, so a.png and a.bmp saved as BMP become a.png.bmp and
    // a.bmp.bmp and do not collide.
    trip.output = QDir(outputFolder).filePath(QFileInfo(sample).fileName() + QLatin1Char('.')
                                              + QString::fromLatin1(format).toLower());
    QByteArray bytes;
    if (!plugin.encode(original, format, &bytes)) {
        trip.failure = QStringLiteral("the plug-in could not save it");
        return trip;
    }
    trip.bytes = bytes.size();
    QString error;
    if (!writeOutputFile(trip.output, bytes, true, &error)) {
        trip.failure = error;
        return trip;
    }
    if (!plugin.readFile(trip.output, &trip.readBack, &error)) {
        trip.failure = QStringLiteral("the plug-in could not read it back");
        return trip;
    }
    // The early returns above leave maxDifference at -1, which a size mismatch gives too, so
    // failure has to be looked at first.
    trip.maxDifference = maxPixelDifference(original, trip.readBack);
    return trip;
}
