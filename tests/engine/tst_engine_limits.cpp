/*
 * Encodes a small image in a chosen format, overwrites the size in its header with a huge one, and
 * checks that the decoder refuses it without filling a bitmap. A patch function per format finds
 * the size fields and mends what depends on them, so that the size is the one thing wrong. Each
 * patch is first tried with the sample's true size, which must still decode. Two further tests
 * call the pixel ceiling check directly at its edges and take a large 1-bit scan through encoding
 * and decoding.
 */
#include "enginebitmap.h"
#include "raster.h"

#include <QtTest/qtest.h>

#include <zlib.h>

using Patch = bool (*)(QByteArray &bytes, quint32 width, quint32 height);
// Lets the function pointer travel through a QVariant, which the test table's Patch column needs.
Q_DECLARE_METATYPE(Patch)

// Sizes a decoder must refuse from the header alone: past the decoded pixel
// ceiling of 1 GiB, or where the row and image arithmetic would overflow. A
// size its format allows is refused as too large, before anything else in
// the header is weighed.
class tst_EngineLimits : public QObject
{
    Q_OBJECT

private slots:
    void sizePastTheCeilingIsRefused_data();
    void sizePastTheCeilingIsRefused();
    void ceilingHoldsAtItsEdges_data();
    void ceilingHoldsAtItsEdges();
    void largeMonochromeScanIsDecoded();
};

namespace {


// Overwrites size bytes in place, low byte first, and drops the higher bits of value: 60000 in 2
// bytes is 60 EA. The bytes must already exist.
void putLittle(QByteArray &bytes, int at, quint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char(value >> (8 * i));
}

// The same with the high byte first: 60000 in 2 bytes is EA 60.
void putBig(QByteArray &bytes, int at, quint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char(value >> (8 * (size - 1 - i)));
}

quint32 getBig(const QByteArray &bytes, int at, int size)
{
    quint32 value = 0;
    // The cast to quint8 keeps bytes from 0x80 up from being sign-extended into the result.
    for (int i = 0; i < size; ++i)
        value = value << 8 | quint8(bytes.at(at + i));
    return value;
}

bool patchBmp(QByteArray &bytes, quint32 width, quint32 height)
{
    putLittle(bytes, 18, width, 4);
    putLittle(bytes, 22, height, 4);
    return true;
}

bool patchPcx(QByteArray &bytes, quint32 width, quint32 height)
{
    // PCX stores the first and last coordinates, not a size. The first pair is zeroed so that the
    // last pair alone sets it: 65535 wide is stored as 65534.
    putLittle(bytes, 4, 0, 4);
    putLittle(bytes, 8, width - 1, 2);
    putLittle(bytes, 10, height - 1, 2);
    return true;
}

bool patchTga(QByteArray &bytes, quint32 width, quint32 height)
{
    putLittle(bytes, 12, width, 2);
    putLittle(bytes, 14, height, 2);
    return true;
}

// The logical screen and the first image descriptor.
bool patchGif(QByteArray &bytes, quint32 width, quint32 height)
{
    putLittle(bytes, 6, width, 2);
    putLittle(bytes, 8, height, 2);
    const quint8 flags = quint8(bytes.at(10));
    // The low three flag bits give the length of the global colour table: a value of 1 means 3 <<
    // 2 = 12 bytes for 4 colours, so the blocks start at 25. Without the 0x80 flag there is no
    // table and they start at 13.
    int at = 13 + ((flags & 0x80) ? 3 << ((flags & 7) + 1) : 0);
    // Steps over extensions: two bytes of introducer and label, then sub-blocks led by their
    // length, up to a zero length.
    while (at < bytes.size() && bytes.at(at) == char(0x21)) {
        at += 2;
        while (at < bytes.size() && bytes.at(at) != 0)
            at += quint8(bytes.at(at)) + 1;
        ++at;
    }
    if (at + 9 > bytes.size() || bytes.at(at) != char(0x2c))
        return false;
    // Puts the image at the screen's corner, so that it fills the screen exactly.
    putLittle(bytes, at + 1, 0, 4);
    putLittle(bytes, at + 5, width, 2);
    putLittle(bytes, at + 7, height, 2);
    return true;
}

bool patchPng(QByteArray &bytes, quint32 width, quint32 height)
{
    putBig(bytes, 16, width, 4);
    putBig(bytes, 20, height, 4);
    // The checksum covers the 4-byte chunk type and 13 data bytes, from 12 to 28. Left stale, it
    // could get the file refused as damaged instead of too large.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(bytes.constData() + 12), 17);
    putBig(bytes, 29, quint32(crc), 4);
    return true;
}

bool patchJpeg(QByteArray &bytes, quint32 width, quint32 height)
{
    for (int at = 2; at + 9 < bytes.size();) {
        if (quint8(bytes.at(at)) != 0xff)
            return false;
        const quint8 marker = quint8(bytes.at(at + 1));
        // Frame headers hold a length and a precision byte first, then height before width.
        if (marker >= 0xc0 && marker <= 0xc2) {
            putBig(bytes, at + 5, height, 2);
            putBig(bytes, at + 7, width, 2);
            return true;
        }
        // A segment's length counts its own two bytes but not the marker, hence the extra 2.
        at += 2 + int(getBig(bytes, at + 2, 2));
    }
    return false;
}

// The image and its one tile, in the codestream's size marker.
bool patchJp2(QByteArray &bytes, quint32 width, quint32 height)
{
    const int at = bytes.indexOf(QByteArray("\xff\x4f\xff\x51", 4));
    if (at < 0 || at + 34 > bytes.size())
        return false;
    putBig(bytes, at + 8, width, 4);
    putBig(bytes, at + 12, height, 4);
    // Clears the image and tile offsets. With the tile as large as the image there is one tile, so
    // no huge tile count can cause the refusal.
    putBig(bytes, at + 16, 0, 8);
    putBig(bytes, at + 24, width, 4);
    putBig(bytes, at + 28, height, 4);
    return true;
}

// Image width and length in the first directory, widened to LONG.
bool patchTiff(QByteArray &bytes, quint32 width, quint32 height)
{
    // Only little-endian files can be patched; the others make the test fail at its QVERIFY.
    if (!bytes.startsWith("II"))
        return false;
    const auto little = [&](int at, int size) {
        quint32 value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = value << 8 | quint8(bytes.at(at + i));
        return value;
    };
    const int directory = int(little(4, 4));
    const int count = int(little(directory, 2));
    int patched = 0;
    for (int i = 0; i < count; ++i) {
        const int entry = directory + 2 + 12 * i;
        const quint32 tag = little(entry, 2);
        if (tag == 256 || tag == 257) {
            // Type 4 makes the value 32 bits wide, which sizes such as 2^20 + 1 need. The entry's
            // count in between is left alone.
            putLittle(bytes, entry + 2, 4, 2);
            putLittle(bytes, entry + 8, tag == 256 ? width : height, 4);
            ++patched;
        }
    }
    // Both width and length must have been found, or the size would be only half changed.
    return patched == 2;
}

// Returns an empty array when wrapping fails, which the caller checks. The 6x5 size is repeated in
// the control patch below and must change with it.
QByteArray encodedSample(int32_t code)
{
    QImage image(6, 5, QImage::Format_RGB32);
    image.fill(qRgb(40, 90, 160));
    OwnedBitmap bitmap;
    if (wrapImage(image, bitmap) != EngineSuccess)
        return QByteArray();
    return encodeToBytes(&bitmap.record, code);
}

} // namespace

