// SPDX-License-Identifier: LGPL-2.1-or-later
#include "qvyimaginghandler.h"

#include "engineoperations.h"
#include "globalmemory.h"
#include "largepages.h"
#include "nativepath.h"
#include "saveconversion.h"
#include "savetable.h"

#include <QtCore/qbuffer.h>
#include <QtCore/qfile.h>
#include <QtGui/qimage.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The encoded file reaches a device in pieces this large.
constexpr qint64 WritePiece = qint64(16) << 20;

// A bitmap over the pixels of an image it does not own, disposed on every
// exit once the engine has accepted the pixels.
class WrappedBitmap
{
public:
    WrappedBitmap() = default;
    WrappedBitmap(const WrappedBitmap &) = delete;
    WrappedBitmap &operator=(const WrappedBitmap &) = delete;
    ~WrappedBitmap()
    {
        if (m_filled)
            DisposeBitmap(&m_record);
    }

    bool wrap(const QImage &image, uchar *pixels)
    {
        if (PrepareBitmap(&m_record, sizeof m_record, image.width(), image.height(),
                          image.depth()) != EngineSuccess) {
            return false;
        }
        m_filled = WrapPixelBuffer(&m_record, sizeof m_record, CallerMemory, image.width(),
                                   image.height(), image.depth(), BlueGreenRedOrder, nullptr,
                                   TopDownRows, pixels, int64_t(image.sizeInBytes()))
            == EngineSuccess;
        return m_filled;
    }

    EngineBitmap *record() { return &m_record; }

private:
    EngineBitmap m_record{};
    bool m_filled = false;
};

// The block EncodeToMemory hands back, released on every exit.
class EncodedBlock
{
public:
    explicit EncodedBlock(EngineMemoryHandle handle) : m_handle(handle) {}
    EncodedBlock(const EncodedBlock &) = delete;
    EncodedBlock &operator=(const EncodedBlock &) = delete;
    ~EncodedBlock()
    {
        if (m_locked)
            GlobalUnlock(m_handle);
        if (m_handle)
            GlobalFree(m_handle);
    }

    const char *lock()
    {
        const void *bytes = GlobalLock(m_handle);
        m_locked = bytes != nullptr;
        return static_cast<const char *>(bytes);
    }

private:
    EngineMemoryHandle m_handle;
    bool m_locked = false;
};

// The engine chose another row length than the image's: hand it every row,
// padded with zeros where its rows are longer.
void copyRowsInto(EngineBitmap *bitmap, const QImage &image)
{
    const size_t engineLine = bitmap->bytesPerLine;
    const size_t imageLine = size_t(image.bytesPerLine());
    std::vector<uchar> row(engineLine, 0);
    const int rows = qMin(bitmap->height, image.height());
    BeginRowAccess(bitmap);
    for (int i = 0; i < rows; ++i) {
        std::memcpy(row.data(), image.constScanLine(i), qMin(engineLine, imageLine));
        WriteBitmapRow(bitmap, row.data(), i, uint32_t(engineLine));
    }
    EndRowAccess(bitmap);
}

bool encodeToPath(QFile &file, EngineBitmap *bitmap, int32_t code)
{
    file.close();
    char16_t path[NativePathCapacity];
    if (!copyNativePath(file.fileName(), path))
        return false;
    return EncodeToFile(path, bitmap, code, bitmap->bitsPerPixel, 0, 0, nullptr, nullptr,
                        nullptr) == EngineSuccess;
}

// Where a failed write began, so that what it left can be taken back.
class WriteStart
{
public:
    explicit WriteStart(QIODevice &device) : m_device(device), m_position(device.pos()) {}

    void restore()
    {
        if (auto *file = qobject_cast<QFileDevice *>(&m_device)) {
            file->flush();
            if (file->size() > m_position)
                file->resize(m_position);
            file->seek(m_position);
        } else if (auto *buffer = qobject_cast<QBuffer *>(&m_device)) {
            if (buffer->size() > m_position) {
                buffer->buffer().truncate(int(m_position));
                buffer->seek(m_position);
            }
        }
    }

private:
    QIODevice &m_device;
    qint64 m_position;
};

// A buffer in memory grows once to take the whole file, on large pages
// faulted in on the workers, before the bytes are copied in.
void makeRoom(QIODevice &device, qint64 size)
{
    auto *buffer = qobject_cast<QBuffer *>(&device);
    if (!buffer || size < qint64(vyplatform::LargeBufferBytes))
        return;
    QByteArray &bytes = buffer->buffer();
    const qint64 start = buffer->pos();
    if (start > bytes.size() || size > std::numeric_limits<int>::max() - start || start + size <= bytes.size())
        return;
    const int kept = bytes.size();
    bytes.resize(int(start + size));
    vyplatform::adviseLargePages(bytes.data() + kept, size_t(bytes.size() - kept));
    vyplatform::touchPages(bytes.data() + kept, size_t(bytes.size() - kept));
}

bool writePieces(QIODevice &device, const char *bytes, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        const qint64 piece = std::min(WritePiece, size - done);
        if (device.write(bytes + done, piece) != piece)
            return false;
        done += piece;
    }
    return true;
}

bool encodeToDevice(QIODevice &device, EngineBitmap *bitmap, int32_t code)
{
    EngineSaveOptions options{};
    InitSaveOptions(&options, sizeof options);
    EngineMemoryHandle handle = nullptr;
    uint64_t size = 0;
    if (EncodeToMemory(&handle, bitmap, code, 0, 0, &size, &options) != EngineSuccess)
        return false;
    EncodedBlock block(handle);
    if (!handle || size == 0 || size > uint64_t(std::numeric_limits<qint64>::max()))
        return false;
    const char *bytes = block.lock();
    if (!bytes)
        return false;
    WriteStart start(device);
    makeRoom(device, qint64(size));
    if (writePieces(device, bytes, qint64(size)))
        return true;
    start.restore();
    return false;
}

// The engine writes a file by its path from the start, so only a file that
// holds nothing of the caller's yet may go that way: one not open, or open
// for writing, empty and at its start.
bool takesPathRoute(const QFile &file)
{
    if (file.fileName().isEmpty())
        return false;
    return !file.isOpen() || (file.isWritable() && file.pos() == 0 && file.size() == 0);
}

} // namespace

bool QVyImagingHandler::write(const QImage &image)
{
    const std::optional<int32_t> code = engineSaveCode(format());
    if (!code || !device())
        return false;

    // The engine only reads the pixels, so an image it takes as it is goes
    // to it without a copy; where its row length differs it holds rows of
    // its own, filled from the image below.
    const QImage copy = engineReadableImage(image);
    uchar *pixels = const_cast<uchar *>(copy.constBits());
    // Out of memory while converting.
    if (copy.isNull() != image.isNull())
        return false;

    WrappedBitmap bitmap;
    if (!bitmap.wrap(copy, pixels))
        return false;
    if (bitmap.record()->bytesPerLine != uint32_t(copy.bytesPerLine()))
        copyRowsInto(bitmap.record(), copy);

    const int32_t formatCode = engineSaveCodeForDepth(*code, copy.depth());
    QFile *file = qobject_cast<QFile *>(device());
    if (file && takesPathRoute(*file))
        return encodeToPath(*file, bitmap.record(), formatCode);
    if (!device()->isWritable())
        return false;
    return encodeToDevice(*device(), bitmap.record(), formatCode);
}
