// SPDX-License-Identifier: LGPL-2.1-or-later
#include "format.h"
#include "qvyimaginghandler.h"

#include <QtCore/qbuffer.h>
#include <QtGui/qimage.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Past this, writing every format back costs seconds and finds nothing that
// a smaller image would not.
constexpr qint64 WriteBackPixels = qint64(1) << 22;

// Every name of the engine's formats that can encode, upper case.
const std::vector<QByteArray> &saveFormats()
{
    static const std::vector<QByteArray> names = [] {
        std::vector<QByteArray> all;
        for (const vyengine::Format *format : vyengine::formats()) {
            if (!format->encode)
                continue;
            const QString extensions = QString::fromUtf16(format->extensions);
            for (const QString &extension : extensions.split(QLatin1Char(',')))
                all.push_back(extension.toUpper().toLatin1());
        }
        return all;
    }();
    return names;
}

bool readImage(const QByteArray &bytes, QImage &image)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QVyImagingHandler handler;
    handler.setDevice(&buffer);
    return handler.read(&image);
}

void writeImage(const QImage &image, const QByteArray &format)
{
    QBuffer buffer;
    if (!buffer.open(QIODevice::WriteOnly))
        return;
    QVyImagingHandler handler;
    handler.setDevice(&buffer);
    handler.setFormat(format);
    handler.write(image);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                     int(size));
    QImage image;
    if (!readImage(bytes, image) || qint64(image.width()) * image.height() > WriteBackPixels)
        return 0;
    for (const QByteArray &format : saveFormats())
        writeImage(image, format);
    return 0;
}
