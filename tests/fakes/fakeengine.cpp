// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fakeengine.h"

#include "globalmemory.h"

#include <QtCore/qfile.h>
#include <QtCore/qthread.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace fake {

namespace {

// Answers the engine's C calls from scripted values: a typical operation notes itself and its
// arguments in theState, checks the record it was given, and returns the status a test has set. A
// filled record carries a mark and an id in its reserved bytes, and the id leads to an entry in
// theLedger with the rows and the live and row-access flags. Decoding, conversion and extraction
// add entries, row access and row copies work on them, and DisposeBitmap marks them dead. Saving
// runs through PrepareBitmap, WrapPixelBuffer and an encode. Operations used while reading hold
// callLock; the saving, format list and global memory ones do not, so they need one thread at a
// time.
constexpr uint32_t Magic = 0x4B414B46; // marks a record the fake has filled

// How the record came to be filled. Prepared is the odd one: such a record has a size and depth
// but no pixels yet, so it can be wrapped but not read, encoded or disposed.
enum class Kind { Decoded, Converted, Alpha, Prepared, Wrapped };

struct Bitmap
{
    Kind kind = Kind::Decoded;
    BitmapSpec shape;
    // Turned off by DisposeBitmap while the entry itself stays, which is how a second dispose can
    // be told from a record that was never filled.
    bool live = true;
    bool accessOpen = false;
    void *pixels = nullptr;         // wrapped caller memory
    int64_t byteCount = 0;
    QByteArray ownRows;             // wrapped bitmaps whose rows differ in length
};

// The address of a Block doubles as the memory handle given to the caller, so it has to stay put
// until GlobalFree erases it.
struct Block
{
    QByteArray bytes;
    int locks = 0;
};

// Owns what the engine has handed out. Entries sit in a std::map, whose nodes do not move on
// insertion, so pointers into an entry stay good while other bitmaps are added.
struct Ledger
{
    std::map<uint32_t, Bitmap> bitmaps;
    // Starts at 1 because idOf uses 0 for a record without the mark.
    uint32_t nextId = 1;
    std::vector<std::unique_ptr<EngineFormatEntry[]>> lists;
    // Parallel to listStrings: the same index holds the text as it was handed out, to compare with
    // what the caller left behind. Null extension lists add to neither.
    std::vector<std::u16string> listCopies;
    std::vector<std::unique_ptr<char16_t[]>> listStrings;
    std::map<Block *, std::unique_ptr<Block>> blocks;
};

State theState;
Ledger theLedger;
// Not recursive: the helpers below take no lock themselves, and code holding it must not call
// another operation that locks it.
std::mutex callLock;

using Serialised = std::lock_guard<std::mutex>;

// Runs the test's hook on the calling thread. Call it only after callLock is released, since a
// hook that starts another read would otherwise wait for a lock its own thread holds.
void notifyAfter(Op op)
{
    if (theState.afterCall)
        theState.afterCall(op);
}

void breach(const QString &what)
{
    theState.breaches.append(what);
}

// Logs the call even when the scripted status is a failure, so calls also shows failed attempts.
int64_t statusOf(Op op, int64_t fallback = 1)
{
    theState.calls.append(op);
    return theState.status.value(op, fallback);
}

// The id travels inside the record, so a bytewise copy of a record still names the same bitmap.
// memcpy avoids assuming that the reserved bytes are aligned for a 32-bit read.
uint32_t idOf(const EngineBitmap *bitmap)
{
    uint32_t magic = 0;
    uint32_t id = 0;
    std::memcpy(&magic, bitmap->reserved0, 4);
    std::memcpy(&id, bitmap->reserved0 + 4, 4);
    return magic == Magic ? id : 0;
}

// Gate for the operations that need pixels. A null, unmarked, disposed or merely prepared record
// is noted as a breach and gives null, and the caller then has to leave the bitmap alone.
Bitmap *liveBitmap(const EngineBitmap *bitmap, const char *operation)
{
    if (!bitmap) {
        breach(QStringLiteral("%1 on a null record").arg(QLatin1String(operation)));
        return nullptr;
    }
    auto it = theLedger.bitmaps.find(idOf(bitmap));
    if (it == theLedger.bitmaps.end() || !it->second.live || it->second.kind == Kind::Prepared) {
        breach(QStringLiteral("%1 on a bitmap that holds nothing").arg(QLatin1String(operation)));
        return nullptr;
    }
    return &it->second;
}

// Holds only when the whole record was cleared and then given its size. Padding bytes count too,
// so setting the members one by one may not be enough.
bool isZeroedWithSize(const EngineBitmap *bitmap)
{
    if (bitmap->recordSize != sizeof(EngineBitmap))
        return false;
    const auto *bytes = reinterpret_cast<const uint8_t *>(bitmap);
    for (size_t i = sizeof bitmap->recordSize; i < sizeof(EngineBitmap); ++i) {
        if (bytes[i])
            return false;
    }
    return true;
}

// Registers a new bitmap under a fresh id and overwrites the whole record, so checks on the
// record's earlier contents have to come first. A record filled twice gets two entries; the first
// is no longer reachable through it.
void fill(EngineBitmap *record, Kind kind, const BitmapSpec &shape)
{
    const uint32_t id = theLedger.nextId++;
    Bitmap bitmap;
    bitmap.kind = kind;
    bitmap.shape = shape;
    theLedger.bitmaps[id] = bitmap;
    Bitmap &stored = theLedger.bitmaps[id];

    std::memset(record, 0, sizeof *record);
    record->recordSize = sizeof(EngineBitmap);
    std::memcpy(record->reserved0, &Magic, 4);
    std::memcpy(record->reserved0 + 4, &id, 4);
    record->width = shape.width;
    record->height = shape.height;
    record->bitsPerPixel = shape.bitsPerPixel;
    record->bytesPerLine = shape.bytesPerLine;
    record->colorCount = shape.colorCount;
    // Points into the ledger's own copy, not into shape, which may be a local of the caller. The
    // non-const data() detaches that copy from the test's spec, and the pointer holds until reset.
    record->palette = shape.palette.isEmpty()
        ? nullptr : reinterpret_cast<uint8_t *>(stored.shape.palette.data());
    record->colorOrder = shape.colorOrder;
    if (kind != Kind::Prepared) {
        ++theState.liveBitmaps;
        ++theState.filledBitmaps;
    } else {
        // A prepared record owns no pixels, so it stays out of the counters and is not reported as
        // a leak if it is dropped.
        stored.live = false;
    }
}

// Leaves recordSize and vectorSetting as the caller set them. With afterDecode, decodedFormatCode
// takes precedence when set, so a test can let the probe report one format and the decode another.
void fillInfo(EngineFileInfo *info, bool afterDecode)
{
    info->formatCode = afterDecode && theState.decodedFormatCode
        ? *theState.decodedFormatCode : theState.fileInfo.formatCode;
    info->pixelWidth = theState.fileInfo.pixelWidth;
    info->pixelHeight = theState.fileInfo.pixelHeight;
    info->encodedLength = theState.fileInfo.encodedLength;
    info->dpiX = theState.fileInfo.dpiX;
    info->dpiY = theState.fileInfo.dpiY;
}

bool checkInfo(const EngineFileInfo *info, uint32_t size, const char *operation)
{
    if (!info || size != sizeof(EngineFileInfo) || info->recordSize != sizeof(EngineFileInfo)) {
        breach(QStringLiteral("%1 without a sized file info").arg(QLatin1String(operation)));
        return false;
    }
    return true;
}

QString fromPath(const char16_t *path)
{
    return path ? QString::fromUtf16(path) : QString();
}

// The vector resolution is one setting shared by all reads. Storing it beside the path shows which
// value was in force for that decode, even if another thread changed it just before.
void noteDecode(const QString &path, EngineLoadOptions *options, EngineFileInfo *info)
{
    theState.vectorSettingAtDecode = info ? std::optional<uint32_t>(info->vectorSetting) : std::nullopt;
    theState.loadOptionBitsAtDecode = options ? std::optional<uint32_t>(options->optionBits) : std::nullopt;
    theState.vectorResolutionAtDecode = theState.vectorResolution;
    theState.decodeResolutions.append(qMakePair(path, theState.vectorResolution));
}

// Common end of both decodes. The record is checked before fill overwrites it; the file info is
// filled even on a failing status, while the bitmap is filled only on success, so a failed decode
// leaves nothing to dispose.
EngineStatus finishDecode(EngineBitmap *bitmap, uint32_t size, EngineFileInfo *info, int64_t status)
{
    if (size != sizeof(EngineBitmap) || !isZeroedWithSize(bitmap))
        breach(QStringLiteral("decode into a record that is not zeroed and sized"));
    if (info)
        fillInfo(info, true);
    if (status == EngineSuccess)
        fill(bitmap, Kind::Decoded, theState.decoded);
    return EngineStatus(status);
}

// Looks for rows in order of precedence: the bitmap's own copy, then wrapped caller memory, then
// the rows of the spec. The result does not refer to the caller's memory, so it can outlive it.
QByteArray rowsOf(const Bitmap &bitmap)
{
    const qsizetype length = qsizetype(bitmap.shape.bytesPerLine) * bitmap.shape.height;
    if (!bitmap.ownRows.isEmpty())
        return bitmap.ownRows;
    if (!bitmap.pixels)
        return bitmap.shape.rows;
    // For 2 rows of 12 bytes the length is 24; a byteCount of 20 is a breach and gives no rows,
    // instead of reading past the caller's memory.
    if (bitmap.byteCount < length) {
        breach(QStringLiteral("wrapped rows longer than the pixel memory"));
        return QByteArray();
    }
    return QByteArray(static_cast<const char *>(bitmap.pixels), length);
}

// Takes a snapshot of the bitmap at the time of the encode; a later encode replaces it.
void noteEncode(const QString &path, const Bitmap &bitmap, int32_t code, int32_t bitsPerPixel)
{
    EncodeCall call;
    call.path = path;
    call.formatCode = code;
    call.bitsPerPixel = bitsPerPixel;
    call.width = bitmap.shape.width;
    call.height = bitmap.shape.height;
    call.bytesPerLine = bitmap.shape.bytesPerLine;
    call.rows = rowsOf(bitmap);
    theState.encoded = call;
}

} // namespace

