// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYDEMO_ROUNDTRIP_H
#define VYDEMO_ROUNDTRIP_H

#include <QtCore/qstring.h>
#include <QtGui/qimage.h>

class ImagePlugin;

// One sample saved in one format through the plug-in and read back from
// the file it was saved to.
struct RoundTrip
{
    QString sample;
    QByteArray format;
    QString output;
    qint64 bytes = 0;
    QString failure;          // empty when the file was written and read back
    QImage readBack;
    int maxDifference = -1;   // -1 when the sizes differ
};

RoundTrip runRoundTrip(const ImagePlugin &plugin, const QString &sample, const QImage &original,
                       const QByteArray &format, const QString &outputFolder);

// The largest difference of one colour channel between two images of one
// size, both laid over white so that alpha counts as what a viewer shows.
int maxPixelDifference(const QImage &a, const QImage &b);

#endif // VYDEMO_ROUNDTRIP_H