void tst_EngineLimits::sizePastTheCeilingIsRefused_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<Patch>("patch");
    QTest::addColumn<quint32>("width");
    QTest::addColumn<quint32>("height");
    QTest::addColumn<bool>("validInFormat");

    const struct {
        const char *name;
        int code;
        Patch patch;
        quint32 largestSide;    // the format's own limit
    } formats[] = {
        {"bmp", BmpFormatCode, patchBmp, 0x7fffffffu}, {"pcx", PcxFormatCode, patchPcx, 65535u},
        {"tga", TgaFormatCode, patchTga, 65535u}, {"gif", GifFormatCode, patchGif, 65535u},
        {"png", PngFormatCode, patchPng, 0x7fffffffu}, {"jpeg", JpegFormatCode, patchJpeg, 65535u},
        {"jp2", Jp2FormatCode, patchJp2, 0xffffffffu}, {"tiff", TiffFormatCode, patchTiff, 0xffffffffu},
    };
    // Both sizes fit 16-bit fields, so every format here can state them. Even 20000x60000 is 1.2
    // billion pixels, over 1 GiB at one byte each.
    for (const auto &format : formats) {
        QTest::addRow("%s 65535x65535", format.name) << format.code << format.patch
                                                     << 65535u << 65535u << true;
        QTest::addRow("%s 20000x60000", format.name) << format.code << format.patch
                                                     << 20000u << 60000u << true;
    }
    // Picks bmp, png, jp2 and tiff by position, the formats whose sides go past 65535. Reordering
    // the table above would change the choice.
    for (const auto &format : {formats[0], formats[4], formats[6], formats[7]}) {
        const auto valid = [&](quint32 side) { return side <= format.largestSide; };
        // One pixel high, this is about 4 MB at 32 bits, so it is the limit on a single side that
        // must refuse it, not the byte ceiling.
        QTest::addRow("%s 2^20+1 wide", format.name) << format.code << format.patch
                                                    << (1u << 20) + 1 << 1u << true;
        QTest::addRow("%s 2^20+1 tall", format.name) << format.code << format.patch
                                                    << 1u << (1u << 20) + 1 << true;
        // Valid for jp2 and tiff, whose limit is 2^32-1, but not for bmp and png, which stop at
        // 2^31-1.
        QTest::addRow("%s 2^31 wide", format.name) << format.code << format.patch
                                                  << (1u << 31) << 2u << valid(1u << 31);
        QTest::addRow("%s 2^32-1 square", format.name) << format.code << format.patch
                                                      << 0xffffffffu << 0xffffffffu << valid(0xffffffffu);
    }
    // As a signed height this is the lowest 32-bit value, and its positive counterpart does not
    // fit in 32 bits.
    QTest::newRow("bmp top-down 2^31") << int(BmpFormatCode) << &patchBmp << 64u << 0x80000000u << false;
}

