// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "referencedecoders.h"

#include <QtTest>

using namespace vyengine;

namespace {

// VY_TEST_DATA has to be a string literal macro from the build, because QStringLiteral joins it to
// "/pict/" at compile time.
QString sample(const char *name)
{
    return QStringLiteral(VY_TEST_DATA "/pict/") + QLatin1String(name);
}

// Masking to 16 bits lets flags such as 0x8000 and counts such as 60000 pass through an int
// unchanged, and a negative value would come out as two's complement. The array is sized first
// because putBe16 is given an offset into existing bytes.
QByteArray be16Bytes(int value)
{
    QByteArray bytes(2, '\0');
    putBe16(bytes, 0, uint32_t(value) & 0xFFFF);
    return bytes;
}

QByteArray be32Bytes(uint32_t value)
{
    QByteArray bytes(4, '\0');
    putBe32(bytes, 0, value);
    return bytes;
}

// QuickDraw order puts vertical before horizontal, so callers holding a QSize pass the height
// ahead of the width. Bottom and right are exclusive: rect(0, 0, 5, 12) covers 12 by 5 pixels.
QByteArray rect(int top, int left, int bottom, int right)
{
    return be16Bytes(top) + be16Bytes(left) + be16Bytes(bottom) + be16Bytes(right);
}

// PackBits over units of one or two bytes: runs of equal units, literals
// between them.
QByteArray packBits(const QByteArray &row, int unit)
{
    // Counts are in units, not bytes, so with two-byte units a run of three pixels is one count
    // byte and one pixel. With one-byte units, "ABCC" becomes 1, A, B, then 255, C.
    QByteArray out;
    const int units = row.size() / unit;
    int i = 0;
    while (i < units) {
        int run = 1;
        // 128 is the longest run a count byte can hold here, and longer runs are split over
        // several passes of the outer loop.
        while (i + run < units && run < 128 && row.mid((i + run) * unit, unit) == row.mid(i * unit, unit))
            ++run;
        if (run >= 2) {
            // A run of 2 is written as 255 and one of 128 as 129, which keeps run counts apart
            // from the literal counts 0 to 127.
            out += char(257 - run);
            out += row.mid(i * unit, unit);
            i += run;
            continue;
        }
        // The unit at i is known to differ from its successor, or to be the last, so a literal
        // starts with one unit already taken.
        int literal = 1;
        // Each unit is compared with the one after it, so the literal stops just before a run
        // begins. At the last unit the second mid() lies past the end and gives an empty array,
        // which differs, so that unit still joins the literal.
        while (i + literal < units && literal < 128
               && row.mid((i + literal) * unit, unit) != row.mid((i + literal + 1) * unit, unit))
            ++literal;
        out += char(literal - 1);
        out += row.mid(i * unit, literal * unit);
        i += literal;
    }
    return out;
}

// Rows come in unpacked and are joined without separators. The unit is handed on to packBits, so
// it has to match the pixel layout: 2 for 16-bit words, 1 for everything else.
QByteArray packedRows(const QVector<QByteArray> &rows, int rowBytes, bool packed, int unit)
{
    QByteArray out;
    for (const QByteArray &row : rows) {
        // Rows of fewer than 8 bytes stay raw with no length prefix even under a packed opcode, so
        // narrow test images do not exercise the unpacking at all.
        if (!packed || rowBytes < 8) {
            out += row;
            continue;
        }
        const QByteArray data = packBits(row, unit);
        // The width of the length prefix depends on the declared rowBytes, not on the packed size.
        // A direct row 29 pixels wide declares 116 bytes and so gets a one-byte length.
        out += rowBytes > 250 ? be16Bytes(data.size()) : QByteArray(1, char(data.size()));
        out += data;
    }
    return out;
}

// The high bit set on rowBytes is what tells a pixel map from a plain bitmap, since both travel
// under opcodes 0x90 and 0x98; bitmapOpcode leaves it clear. Resolutions are 16.16 fixed point, so
// 72 << 16 means 72 dpi. The pixel type is 16 for direct colour and 0 for indexed.
QByteArray pixMapFields(int rowBytes, const QByteArray &bounds, int packType, int pixelSize, int cmpCount, int cmpSize)
{
    return be16Bytes(0x8000 | rowBytes) + bounds + be16Bytes(0) + be16Bytes(packType) + be32Bytes(0)
        + be32Bytes(72 << 16) + be32Bytes(72 << 16) + be16Bytes(pixelSize == 16 || pixelSize == 32 ? 16 : 0)
        + be16Bytes(pixelSize) + be16Bytes(cmpCount) + be16Bytes(cmpSize) + be32Bytes(0) + be32Bytes(0)
        + be32Bytes(0);
}

// A version 2 picture of the given frame around the opcodes.
QByteArray pictFile(const QSize &frame, const QByteArray &opcodes, bool fileHeader = true)
{
    // The frame is written here a second time, after the one at the start of the picture. Tests
    // that patch the frame by offset change only the first.
    QByteArray header = be16Bytes(0x0C00) + be16Bytes(0xFFFE) + be16Bytes(0) + be32Bytes(72 << 16)
        + be32Bytes(72 << 16) + rect(0, 0, frame.height(), frame.width()) + be32Bytes(0);
    // The layout is fixed up to the opcodes: size word at 0, frame at 2 to 9, version opcode at 10
    // and its 0x02FF at 12. refusesWhatItCannotRead_data patches by these offsets plus 512, so
    // moving a field here breaks those rows.
    QByteArray picture = be16Bytes(0) + rect(0, 0, frame.height(), frame.width()) + be16Bytes(0x0011)
        + be16Bytes(0x02FF) + header + opcodes;
    // Everything before the opcodes adds up to 40 bytes, so only an odd run of opcodes needs the
    // pad that puts the end opcode on an even offset.
    if (picture.size() % 2)
        picture += '\0';
    picture += be16Bytes(0x00FF);
    // Files carry 512 bytes ahead of the picture itself; without them the result is the bare
    // picture, as the "no file header" row needs.
    return (fileHeader ? QByteArray(512, '\0') : QByteArray()) + picture;
}

// Version 2 opcodes start on even offsets, so an opcode whose packed rows end on an odd byte has
// to be padded before another can follow.
QByteArray evenOut(QByteArray opcode)
{
    if (opcode.size() % 2)
        opcode += '\0';
    return opcode;
}

// Writes a one-bit bitmap with no colour table. An empty destination means drawing at the original
// size; any other rectangle asks the reader to scale.
QByteArray bitmapOpcode(const QImage &mono, bool packed, const QByteArray &destination = QByteArray())
{
    // Rows are padded to whole 16-bit words: 45 pixels take 3 words, or 6 bytes. That is under the
    // 8-byte limit in packedRows, so such a row is stored raw even when packed is set.
    const int rowBytes = (mono.width() + 15) / 16 * 2;
    QVector<QByteArray> rows;
    for (int y = 0; y < mono.height(); ++y) {
        QByteArray row(rowBytes, '\0');
        for (int x = 0; x < mono.width(); ++x) {
            // Set bits are black and the leftmost pixel is the high bit: a dark pixel at x = 9
            // sets 0x40 in byte 1.
            if (qGray(mono.pixel(x, y)) < 128)
                row[x / 8] = char(row[x / 8] | 0x80 >> (x % 8));
        }
        rows << row;
    }
    const QByteArray bounds = rect(0, 0, mono.height(), mono.width());
    return evenOut(be16Bytes(packed ? 0x98 : 0x90) + be16Bytes(rowBytes) + bounds + bounds
                   + (destination.isEmpty() ? bounds : destination) + be16Bytes(0)
                   + packedRows(rows, rowBytes, packed, 1));
}

// Indexes must fit in the given number of bits, or they would spill into the neighbouring pixel.
// Ask for a region only together with packed rows, because the unpacked opcode is 0x90 either way.
QByteArray indexedOpcode(const QImage &indexed, int bits, bool packed, bool region = false)
{
    const int rowBytes = (indexed.width() * bits + 15) / 16 * 2;
    // The colour table's count field holds the last index, one less than the number of entries, so
    // the image needs at least one colour.
    QByteArray table = be32Bytes(0) + be16Bytes(0) + be16Bytes(indexed.colorCount() - 1);
    for (int i = 0; i < indexed.colorCount(); ++i) {
        const QRgb c = indexed.color(i);
        // Multiplying by 257 repeats the byte in both halves of the 16-bit entry, so 0x12 becomes
        // 0x1212 and 255 becomes 65535.
        table += be16Bytes(i) + be16Bytes(qRed(c) * 257) + be16Bytes(qGreen(c) * 257) + be16Bytes(qBlue(c) * 257);
    }
    QVector<QByteArray> rows;
    for (int y = 0; y < indexed.height(); ++y) {
        QByteArray row(rowBytes, '\0');
        for (int x = 0; x < indexed.width(); ++x) {
            const int bit = x * bits;
            // Pixels fill each byte from the high end. At 4 bits, x = 0 is shifted by 4 and x = 1
            // by 0, so the two share a byte.
            row[bit / 8] = char(row[bit / 8] | indexed.pixelIndex(x, y) << (8 - bits - bit % 8));
        }
        rows << row;
    }
    const QByteArray bounds = rect(0, 0, indexed.height(), indexed.width());
    // A region of 10 bytes is its own size word and a bounding rectangle, with no scan lines after
    // it: a plain rectangle equal to the bounds.
    const QByteArray regionBytes = region ? be16Bytes(10) + bounds : QByteArray();
    return evenOut(be16Bytes(packed ? (region ? 0x99 : 0x98) : 0x90)
                   + pixMapFields(rowBytes, bounds, 0, bits, 1, bits) + table + bounds + bounds + be16Bytes(0)
                   + regionBytes + packedRows(rows, rowBytes, packed, 1));
}

// Layout follows packType: 1 is four bytes a pixel with a zero first, 2 drops that byte, 3 packs
// 16-bit words, and 4 packs the red, green and blue of a row as separate planes.
QByteArray directOpcode(const QImage &image, int pixelSize, int packType, bool region = false)
{
    const int width = image.width();
    // For 32-bit pixels this stays four bytes a pixel even when types 2 and 4 store three, so at
    // width 29 the field says 116 while the row holds 87 bytes.
    const int rowBytes = width * pixelSize / 8;
    QVector<QByteArray> rows;
    for (int y = 0; y < image.height(); ++y) {
        QByteArray row;
        for (int x = 0; x < width; ++x) {
            const QRgb c = image.pixel(x, y);
            // Keeps the top five bits of each channel with the highest bit clear: (255, 128, 8)
            // becomes 0x7E01.
            if (pixelSize == 16)
                row += be16Bytes((qRed(c) >> 3) << 10 | (qGreen(c) >> 3) << 5 | qBlue(c) >> 3);
            else if (packType == 2)
                row += char(qRed(c)), row += char(qGreen(c)), row += char(qBlue(c));
            else if (packType == 1)
                row += char(0), row += char(qRed(c)), row += char(qGreen(c)), row += char(qBlue(c));
        }
        // The pixel loop above adds nothing for type 4. Here the row is all its reds, then its
        // greens, then its blues, and it is packed as one piece.
        if (packType == 4) {
            for (int plane = 0; plane < 3; ++plane) {
                for (int x = 0; x < width; ++x) {
                    const QRgb c = image.pixel(x, y);
                    row += char(plane == 0 ? qRed(c) : plane == 1 ? qGreen(c) : qBlue(c));
                }
            }
        }
        rows << row;
    }
    const QByteArray bounds = rect(0, 0, image.height(), width);
    const QByteArray regionBytes = region ? be16Bytes(10) + bounds : QByteArray();
    // Unlike the indexed opcodes, a four-byte field precedes the pixel map fields and no colour
    // table follows them.
    return evenOut(be16Bytes(region ? 0x9B : 0x9A) + be32Bytes(0xFF)
                   + pixMapFields(rowBytes, bounds, packType, pixelSize, packType == 4 ? 3 : 3, pixelSize == 16 ? 5 : 8)
                   + bounds + bounds + be16Bytes(0) + regionBytes
                   + packedRows(rows, rowBytes, packType == 3 || packType == 4, pixelSize == 16 ? 2 : 1));
}

// What 5 bits of each channel give back.
QImage toFifteenBits(const QImage &image)
{
    QImage out = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = out.pixel(x, y);
            // Copying the top bits into the low ones stretches 31 back to 255 instead of 248. For
            // example 200 becomes 25, then 200 | 6 = 206.
            auto five = [](int v) { v >>= 3; return v << 3 | v >> 2; };
            out.setPixel(x, y, qRgb(five(qRed(c)), five(qGreen(c)), five(qBlue(c))));
        }
    }
    return out;
}

