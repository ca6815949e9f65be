// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FAKEENGINE_H
#define FAKEENGINE_H

#include "enginerecords.h"
#include "engineoperations.h"

#include <QtCore/qbytearray.h>
#include <QtCore/qmap.h>
#include <QtCore/qset.h>
#include <QtCore/qstring.h>
#include <QtCore/qstringlist.h>
#include <QtCore/qvector.h>

#include <functional>
#include <optional>
#include <vector>

// A scriptable engine linked into the unit tests in place of the real one.
// Tests set what each operation answers; the ledger records every breach of
// the bitmap rules (leak, double dispose, row copy outside access, access
// left open at dispose, memory blocks not freed).
namespace fake {

enum class Op {
    ListFileFormats, DisposeFormatList, InitLoadOptions, InitSaveOptions,
    SetVectorLoadResolution, ProbeFile, DecodeFile, DecodeMemory, QueryTagInFile,
    QueryTagInMemory, ConvertBitmapDepth, ExtractAlphaBitmap, PrepareBitmap,
    WrapPixelBuffer, BeginRowAccess, EndRowAccess, ReadBitmapRow, WriteBitmapRow,
    EncodeToFile, EncodeToMemory, DisposeBitmap, GlobalLock, GlobalUnlock, GlobalFree,
};

// A bitmap a decode, conversion or extraction hands out. rows holds
// height * bytesPerLine bytes.
struct BitmapSpec
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    uint32_t bytesPerLine = 0;
    uint32_t colorOrder = 1;
    int32_t colorCount = 0;
    QByteArray palette;           // 4 bytes an entry: blue, green, red, unused
    QByteArray rows;

    static BitmapSpec filled(int32_t width, int32_t height, int32_t bitsPerPixel,
                             uint32_t bytesPerLine, char fill = 0);
};

struct FileInfoSpec
{
    uint32_t formatCode = TiffFormatCode;
    int32_t pixelWidth = 0;
    int32_t pixelHeight = 0;
    int64_t encodedLength = 0;
    int32_t dpiX = 0;
    int32_t dpiY = 0;
};

// What the engine saw when asked to encode.
struct EncodeCall
{
    QString path;                 // empty on the memory route
    int32_t formatCode = 0;
    int32_t bitsPerPixel = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t bytesPerLine = 0;
    QByteArray rows;              // the bitmap's rows as the engine would read them
};

struct WrapCall
{
    int32_t memoryKind = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t colorOrder = 0;
    const void *palette = nullptr;
    int32_t viewPerspective = 0;
    void *pixels = nullptr;
    int64_t byteCount = 0;
};

struct State
{
    // Status per operation; unset operations succeed (1). Row copies answer
    // their byte count unless set here.
    QMap<Op, int64_t> status;
    QVector<Op> calls;

    // Format list: one entry per element, nullopt for a null extension list.
    std::vector<std::optional<std::u16string>> formatList;
    QVector<uint32_t> disposedListCounts;
    QVector<uint32_t> disposedListEntrySizes;
    bool formatListUnchanged = true;  // checked at DisposeFormatList

    FileInfoSpec fileInfo;
    std::optional<uint32_t> decodedFormatCode; // formatCode after the decode, if it differs
    BitmapSpec decoded;
    BitmapSpec converted;
    BitmapSpec alpha;
    uint32_t loadOptionBitsDefault = 0xFFFFFFFF;

    std::optional<int16_t> tagValue;   // written by the tag queries when set
    int32_t tagResult = 1;             // what the tag queries return

    int failReadRow = -1;              // row of the main bitmap whose read fails
    int failAlphaRow = -1;             // row of the alpha bitmap whose read fails
    int throwAtRow = -1;               // row whose read throws std::bad_alloc
    int32_t rowReaders = 1;            // what QueryRowReaders answers for a live bitmap

    // Recorded arguments.
    QStringList probedPaths;
    QStringList decodedPaths;
    QStringList tagPaths;
    QVector<QPair<int32_t, int32_t>> vectorResolutions;
    QPair<int32_t, int32_t> vectorResolution{0, 0};
    std::optional<uint32_t> vectorSettingAtDecode;
    std::optional<uint32_t> loadOptionBitsAtDecode;
    QPair<int32_t, int32_t> vectorResolutionAtDecode{0, 0};
    QVector<QPair<QString, QPair<int32_t, int32_t>>> decodeResolutions; // path (empty from memory)
    int64_t decodedMemorySize = -1;
    QByteArray decodedMemory;
    int64_t tagMemorySize = -1;
    int32_t convertBitsPerPixel = 0;
    uint32_t convertFlags = 0;
    QVector<int32_t> readRows;
    QSet<Qt::HANDLE> readThreads;      // threads that read rows of the main bitmap
    QVector<uint32_t> readByteCounts;

    // Saving.
    uint32_t wrapBytesPerLine = 0;     // 0: the image's own row length
    std::optional<WrapCall> wrap;
    QVector<int32_t> writtenRows;
    QVector<uint32_t> writtenByteCounts;
    std::optional<EncodeCall> encoded;
    QByteArray encodeOutput = QByteArrayLiteral("encoded");
    bool encodeNullHandle = false;
    std::optional<uint64_t> encodeReportedSize;
    bool saveOptionsInitialised = false;

    // Reads run on several threads: every operation reading uses is atomic,
    // and this runs on the calling thread after SetVectorLoadResolution,
    // DecodeFile and DecodeMemory, outside the lock, so a test can start
    // another read right there.
    std::function<void(Op)> afterCall;

    // Ledger.
    QStringList breaches;
    int liveBitmaps = 0;
    int filledBitmaps = 0;
    int disposedBitmaps = 0;
    int liveBlocks = 0;
};

State &state();
void reset();

// Breaches so far, plus leaks of bitmaps and memory blocks still live.
QStringList ledgerBreaches();

} // namespace fake

// Fails the running test when the ledger shows any breach.
#define VERIFY_LEDGER()                                                         \
    do {                                                                        \
        const QStringList breaches = fake::ledgerBreaches();                   \
        QVERIFY2(breaches.isEmpty(), qPrintable(breaches.join(QLatin1String("; ")))); \
    } while (false)

#endif // FAKEENGINE_H
