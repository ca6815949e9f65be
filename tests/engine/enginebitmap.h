// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef ENGINEBITMAP_H
#define ENGINEBITMAP_H

#include "engineoperations.h"
#include "globalmemory.h"

#include <QtCore/qbytearray.h>
#include <QtGui/qimage.h>

#include <cstring>

// An engine bitmap a test holds: zeroed and sized like the plug-in's, and
// disposed exactly once when an operation filled it.
class OwnedBitmap
{
public:
    // The engine reads a record together with its size, so every byte is cleared first and
    // recordSize is filled in afterwards; the other order would wipe the size again.
    OwnedBitmap()
    {
        std::memset(&record, 0, sizeof record);
        record.recordSize = sizeof record;
    }
    ~OwnedBitmap() { release(); }
    OwnedBitmap(const OwnedBitmap &) = delete;
    OwnedBitmap &operator=(const OwnedBitmap &) = delete;

    // Passes the status of an engine call straight through, so the call can be wrapped in place,
    // and notes whether the record now owns something to dispose. Only EngineSuccess counts as
    // owning. Earlier contents are not disposed here, so an object that is reused needs release()
    // before the next operation writes to its record.
    EngineStatus take(EngineStatus status)
    {
        filled = status == EngineSuccess;
        return status;
    }
    void release()
    {
        if (filled)
            DisposeBitmap(&record);
        // Clearing the flag is what lets release() be called early and again by the destructor
        // without a second DisposeBitmap on the same record.
        filled = false;
    }

    EngineBitmap record;
    bool filled = false;
};

inline EngineFileInfo emptyFileInfo()
{
    EngineFileInfo info;
    std::memset(&info, 0, sizeof info);
    info.recordSize = sizeof info;
    return info;
}

inline EngineStatus decodeBytes(const QByteArray &bytes, OwnedBitmap &bitmap,
                                EngineFileInfo *info = nullptr)
{
    // Takes the file information when the caller passes no info, so DecodeMemory gets a sized
    // record in either case.
    EngineFileInfo ignored = emptyFileInfo();
    return bitmap.take(DecodeMemory(bytes.constData(), &bitmap.record, sizeof bitmap.record, 0,
                                    BlueGreenRedOrder, bytes.size(), nullptr, info ? info : &ignored));
}

// The bitmap's pixels as the engine's 32-bit conversion gives them.
inline QImage imageOf(EngineBitmap *bitmap)
{
    // Holds the 32-bit copy and disposes it on each way out of the function; the bitmap passed in
    // stays the caller's.
    OwnedBitmap converted;
    if (converted.take(ConvertBitmapDepth(bitmap, &converted.record, sizeof converted.record, 32,
                                          0x1000001, nullptr, nullptr, 0, nullptr, nullptr))
        != EngineSuccess)
        return QImage();
    EngineBitmap &record = converted.record;
    QImage image(record.width, record.height, QImage::Format_ARGB32);
    BeginRowAccess(&record);
    for (int y = 0; y < record.height; ++y) {
        if (ReadBitmapRow(&record, image.scanLine(y), y, uint32_t(image.bytesPerLine())) < 1)
            image = QImage();
    }
    EndRowAccess(&record);
    return image;
}

// The engine's view of a QImage's pixels, as the plug-in builds it for saving.
inline EngineStatus wrapImage(QImage &image, OwnedBitmap &bitmap)
{
    // The record is prepared before the pixels are attached. A failure here returns without
    // take(), so the bitmap is not marked as filled by it.
    const EngineStatus prepared = PrepareBitmap(&bitmap.record, sizeof bitmap.record, image.width(),
                                                image.height(), image.depth());
    if (prepared != EngineSuccess)
        return prepared;
    // bits() detaches a shared QImage, so the pointer handed over belongs to this image alone,
    // which is why the image is taken by non-const reference.
    return bitmap.take(WrapPixelBuffer(&bitmap.record, sizeof bitmap.record, CallerMemory, image.width(),
                                       image.height(), image.depth(), BlueGreenRedOrder, nullptr, TopDownRows,
                                       image.bits(), image.sizeInBytes()));
}

inline QByteArray encodeToBytes(EngineBitmap *bitmap, int32_t formatCode,
                                EngineStatus *status = nullptr)
{
    EngineMemoryHandle handle = nullptr;
    uint64_t size = 0;
    EngineSaveOptions options;
    InitSaveOptions(&options, sizeof options);
    const EngineStatus result = EncodeToMemory(&handle, bitmap, formatCode, 0, 0, &size, &options);
    // Set before the early return, so a caller that gets an empty array can still learn which
    // status caused it.
    if (status)
        *status = result;
    if (result != EngineSuccess || !handle)
        return QByteArray();
    // QByteArray copies the block here, which has to happen while it is locked and before
    // GlobalFree gives it back.
    const QByteArray bytes(static_cast<const char *>(GlobalLock(handle)), int(size));
    GlobalUnlock(handle);
    GlobalFree(handle);
    return bytes;
}

// The largest difference of one channel between two images of one size, or
// -1 when their sizes differ.
inline int largestDifference(const QImage &a, const QImage &b)
{
    // Two null images have equal sizes, so the null check is separate; they too give -1 rather
    // than a perfect match of 0.
    if (a.size() != b.size() || a.isNull())
        return -1;
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    for (int y = 0; y < left.height(); ++y) {
        const QRgb *l = reinterpret_cast<const QRgb *>(left.constScanLine(y));
        const QRgb *r = reinterpret_cast<const QRgb *>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            // Shifts 0, 8, 16 and 24 pick blue, green, red and alpha out of an ARGB32 pixel.
            // Alphas of 0xFF and 0x80, for example, differ by 127.
            for (int shift = 0; shift < 32; shift += 8)
                largest = qMax(largest, qAbs(int((l[x] >> shift) & 0xFF) - int((r[x] >> shift) & 0xFF)));
        }
    }
    return largest;
}

#endif // ENGINEBITMAP_H