BitmapSpec BitmapSpec::filled(int32_t width, int32_t height, int32_t bitsPerPixel,
                              uint32_t bytesPerLine, char fillByte)
{
    BitmapSpec shape;
    shape.width = width;
    shape.height = height;
    shape.bitsPerPixel = bitsPerPixel;
    shape.bytesPerLine = bytesPerLine;
    // A negative height gives no rows rather than a negative size. 3 rows of 40 bytes give 120
    // bytes, all of them fillByte.
    shape.rows = QByteArray(qsizetype(bytesPerLine) * qMax(height, 0), fillByte);
    return shape;
}

// Hands out the shared state without taking callLock, so script it before starting threads and
// read it once they are done.
State &state()
{
    return theState;
}

// Drops scripts, records and the afterCall hook, and frees the memory behind palettes, format
// lists and blocks, so no pointer from before may be used. nextId runs on: a record left over from
// an earlier test finds no entry instead of matching a new bitmap.
void reset()
{
    theState = State();
    theLedger.bitmaps.clear();
    theLedger.lists.clear();
    theLedger.listCopies.clear();
    theLedger.listStrings.clear();
    theLedger.blocks.clear();
}

// Works out leaks afresh at each call and leaves theState.breaches as it is, so asking twice does
// not double them. Ask after the code under test has let go of its bitmaps, or live ones count as
// leaks.
QStringList ledgerBreaches()
{
    QStringList all = theState.breaches;
    for (const auto &entry : theLedger.bitmaps) {
        if (entry.second.live)
            all.append(QStringLiteral("bitmap %1 never disposed").arg(entry.first));
    }
    if (!theLedger.blocks.empty())
        all.append(QStringLiteral("%1 memory block(s) never freed").arg(theLedger.blocks.size()));
    if (!theLedger.lists.empty())
        all.append(QStringLiteral("format list never handed back"));
    return all;
}

} // namespace fake