// A failed decode gives a null image, so a caller that wants the reason has to pass status.
QImage decoded(const QByteArray &bytes, Status *status = nullptr)
{
    DecodeResult result;
    const Status decodedStatus = decodeAs(PictFormatCode, bytes, result);
    if (status)
        *status = decodedStatus;
    return decodedStatus == Success ? imageFromRaster(result.raster) : QImage();
}

} // namespace

// Checks the PICT reader against two kinds of input: files ImageMagick wrote, and pictures
// assembled byte by byte by the helpers above, whose pixels are known exactly. Qt Test calls each
// function ending in _data first and then runs its partner once per row.
class TestEnginePict : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatImageMagickWrites_data();
    void readsWhatImageMagickWrites();
    void readsEveryBitmapOpcode_data();
    void readsEveryBitmapOpcode();
    void scalesToTheDestination();
    void stepsOverOtherOpcodes();
    void probesHeader();
    void refusesWhatItCannotRead_data();
    void refusesWhatItCannotRead();
};

void TestEnginePict::readsWhatImageMagickWrites_data()
{
    QTest::addColumn<QString>("path");
    // ImageMagick writes a palette PNG with the colour table's 16-bit
    // entries truncated, where they round here: within one level.
    QTest::addColumn<int>("tolerance");
    QTest::newRow("DirectBitsRect, by component") << sample("rgb-magick.pict") << 0;
    QTest::newRow("PackBitsRect, 8 bits") << sample("palette-magick.pict") << 1;
}

