// SPDX-License-Identifier: LGPL-2.1-or-later
#include "qvyimagingcompanionhandler.h"

#include "engineoperations.h"
#include "nativepath.h"

#include <QtCore/qfile.h>
#include <QtCore/qvariant.h>

#include <algorithm>

namespace {

// Probes look at headers only; a stream is copied whole only when its first
// bytes are not enough.
constexpr qint64 HeaderBytes = 16 * 1024 * 1024;
// read() rasterises these, read by path, at most this large on a side.
constexpr int DrawingSideLimit = 1024;

bool isLimitedDrawing(uint32_t formatCode)
{
    switch (formatCode) {
    case WmfFormatCode:
    case EmfFormatCode:
    case PdfFormatCode:
    case PostScriptFormatCode:
    case EpsFormatCode:
    case DjvuFormatCode:
        return true;
    default:
        return false;
    }
}

// read() takes a file by its path when the engine can open that path.
bool hasEnginePath(const QIODevice *device)
{
    const QFile *file = qobject_cast<const QFile *>(device);
    if (!file)
        return false;
    const QString name = file->fileName();
    return !name.isEmpty() && !name.startsWith(QLatin1Char(':')) && !name.startsWith(QLatin1String("qrc:"));
}

QImageIOHandler::Transformations transformationOf(uint16_t orientation)
{
    switch (orientation) {
    case MirroredOrientation:
        return QImageIOHandler::TransformationMirror;
    case UpsideDownOrientation:
        return QImageIOHandler::TransformationRotate180;
    case FlippedOrientation:
        return QImageIOHandler::TransformationFlip;
    case TransposedOrientation:
        return QImageIOHandler::TransformationFlipAndRotate90;
    case TurnedRightOrientation:
        return QImageIOHandler::TransformationRotate90;
    case TransversedOrientation:
        return QImageIOHandler::TransformationMirrorAndRotate90;
    case TurnedLeftOrientation:
        return QImageIOHandler::TransformationRotate270;
    default:
        return QImageIOHandler::TransformationNone;
    }
}

struct EngineHeader
{
    bool probed = false;
    EngineFileInfo info;
    uint16_t orientation = UprightOrientation;

    EngineHeader()
    {
        std::fill_n(reinterpret_cast<uint8_t *>(&info), sizeof info, uint8_t(0));
        info.recordSize = sizeof info;
    }
};

EngineHeader probePath(const QFile &file)
{
    EngineHeader header;
    char16_t path[NativePathCapacity];
    if (!copyNativePath(file.fileName(), path))
        return header;
    header.probed = ProbeFile(path, &header.info, sizeof header.info, 0, nullptr) == EngineSuccess;
    uint16_t type = 3;
    uint32_t count = 1;
    if (header.probed)
        QueryTagInFile(path, OrientationTag, &type, &count, &header.orientation, nullptr);
    return header;
}

EngineHeader probeBytes(const QByteArray &bytes)
{
    EngineHeader header;
    if (bytes.isEmpty())
        return header;
    header.probed = ProbeMemory(bytes.constData(), bytes.size(), &header.info, sizeof header.info) == EngineSuccess;
    uint16_t type = 3;
    uint32_t count = 1;
    if (header.probed)
        QueryTagInMemory(bytes.constData(), OrientationTag, &type, &count, &header.orientation, bytes.size(), nullptr);
    return header;
}

EngineHeader probeStream(QIODevice &device)
{
    if (!device.isOpen() || !device.isReadable())
        return EngineHeader();
    EngineHeader header = probeBytes(device.peek(HeaderBytes));
    const qint64 left = device.isSequential() ? device.bytesAvailable() : device.size() - device.pos();
    if (!header.probed && left > HeaderBytes)
        header = probeBytes(device.peek(left));
    return header;
}

// The engine may decode smaller while the scaled read runs on this thread.
class ReducedDecode
{
public:
    explicit ReducedDecode(const QSize &size)
        : m_set(size.isValid() && !size.isEmpty())
    {
        if (m_set)
            SetReducedDecodeSize(size.width(), size.height());
    }
    ~ReducedDecode()
    {
        if (m_set)
            SetReducedDecodeSize(0, 0);
    }
    ReducedDecode(const ReducedDecode &) = delete;
    ReducedDecode &operator=(const ReducedDecode &) = delete;

private:
    bool m_set;
};

} // namespace