void tst_EngineLimits::sizePastTheCeilingIsRefused()
{
    QFETCH(int, code);
    QFETCH(Patch, patch);
    QFETCH(quint32, width);
    QFETCH(quint32, height);
    QFETCH(bool, validInFormat);
    QByteArray bytes = encodedSample(code);
    QVERIFY(!bytes.isEmpty());
    // Shows that the patch itself leaves a readable file; without this, a patch that broke the
    // header would pass for a refused size.
    QByteArray control = bytes;
    QVERIFY(patch(control, 6, 5));
    OwnedBitmap unchanged;
    QCOMPARE(decodeBytes(control, unchanged), EngineSuccess);

    QVERIFY(patch(bytes, width, height));
    OwnedBitmap bitmap;
    const EngineStatus status = decodeBytes(bytes, bitmap);
    // A size the format allows must give exactly TooLarge. One it forbids may fail with another
    // status.
    if (validInFormat)
        QCOMPARE(status, EngineStatus(vyengine::TooLarge));
    else
        QVERIFY(status != EngineSuccess);
    QVERIFY(!bitmap.filled);
}

void tst_EngineLimits::ceilingHoldsAtItsEdges_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bitsPerPixel");
    QTest::addColumn<bool>("within");
    // 2^14 x 2^14 pixels x 4 bytes = 2^30, so the ceiling itself is allowed. One more row or
    // column adds 65536 bytes and is refused.
    QTest::newRow("16384 square at 32 bits, exactly 1 GiB") << 16384 << 16384 << 32 << true;
    QTest::newRow("one row more") << 16384 << 16385 << 32 << false;
    QTest::newRow("one column more") << 16385 << 16384 << 32 << false;
    QTest::newRow("2^20 wide") << (1 << 20) << 1 << 32 << true;
    QTest::newRow("2^20 tall") << 1 << (1 << 20) << 32 << true;
    QTest::newRow("2^20+1 wide") << (1 << 20) + 1 << 1 << 1 << false;
    QTest::newRow("2^20+1 tall") << 1 << (1 << 20) + 1 << 1 << false;
    // A row is 3750 bytes, about 112.5 million bytes in all. Counting a byte per pixel would give
    // 900 million.
    QTest::newRow("30000 square at 1 bit") << 30000 << 30000 << 1 << true;
    QTest::newRow("no width") << 0 << 10 << 8 << false;
    QTest::newRow("no height") << 10 << 0 << 8 << false;
}

void tst_EngineLimits::ceilingHoldsAtItsEdges()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bitsPerPixel);
    QFETCH(bool, within);
    QCOMPARE(vyengine::withinPixelCeiling(width, height, bitsPerPixel), within);
}

// 30000 x 30000 at 1 bit, the size of a large scan, is well inside the ceiling.
void tst_EngineLimits::largeMonochromeScanIsDecoded()
{
    QImage scan(30000, 30000, QImage::Format_Mono);
    QVERIFY(!scan.isNull());
    scan.fill(0);
    OwnedBitmap source;
    QCOMPARE(wrapImage(scan, source), EngineSuccess);
    const QByteArray bytes = encodeToBytes(&source.record, GroupFourTiffFormatCode);
    QVERIFY(!bytes.isEmpty());
    // The bitmap and the scan are let go before decoding, so that the source page is not kept in
    // memory beside the decoded one.
    source.release();
    scan = QImage();
    OwnedBitmap decoded;
    QCOMPARE(decodeBytes(bytes, decoded), EngineSuccess);
    QCOMPARE(decoded.record.width, 30000);
    QCOMPARE(decoded.record.height, 30000);
    QCOMPARE(decoded.record.bitsPerPixel, 1);
}

QTEST_GUILESS_MAIN(tst_EngineLimits)
#include "tst_engine_limits.moc"
