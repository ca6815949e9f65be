#include "qvyimaginghandler.h"

#include <QtCore/qbuffer.h>
#include <QtGui/qimage.h>

#include <cstddef>
#include <cstdint>

namespace {

// Past this, writing every format back costs seconds and finds nothing that
// a smaller image would not.
constexpr qint64 WriteBackPixels = qint64(1) << 22;

const char *const saveFormats[] = {
    "TIF", "TIFF", "PCX", "GIF", "TGA", "BMP", "JPEG", "WMF", "PNG", "RTF", "SVG", "JP2",
};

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

void writeImage(const QImage &image, const char *format)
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
    for (const char *format : saveFormats)
        writeImage(image, format);
    return 0;
}