void TestEnginePict::readsWhatImageMagickWrites()
{
    QFETCH(QString, path);
    QFETCH(int, tolerance);
    const QByteArray bytes = fileBytes(path);
    QVERIFY(!bytes.isEmpty());
    // Compares addresses, so sniffing has to return the very entry that formatFor refers to, not
    // an equal copy.
    QCOMPARE(sniffFormat(inputOf(bytes)), &formatFor(PictFormatCode));
    const QImage ours = decoded(bytes);
    QVERIFY(!ours.isNull());
    const QImage byMagick = reference::byImageMagick(bytes, QStringLiteral("pict"));
    // The skip comes after our own decoding has been checked, so those checks still count on a
    // machine without ImageMagick.
    if (byMagick.isNull())
        QSKIP("ImageMagick is not installed");
    QVERIFY(maxChannelDifference(ours, byMagick) <= tolerance);
}

void TestEnginePict::readsEveryBitmapOpcode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage>("expected");
    QTest::addColumn<bool>("magickAgrees");

    const QImage colours = patternImage(29, 11, QImage::Format_RGB32);
    QImage mono = patternImage(45, 9, QImage::Format_Mono);
    // Index 0 is white and 1 black, matching bitmapOpcode, which turns dark pixels into set bits.
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    QImage sixteen = patternImage(21, 7, QImage::Format_Indexed8);
    sixteen.setColorCount(16);
    for (int y = 0; y < sixteen.height(); ++y) {
        // Cutting the colour table leaves the pixel indexes as they were, so they are folded into
        // range. Otherwise they would point past the table and overflow the 4 bits that
        // indexedOpcode gives them.
        for (int x = 0; x < sixteen.width(); ++x)
            sixteen.setPixel(x, y, uint(sixteen.pixelIndex(x, y) % 16));
    }
    QImage four = sixteen;
    four.setColorCount(4);
    for (int y = 0; y < four.height(); ++y) {
        for (int x = 0; x < four.width(); ++x)
            four.setPixel(x, y, uint(sixteen.pixelIndex(x, y) % 4));
    }
    const QImage palette = patternImage(33, 8, QImage::Format_Indexed8);

    // ImageMagick reads neither unpacked nor 16-bit direct pixels, and
    // takes the set bits of a bitmap for white, where QuickDraw paints them
    // black.
    QTest::newRow("BitsRect, 1 bit") << pictFile(mono.size(), bitmapOpcode(mono, false)) << mono << false;
    QTest::newRow("PackBitsRect, 1 bit") << pictFile(mono.size(), bitmapOpcode(mono, true)) << mono << false;
    QTest::newRow("PackBitsRect, 8 bits") << pictFile(palette.size(), indexedOpcode(palette, 8, true)) << palette << true;
    QTest::newRow("PackBitsRgn, 8 bits") << pictFile(palette.size(), indexedOpcode(palette, 8, true, true)) << palette << true;
    QTest::newRow("PackBitsRect, 4 bits") << pictFile(sixteen.size(), indexedOpcode(sixteen, 4, true)) << sixteen << true;
    // 21 pixels at 2 bits take 6 bytes, so this row, like the packed 1-bit one, covers raw rows
    // under a packed opcode.
    QTest::newRow("PackBitsRect, 2 bits") << pictFile(four.size(), indexedOpcode(four, 2, true)) << four << true;
    QTest::newRow("BitsRect, 8 bits unpacked") << pictFile(palette.size(), indexedOpcode(palette, 8, false)) << palette << false;
    QTest::newRow("DirectBitsRect, by component") << pictFile(colours.size(), directOpcode(colours, 32, 4)) << colours << true;
    QTest::newRow("DirectBitsRgn, by component") << pictFile(colours.size(), directOpcode(colours, 32, 4, true)) << colours << true;
    QTest::newRow("DirectBitsRect, without the pad byte") << pictFile(colours.size(), directOpcode(colours, 32, 2)) << colours << false;
    QTest::newRow("DirectBitsRect, unpacked") << pictFile(colours.size(), directOpcode(colours, 32, 1)) << colours << false;
    // The low three bits of each channel are lost in the file, so the expected image goes through
    // the same loss.
    QTest::newRow("DirectBitsRect, 16 bits by word") << pictFile(colours.size(), directOpcode(colours, 16, 3)) << toFifteenBits(colours) << false;
    QTest::newRow("no file header") << pictFile(colours.size(), directOpcode(colours, 32, 4), false) << colours << false;
}