using namespace fake;

extern "C" {

EngineStatus ListFileFormats(EngineFormatEntry **entries, uint32_t *count)
{
    const int64_t status = statusOf(Op::ListFileFormats);
    if (status != EngineSuccess)
        return EngineStatus(status);
    const size_t n = theState.formatList.size();
    // Zeroed, and at least one entry long, so an empty list still has an entry behind its pointer.
    std::unique_ptr<EngineFormatEntry[]> list(new EngineFormatEntry[n ? n : 1]());
    for (size_t i = 0; i < n; ++i) {
        const char16_t *text = nullptr;
        if (theState.formatList[i]) {
            const std::u16string &source = *theState.formatList[i];
            std::unique_ptr<char16_t[]> copy(new char16_t[source.size() + 1]);
            std::memcpy(copy.get(), source.c_str(), (source.size() + 1) * sizeof(char16_t));
            text = copy.get();
            theLedger.listStrings.push_back(std::move(copy));
            theLedger.listCopies.push_back(source);
        }
        // Byte 28 is not a multiple of 8, so the pointer may be unaligned and is copied in
        // bytewise. A null extension list stores a null pointer.
        std::memcpy(reinterpret_cast<uint8_t *>(&list[i]) + 28, &text, sizeof text);
    }
    *entries = list.get();
    *count = uint32_t(n);
    // Moving the unique_ptr does not move the array, so the address already given to the caller
    // stays valid.
    theLedger.lists.push_back(std::move(list));
    return EngineSuccess;
}

// Compares the texts before looking for the list, so writing into them is noticed even if the
// pointer is wrong. A list disposed twice is no longer found the second time and ends as a breach.
EngineStatus DisposeFormatList(EngineFormatEntry *entries, uint32_t count, uint32_t entrySize)
{
    theState.calls.append(Op::DisposeFormatList);
    theState.disposedListCounts.append(count);
    theState.disposedListEntrySizes.append(entrySize);
    for (size_t i = 0; i < theLedger.listStrings.size(); ++i) {
        // A caller that splits "tif;png" in place by writing a null over the semicolon leaves
        // "tif", which no longer equals the copy.
        if (theLedger.listCopies[i] != theLedger.listStrings[i].get())
            theState.formatListUnchanged = false;
    }
    for (auto it = theLedger.lists.begin(); it != theLedger.lists.end(); ++it) {
        if (it->get() == entries) {
            theLedger.lists.erase(it);
            return EngineSuccess;
        }
    }
    breach(QStringLiteral("DisposeFormatList of a list the engine did not hand out"));
    return 0;
}

EngineStatus InitLoadOptions(EngineLoadOptions *options, uint32_t size)
{
    const Serialised serialised(callLock);
    const int64_t status = statusOf(Op::InitLoadOptions);
    if (size != sizeof(EngineLoadOptions))
        breach(QStringLiteral("InitLoadOptions with size %1").arg(size));
    // Covers the record with a non-zero pattern, so a caller counting on untouched fields being
    // zero gets odd values. For loading, only optionBits then receives a scripted value; this
    // happens on a failing status too.
    std::memset(options, 0x5A, sizeof *options);
    options->optionBits = theState.loadOptionBitsDefault;
    return EngineStatus(status);
}

EngineStatus InitSaveOptions(EngineSaveOptions *options, uint32_t size)
{
    const int64_t status = statusOf(Op::InitSaveOptions);
    if (size != sizeof(EngineSaveOptions))
        breach(QStringLiteral("InitSaveOptions with size %1").arg(size));
    std::memset(options, 0x5A, sizeof *options);
    // Stays set until reset, so one initialisation satisfies the check in EncodeToMemory for later
    // encodes as well.
    theState.saveOptionsInitialised = true;
    return EngineStatus(status);
}

EngineStatus SetVectorLoadResolution(int32_t x, int32_t y)
{
    int64_t status = 0;
    {
        // The inner block ends the lock before notifyAfter runs; the status is carried out of it,
        // since the hook may start calls that change the state.
        const Serialised serialised(callLock);
        status = statusOf(Op::SetVectorLoadResolution);
        theState.vectorResolutions.append(qMakePair(x, y));
        theState.vectorResolution = qMakePair(x, y);
    }
    notifyAfter(Op::SetVectorLoadResolution);
    return EngineStatus(status);
}

EngineStatus ProbeFile(const char16_t *path, EngineFileInfo *info, uint32_t infoSize,
                       uint32_t, void *)
{
    const Serialised serialised(callLock);
    const int64_t status = statusOf(Op::ProbeFile);
    theState.probedPaths.append(fromPath(path));
    if (checkInfo(info, infoSize, "ProbeFile"))
        fillInfo(info, false);
    return EngineStatus(status);
}

EngineStatus DecodeFile(const char16_t *path, EngineBitmap *bitmap, uint32_t bitmapSize,
                        int32_t, int32_t, uint32_t, void *, void *,
                        EngineLoadOptions *options, EngineFileInfo *info)
{
    EngineStatus result = 0;
    {
        const Serialised serialised(callLock);
        const int64_t status = statusOf(Op::DecodeFile);
        theState.decodedPaths.append(fromPath(path));
        noteDecode(fromPath(path), options, info);
        // Only notes a breach: the decode goes on, and the size passed is right by construction,
        // so what can fail here is a null info or a wrong recordSize.
        checkInfo(info, sizeof(EngineFileInfo), "DecodeFile");
        result = finishDecode(bitmap, bitmapSize, info, status);
    }
    notifyAfter(Op::DecodeFile);
    return result;
}

EngineStatus DecodeMemory(const void *data, EngineBitmap *bitmap, uint32_t bitmapSize,
                          int32_t, int32_t, int64_t dataSize,
                          EngineLoadOptions *options, EngineFileInfo *info)
{
    EngineStatus result = 0;
    {
        const Serialised serialised(callLock);
        const int64_t status = statusOf(Op::DecodeMemory);
        theState.decodedMemorySize = dataSize;
        // Copies the encoded bytes, so a test can compare them after the caller has freed its
        // buffer.
        theState.decodedMemory = QByteArray(static_cast<const char *>(data), qsizetype(dataSize));
        noteDecode(QString(), options, info);
        checkInfo(info, sizeof(EngineFileInfo), "DecodeMemory");
        result = finishDecode(bitmap, bitmapSize, info, status);
    }
    notifyAfter(Op::DecodeMemory);
    return result;
}

// Called with callLock held. Writes two bytes to value only when tagValue is set; the returned
// tagResult is scripted separately, so a test can combine a success code with an untouched value.
static int32_t answerTag(uint16_t tag, uint16_t *type, uint32_t *count, void *value)
{
    if (tag != PhotometricTag || !type || *type != 3 || !count || *count != 1)
        breach(QStringLiteral("tag query for other than one SHORT of tag 262"));
    if (theState.tagValue)
        std::memcpy(value, &*theState.tagValue, sizeof(int16_t));
    return theState.tagResult;
}

int32_t QueryTagInFile(const char16_t *path, uint16_t tag, uint16_t *type, uint32_t *count,
                       void *value, void *)
{
    const Serialised serialised(callLock);
    theState.calls.append(Op::QueryTagInFile);
    theState.tagPaths.append(fromPath(path));
    return answerTag(tag, type, count, value);
}

int32_t QueryTagInMemory(const void *, uint16_t tag, uint16_t *type, uint32_t *count,
                         void *value, int64_t dataSize, void *)
{
    const Serialised serialised(callLock);
    theState.calls.append(Op::QueryTagInMemory);
    theState.tagMemorySize = dataSize;
    return answerTag(tag, type, count, value);
}

EngineStatus ConvertBitmapDepth(EngineBitmap *source, EngineBitmap *target, uint32_t bitmapSize,
                                int32_t bitsPerPixel, uint32_t flags, const void *, void *,
                                int32_t, void *, void *)
{
    const Serialised serialised(callLock);
    const int64_t status = statusOf(Op::ConvertBitmapDepth);
    theState.convertBitsPerPixel = bitsPerPixel;
    theState.convertFlags = flags;
    Bitmap *from = liveBitmap(source, "ConvertBitmapDepth");
    if (bitmapSize != sizeof(EngineBitmap) || !isZeroedWithSize(target))
        breach(QStringLiteral("conversion into a record that is not zeroed and sized"));
    // Leaves the target unfilled on a failing status or an unusable source, so there is no second
    // bitmap to dispose.
    if (status != EngineSuccess || !from)
        return EngineStatus(status);
    // Like an engine holding the rows in a way it cannot convert as read.
    if (flags & RowsAsReadFlag)
        return 3;
    BitmapSpec shape = theState.converted;
    // A depth of 0 means the test scripted no conversion result. The default keeps the source's
    // size at 4 bytes a pixel: a width of 10 gives rows of 40 bytes.
    if (shape.bitsPerPixel == 0) {
        shape = BitmapSpec::filled(from->shape.width, from->shape.height, 32,
                                  uint32_t(from->shape.width) * 4, char(0x7F));
    }
    fill(target, Kind::Converted, shape);
    return EngineSuccess;
}

EngineStatus ExtractAlphaBitmap(EngineBitmap *bitmap, EngineBitmap *alpha, uint32_t bitmapSize)
{
    const Serialised serialised(callLock);
    const int64_t status = statusOf(Op::ExtractAlphaBitmap);
    Bitmap *from = liveBitmap(bitmap, "ExtractAlphaBitmap");
    if (bitmapSize != sizeof(EngineBitmap))
        breach(QStringLiteral("ExtractAlphaBitmap with size %1").arg(bitmapSize));
    if (status != EngineSuccess || !from)
        return EngineStatus(status);
    BitmapSpec shape = theState.alpha;
    // Same convention as for conversion, with one byte a pixel and no row padding: a width of 10
    // gives rows of 10 bytes, all 0x80.
    if (shape.bitsPerPixel == 0) {
        shape = BitmapSpec::filled(from->shape.width, from->shape.height, 8,
                                  uint32_t(from->shape.width), char(0x80));
    }
    fill(alpha, Kind::Alpha, shape);
    return EngineSuccess;
}

EngineStatus PrepareBitmap(EngineBitmap *bitmap, uint32_t bitmapSize, int32_t width,
                           int32_t height, int32_t bitsPerPixel)
{
    const int64_t status = statusOf(Op::PrepareBitmap);
    if (bitmapSize != sizeof(EngineBitmap))
        breach(QStringLiteral("PrepareBitmap with size %1").arg(bitmapSize));
    // With 0 bytes a line the spec has no rows whatever the height; pixels come with
    // WrapPixelBuffer.
    if (status == EngineSuccess)
        fill(bitmap, Kind::Prepared, BitmapSpec::filled(width, height, bitsPerPixel, 0));
    return EngineStatus(status);
}

EngineStatus WrapPixelBuffer(EngineBitmap *bitmap, uint32_t bitmapSize, int32_t memoryKind,
                             int32_t width, int32_t height, int32_t bitsPerPixel,
                             int32_t colorOrder, const void *palette, int32_t viewPerspective,
                             void *pixels, int64_t byteCount)
{
    const int64_t status = statusOf(Op::WrapPixelBuffer);
    theState.wrap = WrapCall{memoryKind, width, height, bitsPerPixel, colorOrder, palette,
                             viewPerspective, pixels, byteCount};
    if (bitmapSize != sizeof(EngineBitmap))
        breach(QStringLiteral("WrapPixelBuffer with size %1").arg(bitmapSize));
    // Has to run before fill, which gives the record a new id and so hides whether it had been
    // prepared.
    auto it = theLedger.bitmaps.find(idOf(bitmap));
    if (it == theLedger.bitmaps.end() || it->second.kind != Kind::Prepared)
        breach(QStringLiteral("WrapPixelBuffer on a record PrepareBitmap did not set up"));
    if (status != EngineSuccess)
        return EngineStatus(status);

    // Rows are padded to whole 32-bit units. 3 pixels of 24 bits are 72 bits; (72 + 31) / 32 is 3,
    // so a row takes 12 bytes. The 64-bit product keeps a wide image from overflowing.
    const uint32_t ownLine = uint32_t((int64_t(width) * bitsPerPixel + 31) / 32 * 4);
    const uint32_t line = theState.wrapBytesPerLine ? theState.wrapBytesPerLine : ownLine;
    BitmapSpec shape = BitmapSpec::filled(width, height, bitsPerPixel, line);
    shape.rows.clear();
    fill(bitmap, Kind::Wrapped, shape);
    // Looked up again because fill has just put a new id into the record.
    Bitmap &wrapped = theLedger.bitmaps[idOf(bitmap)];
    wrapped.pixels = pixels;
    wrapped.byteCount = byteCount;
    // With a scripted row length the caller's memory no longer matches the layout, so the bitmap
    // gets rows of its own. With 16 instead of 12 bytes a line, bytes not written afterwards show
    // up as 0xEE in the encoded rows.
    if (line != ownLine)
        wrapped.ownRows = QByteArray(qsizetype(line) * qMax(height, 0), char(0xEE));
    return EngineSuccess;
}

EngineStatus BeginRowAccess(EngineBitmap *bitmap)
{
    const Serialised serialised(callLock);
    const int64_t status = statusOf(Op::BeginRowAccess);
    if (Bitmap *b = liveBitmap(bitmap, "BeginRowAccess")) {
        if (b->accessOpen)
            breach(QStringLiteral("row access begun twice"));
        // Access is a flag, not a count: after two begins a single end closes it.
        b->accessOpen = true;
    }
    return EngineStatus(status);
}

EngineStatus EndRowAccess(EngineBitmap *bitmap)
{
    const Serialised serialised(callLock);
    const int64_t status = statusOf(Op::EndRowAccess);
    if (Bitmap *b = liveBitmap(bitmap, "EndRowAccess")) {
        if (!b->accessOpen)
            breach(QStringLiteral("row access ended without being begun"));
        b->accessOpen = false;
    }
    return EngineStatus(status);
}

int64_t ReadBitmapRow(EngineBitmap *bitmap, void *buffer, int32_t row, uint32_t byteCount)
{
    const Serialised serialised(callLock);
    theState.calls.append(Op::ReadBitmapRow);
    Bitmap *b = liveBitmap(bitmap, "ReadBitmapRow");
    if (!b)
        return 0;
    if (!b->accessOpen)
        breach(QStringLiteral("row read outside row access"));
    if (row < 0 || row >= b->shape.height) {
        breach(QStringLiteral("row read of row %1 outside the bitmap").arg(row));
        return 0;
    }
    const bool isAlpha = b->kind == Kind::Alpha;
    // Alpha rows are left out of these records, so a test sees just the reads of the main bitmap.
    if (!isAlpha) {
        theState.readRows.append(row);
        theState.readByteCounts.append(byteCount);
        theState.readThreads.insert(QThread::currentThreadId());
    }
    // Comes after the range check, so the default of -1 matches no row. The lock guard releases
    // callLock as the exception leaves.
    if (row == theState.throwAtRow && !isAlpha)
        throw std::bad_alloc();
    if (row == (isAlpha ? theState.failAlphaRow : theState.failReadRow))
        return 0;
    // Asks contains first because the usual answer is the byte count, not 1. A scripted answer
    // returns without touching the buffer.
    if (theState.status.contains(Op::ReadBitmapRow))
        return theState.status.value(Op::ReadBitmapRow);

    // Like an engine, write exactly the count asked for.
    const uint32_t line = b->shape.bytesPerLine;
    const uint32_t fromRow = qMin(byteCount, line);
    const qsizetype offset = qsizetype(line) * row;
    auto *out = static_cast<uint8_t *>(buffer);
    // Rows shorter than the spec promises read as zeros: with 12 bytes a line, row 2 starts at 24,
    // and if only 30 bytes exist, 6 are copied and 6 are zero.
    for (uint32_t i = 0; i < fromRow; ++i)
        out[i] = offset + i < b->shape.rows.size() ? uint8_t(b->shape.rows.at(offset + i)) : 0;
    if (byteCount > fromRow)
        std::memset(out + fromRow, 0, byteCount - fromRow);
    return byteCount;
}

// Leaves no entry in calls. A record that holds nothing is a breach and answers 0 readers.
int32_t QueryRowReaders(const EngineBitmap *bitmap)
{
    const Serialised serialised(callLock);
    return liveBitmap(bitmap, "QueryRowReaders") ? theState.rowReaders : 0;
}

int64_t WriteBitmapRow(EngineBitmap *bitmap, const void *buffer, int32_t row, uint32_t byteCount)
{
    theState.calls.append(Op::WriteBitmapRow);
    theState.writtenRows.append(row);
    theState.writtenByteCounts.append(byteCount);
    Bitmap *b = liveBitmap(bitmap, "WriteBitmapRow");
    if (!b)
        return 0;
    if (!b->accessOpen)
        breach(QStringLiteral("row write outside row access"));
    if (row < 0 || row >= b->shape.height) {
        breach(QStringLiteral("row write of row %1 outside the bitmap").arg(row));
        return 0;
    }
    // Reads every byte offered, as an engine would.
    const auto *in = static_cast<const uint8_t *>(buffer);
    const uint32_t line = b->shape.bytesPerLine;
    // The first write copies the current rows and later ones continue on that copy, so wrapped
    // caller memory keeps its contents while rowsOf gives the encoder the edited rows.
    QByteArray &rows = b->ownRows.isEmpty() ? (b->ownRows = rowsOf(*b)) : b->ownRows;
    for (uint32_t i = 0; i < byteCount; ++i) {
        const uint8_t value = in[i];
        // Bytes past the row length are dropped, so they cannot spill into the next row.
        if (i < line)
            rows.data()[qsizetype(line) * row + i] = char(value);
    }
    return theState.status.value(Op::WriteBitmapRow, byteCount);
}

EngineStatus EncodeToFile(const char16_t *path, EngineBitmap *bitmap, int32_t formatCode,
                          int32_t bitsPerPixel, int32_t, uint32_t, void *, void *, void *)
{
    const int64_t status = statusOf(Op::EncodeToFile);
    Bitmap *b = liveBitmap(bitmap, "EncodeToFile");
    // Recorded before the status is looked at, so a test can inspect a failed encode too.
    if (b)
        noteEncode(fromPath(path), *b, formatCode, bitsPerPixel);
    if (status == EngineSuccess) {
        QFile file(fromPath(path));
        if (file.open(QIODevice::WriteOnly))
            file.write(theState.encodeOutput);
    }
    return EngineStatus(status);
}

EngineStatus EncodeToMemory(EngineMemoryHandle *handle, EngineBitmap *bitmap, int32_t formatCode,
                            int32_t bitsPerPixel, int32_t, uint64_t *size,
                            EngineSaveOptions *options)
{
    const int64_t status = statusOf(Op::EncodeToMemory);
    if (!options || !theState.saveOptionsInitialised)
        breach(QStringLiteral("EncodeToMemory without initialised save options"));
    Bitmap *b = liveBitmap(bitmap, "EncodeToMemory");
    if (b)
        noteEncode(QString(), *b, formatCode, bitsPerPixel);
    if (status != EngineSuccess)
        return EngineStatus(status);
    // The size told to the caller can be scripted apart from the real output, to try out
    // mismatches.
    const uint64_t reported = theState.encodeReportedSize.value_or(uint64_t(theState.encodeOutput.size()));
    *size = reported;
    // Success with a null handle: the size is already set, but no block exists and there is
    // nothing to free.
    if (theState.encodeNullHandle) {
        *handle = nullptr;
        return EngineSuccess;
    }
    auto block = std::make_unique<Block>();
    block->bytes = theState.encodeOutput;
    // Zeros make up the difference so that the reported bytes exist. The 7 bytes of "encoded" with
    // a reported 10 gain 3; with a reported 5 the block stays at 7.
    if (uint64_t(block->bytes.size()) < reported)
        block->bytes.append(QByteArray(qsizetype(reported) - block->bytes.size(), '\0'));
    *handle = block.get();
    theLedger.blocks[block.get()] = std::move(block);
    ++theState.liveBlocks;
    return EngineSuccess;
}

EngineStatus DisposeBitmap(EngineBitmap *bitmap)
{
    const Serialised serialised(callLock);
    const int64_t status = statusOf(Op::DisposeBitmap);
    auto it = bitmap ? theLedger.bitmaps.find(idOf(bitmap)) : theLedger.bitmaps.end();
    // A prepared record ends here as well, since it has no pixels to release.
    if (it == theLedger.bitmaps.end() || it->second.kind == Kind::Prepared) {
        breach(QStringLiteral("DisposeBitmap of a record that holds nothing"));
        return EngineStatus(status);
    }
    if (!it->second.live) {
        breach(QStringLiteral("bitmap %1 disposed twice").arg(it->first));
        return EngineStatus(status);
    }
    if (it->second.accessOpen)
        breach(QStringLiteral("bitmap %1 disposed with row access open").arg(it->first));
    // The record itself is left untouched, so its id still leads here and a second dispose is
    // reported as such.
    it->second.live = false;
    --theState.liveBitmaps;
    ++theState.disposedBitmaps;
    return EngineStatus(status);
}

// Locks are counted, and each successful one needs its own GlobalUnlock before GlobalFree. The
// pointer is good until the block is freed.
void *GlobalLock(EngineMemoryHandle handle)
{
    theState.calls.append(Op::GlobalLock);
    auto it = theLedger.blocks.find(static_cast<Block *>(handle));
    if (it == theLedger.blocks.end()) {
        breach(QStringLiteral("GlobalLock of an unknown block"));
        return nullptr;
    }
    ++it->second->locks;
    return it->second->bytes.data();
}

int GlobalUnlock(EngineMemoryHandle handle)
{
    theState.calls.append(Op::GlobalUnlock);
    auto it = theLedger.blocks.find(static_cast<Block *>(handle));
    if (it == theLedger.blocks.end() || it->second->locks == 0) {
        breach(QStringLiteral("GlobalUnlock of a block that is not locked"));
        return 0;
    }
    // Returns the locks still held, so 0 is the normal answer to the last unlock and by itself no
    // sign of failure.
    return --it->second->locks;
}

// Null means freed and the handle itself means failure, as with the Windows function. A locked
// block is noted as a breach but freed all the same, so it is not reported again as a leak.
EngineMemoryHandle GlobalFree(EngineMemoryHandle handle)
{
    theState.calls.append(Op::GlobalFree);
    auto it = theLedger.blocks.find(static_cast<Block *>(handle));
    if (it == theLedger.blocks.end()) {
        breach(QStringLiteral("GlobalFree of an unknown block"));
        return handle;
    }
    if (it->second->locks)
        breach(QStringLiteral("block freed while locked"));
    theLedger.blocks.erase(it);
    --theState.liveBlocks;
    return nullptr;
}

}