QVyImagingCompanionHandler::QVyImagingCompanionHandler() = default;

QVyImagingCompanionHandler::~QVyImagingCompanionHandler() = default;

const QVyImagingCompanionHandler::Header &QVyImagingCompanionHandler::header() const
{
    if (m_header.probed)
        return m_header;
    m_header.probed = true;
    QIODevice *source = device();
    if (!source)
        return m_header;
    m_header.byPath = hasEnginePath(source);
    const EngineHeader probed = m_header.byPath ? probePath(*qobject_cast<QFile *>(source)) : probeStream(*source);
    if (!probed.probed)
        return m_header;
    m_header.readable = true;
    m_header.formatCode = probed.info.formatCode;
    m_header.size = QSize(probed.info.pixelWidth, probed.info.pixelHeight);
    m_header.orientation = probed.orientation;
    return m_header;
}

bool QVyImagingCompanionHandler::canRead() const
{
    return m_decoded.has_value() || header().readable;
}

const QImage *QVyImagingCompanionHandler::decodedAhead() const
{
    if (m_decoded)
        return &*m_decoded;
    QIODevice *source = device();
    if (!source || !header().readable)
        return nullptr;
    const bool rewinds = !header().byPath && !source->isSequential();
    const qint64 start = source->pos();
    QImage image;
    const bool read = const_cast<QVyImagingCompanionHandler *>(this)->QVyImagingHandler::read(&image);
    if (rewinds)
        source->seek(start);
    if (!read)
        return nullptr;
    m_decoded = image;
    return &*m_decoded;
}

QSize QVyImagingCompanionHandler::imageSize() const
{
    const Header &probed = header();
    const bool limited = probed.byPath && isLimitedDrawing(probed.formatCode)
        && std::max(probed.size.width(), probed.size.height()) > DrawingSideLimit;
    if (m_decoded || limited) {
        const QImage *image = decodedAhead();
        return image ? image->size() : QSize();
    }
    return probed.readable ? probed.size : QSize();
}

QImage::Format QVyImagingCompanionHandler::imageFormat() const
{
    const QImage *image = decodedAhead();
    return image ? image->format() : QImage::Format_Invalid;
}

bool QVyImagingCompanionHandler::read(QImage *image)
{
    if (!image)
        return false;
    *image = QImage();
    QImage decoded;
    if (m_decoded) {
        decoded = *m_decoded;
        m_decoded.reset();
    } else {
        const ReducedDecode reduced(m_scaledSize);
        if (!QVyImagingHandler::read(&decoded))
            return false;
    }
    if (m_scaledSize.isValid() && !m_scaledSize.isEmpty() && decoded.size() != m_scaledSize)
        decoded = decoded.scaled(m_scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    *image = decoded;
    return true;
}

QVariant QVyImagingCompanionHandler::option(ImageOption option) const
{
    switch (option) {
    case Size: {
        const QSize size = imageSize();
        return size.isValid() ? QVariant(size) : QVariant();
    }
    case ImageFormat: {
        const QImage::Format format = imageFormat();
        return format != QImage::Format_Invalid ? QVariant(int(format)) : QVariant();
    }
    case ImageTransformation:
        return int(transformationOf(header().orientation));
    case ScaledSize:
        return m_scaledSize;
    default:
        return QVariant();
    }
}

void QVyImagingCompanionHandler::setOption(ImageOption option, const QVariant &value)
{
    if (option == ScaledSize)
        m_scaledSize = value.toSize();
}

bool QVyImagingCompanionHandler::supportsOption(ImageOption option) const
{
    return option == Size || option == ImageFormat || option == ImageTransformation || option == ScaledSize;
}