void TestEnginePict::readsEveryBitmapOpcode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QImage, expected);
    QFETCH(bool, magickAgrees);

    QCOMPARE(sniffFormat(inputOf(bytes)), &formatFor(PictFormatCode));
    const QImage ours = decoded(bytes);
    QCOMPARE(pixelDifference(ours, expected), QString());
    // Where ImageMagick is known to read the opcode differently or not at all, the comparison with
    // the source image is the whole test.
    if (!magickAgrees)
        return;
    const QImage byMagick = reference::byImageMagick(bytes, QStringLiteral("pict"));
    if (byMagick.isNull())
        QSKIP("ImageMagick is not installed");
    QCOMPARE(pixelDifference(ours, byMagick), QString());
}

// A bitmap drawn at twice its size into part of a larger frame.
void TestEnginePict::scalesToTheDestination()
{
    QImage mono = patternImage(10, 6, QImage::Format_Mono);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    // The destination runs from row 2 to 14 and column 5 to 25: 20 by 12 pixels for a 10 by 6
    // bitmap, off centre so that swapped axes or a lost offset show up.
    const QImage ours = decoded(pictFile(QSize(30, 16), bitmapOpcode(mono, true, rect(2, 5, 14, 25))));
    QImage expected(30, 16, QImage::Format_RGB32);
    expected.fill(Qt::white);
    for (int y = 0; y < 12; ++y) {
        // Each source pixel fills a 2 by 2 block without smoothing, so (0, 0) lands on columns 5
        // and 6 of rows 2 and 3. The frame outside the bitmap stays white.
        for (int x = 0; x < 20; ++x)
            expected.setPixel(x + 5, y + 2, mono.pixel(x / 2, y / 2));
    }
    QCOMPARE(pixelDifference(ours, expected), QString());
}

void TestEnginePict::stepsOverOtherOpcodes()
{
    const QImage colours = patternImage(12, 5, QImage::Format_RGB32);
    // Each opcode has its own data length, and a reader that misjudges one loses its place and
    // never reaches the bitmap. The bitmap fills the whole frame, so anything drawn earlier could
    // not show. "\x03" is split from "abc" because a, b and c are hex digits and would extend the
    // escape.
    const QByteArray others = be16Bytes(0x0001) + be16Bytes(10) + rect(0, 0, 5, 12)   // clip region
        + be16Bytes(0x001E)                                                              // DefHilite
        + be16Bytes(0x001A) + be16Bytes(0) + be16Bytes(0) + be16Bytes(0)               // RGBFgCol
        + be16Bytes(0x0031) + rect(1, 1, 3, 3)                                           // paintRect
        + be16Bytes(0x0038)                                                              // frameSameRect
        + be16Bytes(0x0060) + rect(0, 0, 4, 4) + be16Bytes(0) + be16Bytes(90)           // frameArc
        + be16Bytes(0x00A0) + be16Bytes(100)                                            // ShortComment
        + be16Bytes(0x00A1) + be16Bytes(100) + be16Bytes(4) + QByteArray("note")        // LongComment
        + be16Bytes(0x0028) + be16Bytes(2) + be16Bytes(2) + QByteArray("\x03" "abc", 4) // LongText
        + be16Bytes(0x8201) + be32Bytes(6) + QByteArray(6, 'q');                        // reserved
    const QImage ours = decoded(pictFile(colours.size(), evenOut(others) + directOpcode(colours, 32, 4)));
    QCOMPARE(pixelDifference(ours, colours), QString());
}

void TestEnginePict::probesHeader()
{
    ProbeResult probed;
    QCOMPARE(probeAs(PictFormatCode, fileBytes(sample("rgb-magick.pict")), probed), Success);
    QCOMPARE(probed.formatCode, int32_t(PictFormatCode));
    QCOMPARE(QSize(probed.width, probed.height), QSize(37, 13));
    const QImage colours = patternImage(12, 5, QImage::Format_RGB32);
    QCOMPARE(probeAs(PictFormatCode, pictFile(colours.size(), directOpcode(colours, 32, 4)), probed), Success);
    // This is the 72 << 16 that pictFile puts in the header opcode.
    QCOMPARE(probed.dpiX, 72);
}

void TestEnginePict::refusesWhatItCannotRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    const QImage colours = patternImage(29, 11, QImage::Format_RGB32);
    const QByteArray good = pictFile(colours.size(), directOpcode(colours, 32, 4));
    // Takes away the end opcode and the 38 bytes before it.
    QTest::newRow("cut in the pixels") << good.left(good.size() - 40) << int(BadData);
    // Every pixel is still there, yet the missing end opcode alone must make the file bad.
    QTest::newRow("cut before the end opcode") << good.left(good.size() - 2) << int(BadData);
    // A well-formed picture with only drawing commands counts as unsupported, not as damaged.
    QTest::newRow("no bitmap") << pictFile(QSize(10, 10), be16Bytes(0x0031) + rect(1, 1, 3, 3)) << int(Unsupported);
    QByteArray huge = good;
    // Overwrites the first frame, just after the 512-byte header and the size word, with 32767 by
    // 32767: over a billion pixels claimed by a small file.
    putBe16(huge, 512 + 2, 0);
    putBe16(huge, 512 + 4, 0);
    putBe16(huge, 512 + 6, 32767);
    putBe16(huge, 512 + 8, 32767);
    QTest::newRow("frame beyond the ceiling") << huge << int(TooLarge);
    QByteArray version1 = good;
    // Replaces the version opcode at offset 10 of the picture, leaving the rest as it was.
    putBe16(version1, 512 + 10, 0x1101);
    QTest::newRow("version 1") << version1 << int(BadData);
    // Claims 60000 bytes of comment when only the end opcode follows, so the reader must check the
    // length before stepping over it.
    QTest::newRow("comment longer than the file") << pictFile(QSize(4, 4), be16Bytes(0x00A1) + be16Bytes(1) + be16Bytes(60000)) << int(BadData);
}

void TestEnginePict::refusesWhatItCannotRead()
{
    QFETCH(QByteArray, bytes);
    // The status travels as an int because a test data column needs a type known to Qt's meta-type
    // system.
    QFETCH(int, status);
    Status decodedStatus = Success;
    decoded(bytes, &decodedStatus);
    QCOMPARE(int(decodedStatus), status);
}

QTEST_GUILESS_MAIN(TestEnginePict)
#include "tst_engine_pict.moc"
