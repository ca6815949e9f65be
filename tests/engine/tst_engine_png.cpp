// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageWriter>
#include <QtTest>

using namespace vyengine;

namespace {

// With alpha, the first row and column are fully transparent, because x * y is 0 there, and the
// rest runs through many levels. Without it the alpha byte is 255.
QImage colourImage(int width, int height, bool alpha)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgba(x * 7 & 0xFF, y * 5 & 0xFF, (x ^ y) & 0xFF, alpha ? (x * y) & 0xFF : 0xFF);
    }
    return image;
}

// Pass at most 256 colours, since the index is stored in one byte. In a translucent table entry 0
// is fully transparent and entry 10 has alpha 30.
QImage indexedImage(int width, int height, int colours, bool translucent)
{
    QImage image(width, height, QImage::Format_Indexed8);
    QVector<QRgb> table;
    for (int i = 0; i < colours; ++i)
        table << qRgba(i * 37 & 0xFF, i * 11 & 0xFF, 255 - i, translucent ? i * 3 & 0xFF : 0xFF);
    image.setColorTable(table);
    for (int y = 0; y < height; ++y) {
        // Along the first row the index equals x until it reaches the number of colours;
        // growsPaletteToCoverEveryIndex depends on that.
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = uchar((x + 3 * y) % colours);
    }
    return image;
}

// An empty table stands for white at index 0 and black at 1. The pattern is blocks of 3 by 2
// pixels, so runs cross byte boundaries.
QImage monoImage(int width, int height, const QVector<QRgb> &table)
{
    QImage image(width, height, QImage::Format_Mono);
    image.setColorTable(table.isEmpty() ? QVector<QRgb> { 0xFFFFFFFFu, 0xFF000000u } : table);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, ((x / 3) ^ (y / 2)) & 1);
    }
    return image;
}

QImage greyImage(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        // Values wrap at 256, so wide images repeat the ramp instead of saturating.
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = uchar(x * 3 + y);
    }
    return image;
}

// Bytes of a chunk's type and data, for the CRC that follows them.
quint32 crc32(const char *data, int length)
{
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < length; ++i) {
        crc ^= uchar(data[i]);
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied only when the bit shifted out is 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Expects the header chunk straight after the 8-byte signature: its type at 12, width at 16,
// height at 20 and CRC at 29. The CRC covers 17 bytes, 4 of type and 13 of data. It is recomputed
// so that a refusal comes from the size and not from a bad checksum.
QByteArray withSize(QByteArray bytes, quint32 width, quint32 height)
{
    putBe32(bytes, 16, width);
    putBe32(bytes, 20, height);
    putBe32(bytes, 29, crc32(bytes.constData() + 12, 17));
    return bytes;
}

} // namespace

// Covers the PNG encoder and decoder, with Qt's own PNG reader as the reference. Images drawn by
// the helpers above go through encode and decode; files from Qt, the test data and an optional
// corpus go through decode alone. The rest checks where decoding stops, what probing needs and
// what is refused.
class TestEnginePng : public QObject
{
    Q_OBJECT

private slots:
    void roundTripsEveryDepth_data();
    void roundTripsEveryDepth();
    void growsPaletteToCoverEveryIndex();
    void decodesLikeQt_data();
    void decodesLikeQt();
    void matchesQtOnCorpus_data();
    void matchesQtOnCorpus();
    void stopsJustAfterImageEnd_data();
    void stopsJustAfterImageEnd();
    void probesHeaderOnly_data();
    void probesHeaderOnly();
    void refusesCutDamagedAndOversizedFiles_data();
    void refusesCutDamagedAndOversizedFiles();
};

void TestEnginePng::roundTripsEveryDepth_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<bool>("emptyPalette");
    // The depth coming back can differ from the one put in: a palette with translucent entries
    // returns as 32 bits, and a 32-bit image whose alpha is 255 throughout returns as 24.
    QTest::addColumn<int>("decodedBits");
    QTest::addColumn<bool>("decodedAlpha");

    QTest::newRow("1-bit without palette") << monoImage(37, 9, {}) << true << 1 << false;
    QTest::newRow("1-bit coloured palette") << monoImage(37, 9, { 0xFFFF0000u, 0xFF0000FFu }) << false << 1 << false;
    QTest::newRow("8-bit grey") << greyImage(41, 13) << false << 8 << false;
    QTest::newRow("8-bit palette") << indexedImage(41, 13, 200, false) << false << 8 << false;
    QTest::newRow("8-bit translucent palette") << indexedImage(41, 13, 30, true) << false << 32 << true;
    QTest::newRow("24-bit") << colourImage(33, 17, false).convertToFormat(QImage::Format_BGR888) << false << 24 << false;
    QTest::newRow("32-bit opaque") << colourImage(33, 17, false) << false << 24 << false;
    QTest::newRow("32-bit with alpha") << colourImage(33, 17, true) << false << 32 << true;
    // Large enough to be compressed in parts on several threads.
    QTest::newRow("8-bit grey, in parts") << greyImage(2100, 2100) << false << 8 << false;
    QTest::newRow("24-bit, in parts") << colourImage(1300, 1211, false).convertToFormat(QImage::Format_BGR888) << false << 24 << false;
    QTest::newRow("32-bit opaque, in parts") << colourImage(1100, 1001, false) << false << 24 << false;
    QTest::newRow("32-bit with alpha, in parts") << colourImage(1100, 1001, true) << false << 32 << true;
}

// Both our decoder and Qt's read back what we wrote, resolution included.
void TestEnginePng::roundTripsEveryDepth()
{
    QFETCH(QImage, image);
    QFETCH(bool, emptyPalette);
    QFETCH(int, decodedBits);
    QFETCH(bool, decodedAlpha);

    Raster raster = rasterFromImage(image, emptyPalette);
    // The two resolutions differ so that swapping them is noticed.
    raster.dpiX = 300;
    raster.dpiY = 150;
    const QByteArray encoded = encodeAs(PngFormatCode, raster);
    QVERIFY(!encoded.isEmpty());

    DecodeResult decoded;
    QCOMPARE(decodeWith(formatFor(PngFormatCode), inputOf(encoded), DecodeRequest(), decoded), Success);
    QCOMPARE(decoded.formatCode, int32_t(PngFormatCode));
    // The decoder has to account for every byte the encoder wrote, the end chunk included.
    QCOMPARE(decoded.encodedLength, int64_t(encoded.size()));
    QCOMPARE(decoded.raster.bitsPerPixel, decodedBits);
    QCOMPARE(decoded.raster.hasAlpha, decodedAlpha);
    QCOMPARE(decoded.raster.dpiX, 300);
    QCOMPARE(decoded.raster.dpiY, 150);
    QCOMPARE(pixelDifference(imageFromRaster(decoded.raster), image), QString());

    const QImage byQt = QImage::fromData(encoded, "png");
    QCOMPARE(pixelDifference(byQt, image), QString());
    // PNG stores whole pixels per metre, so 300 dpi becomes 11811 and converts back to 299.9994;
    // hence the rounding.
    QCOMPARE(qRound(byQt.dotsPerMeterX() * 0.0254), 300);
    QCOMPARE(qRound(byQt.dotsPerMeterY() * 0.0254), 150);
}

void TestEnginePng::growsPaletteToCoverEveryIndex()
{
    QImage image = indexedImage(16, 4, 16, false);
    // Cuts the table to 5 entries but leaves the pixels using indexes up to 15.
    image.setColorTable(image.colorTable().mid(0, 5));
    const QByteArray encoded = encodeAs(PngFormatCode, rasterFromImage(image));

    DecodeResult decoded;
    QCOMPARE(decodeWith(formatFor(PngFormatCode), inputOf(encoded), DecodeRequest(), decoded), Success);
    QCOMPARE(decoded.raster.bitsPerPixel, 8);
    const QImage back = imageFromRaster(decoded.raster);
    for (int x = 0; x < 16; ++x) {
        // Indexes 0 to 4 keep their colours, while 5 to 15, which had no entry, must read back as
        // opaque black.
        const QRgb expected = x < 5 ? image.colorTable().at(x) : 0xFF000000u;
        QCOMPARE(back.pixel(x, 0), expected);
    }
}

// Depths below 8 bits other than 1 come back as 8, 16-bit channels are reduced to 8, and
// transparency of any kind, tRNS included, gives 32.
void TestEnginePng::decodesLikeQt_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("decodedBits");

    QTest::newRow("Qt, 1-bit") << writtenByQt(monoImage(50, 7, {}), "png") << 1;
    QTest::newRow("Qt, 8-bit palette") << writtenByQt(indexedImage(50, 7, 100, false), "png") << 8;
    QTest::newRow("Qt, translucent palette") << writtenByQt(indexedImage(50, 7, 100, true), "png") << 32;
    QTest::newRow("Qt, grey") << writtenByQt(greyImage(50, 7), "png") << 8;
    QTest::newRow("Qt, 16-bit grey") << writtenByQt(greyImage(50, 7).convertToFormat(QImage::Format_Grayscale16), "png") << 8;
    QTest::newRow("Qt, RGB") << writtenByQt(colourImage(50, 7, false), "png") << 24;
    QTest::newRow("Qt, RGBA") << writtenByQt(colourImage(50, 7, true), "png") << 32;
    QTest::newRow("Qt, 16-bit RGBA") << writtenByQt(colourImage(50, 7, true).convertToFormat(QImage::Format_RGBA64), "png") << 32;

    const QString data = QStringLiteral(VY_TEST_DATA "/png/");
    QTest::newRow("interlaced 1-bit grey") << fileBytes(data + "basi0g01.png") << 1;
    QTest::newRow("interlaced 2-bit palette") << fileBytes(data + "basi3p02.png") << 8;
    QTest::newRow("interlaced 16-bit grey and alpha") << fileBytes(data + "basi4a16.png") << 32;
    QTest::newRow("2-bit grey") << fileBytes(data + "basn0g02.png") << 8;
    QTest::newRow("4-bit grey, tRNS") << fileBytes(data + "tbbn0g04.png") << 32;
    QTest::newRow("RGB, tRNS") << fileBytes(data + "tbrn2c08.png") << 32;
}

void TestEnginePng::decodesLikeQt()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, decodedBits);
    QVERIFY(!bytes.isEmpty());

    DecodeResult decoded;
    QCOMPARE(decodeWith(formatFor(PngFormatCode), inputOf(bytes), DecodeRequest(), decoded), Success);
    QCOMPARE(decoded.raster.bitsPerPixel, decodedBits);
    // Eight bits without a palette is grey with black at zero; other depths up to 8, including
    // 1-bit, count as palette images, and the rest are RGB.
    QCOMPARE(decoded.raster.photometric, int16_t(decodedBits == 8 && decoded.raster.palette.empty() ? BlackIsZeroPhotometric
                                                 : decodedBits <= 8 ? PalettePhotometric : RgbPhotometric));
    QCOMPARE(pixelDifference(imageFromRaster(decoded.raster),
                                  QImage::fromData(bytes, "png")), QString());
}

void TestEnginePng::matchesQtOnCorpus_data()
{
    addCorpusRows(QStringLiteral(VY_CORPUS "/png"), { QStringLiteral("*.png") });
}

// Both libpng underneath, so a file reads alike or is refused by both.
void TestEnginePng::matchesQtOnCorpus()
{
    QFETCH(QString, path);
    // An empty path is the row that stands for an absent corpus, so the test is skipped, not
    // failed.
    if (path.isEmpty())
        QSKIP("sample corpus not present");
    const QByteArray bytes = fileBytes(path);
    const QImage byQt = QImage::fromData(bytes, "png");

    DecodeResult decoded;
    const Status status = decodeWith(formatFor(PngFormatCode), inputOf(bytes), DecodeRequest(), decoded);
    // When Qt cannot read the file, any failure status will do; the reason need not match.
    if (byQt.isNull()) {
        QVERIFY(status != Success);
        return;
    }
    QCOMPARE(status, Success);
    // Applies only to the row with exactly this tag, so corpus rows must keep their folder in the
    // name. If Qt ever came to agree on this file, the unexpected pass would be reported as a
    // failure.
    QEXPECT_FAIL("pngsuite/tbbn2c16.png", "Qt ignores tRNS in 16-bit RGB", Continue);
    QCOMPARE(pixelDifference(imageFromRaster(decoded.raster), byQt), QString());
}

void TestEnginePng::stopsJustAfterImageEnd_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("trailer");

    const QByteArray ours = encodeAs(PngFormatCode, rasterFromImage(colourImage(20, 20, true)));
    const QByteArray interlaced = fileBytes(QStringLiteral(VY_TEST_DATA "/png/basi4a16.png"));
    QTest::newRow("nothing after") << ours << QByteArray();
    // The length is given because the text starts with zero bytes: 4 zeros and 12 characters. They
    // look like the start of another end chunk, which a search for the last IEND would fall for.
    QTest::newRow("garbage after") << ours << QByteArray("\0\0\0\0IEND garbage", 16);
    QTest::newRow("second image") << ours << writtenByQt(greyImage(5, 5), "png");
    // Interlaced data is read in several passes, and the end must still be found exactly.
    QTest::newRow("interlaced, then ours") << interlaced << ours;
}

void TestEnginePng::stopsJustAfterImageEnd()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, trailer);
    QVERIFY(!first.isEmpty());

    DecodeResult decoded;
    QCOMPARE(decodeWith(formatFor(PngFormatCode), inputOf(first + trailer), DecodeRequest(), decoded), Success);
    // Counts the first image alone, so whatever follows starts at this offset.
    QCOMPARE(decoded.encodedLength, int64_t(first.size()));
}

void TestEnginePng::probesHeaderOnly_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("photometric");

    QTest::newRow("1-bit") << monoImage(70, 30, {}) << int(PalettePhotometric);
    QTest::newRow("grey") << greyImage(70, 30) << int(BlackIsZeroPhotometric);
    QTest::newRow("palette") << indexedImage(70, 30, 50, false) << int(PalettePhotometric);
    QTest::newRow("RGB") << colourImage(70, 30, false) << int(RgbPhotometric);
    QTest::newRow("RGBA") << colourImage(70, 30, true) << int(RgbPhotometric);
}

// The header alone is enough: the image data is cut away.
void TestEnginePng::probesHeaderOnly()
{
    QFETCH(QImage, image);
    QFETCH(int, photometric);
    Raster raster = rasterFromImage(image);
    raster.dpiX = 96;
    raster.dpiY = 72;
    const QByteArray encoded = encodeAs(PngFormatCode, raster);
    // Gives the position of the chunk type. Keeping 4 more bytes leaves the name and none of the
    // compressed data, so a probe that touched the pixels would fail.
    const int imageData = encoded.indexOf("IDAT");
    QVERIFY(imageData > 0);

    ProbeResult probed;
    QCOMPARE(probeWith(formatFor(PngFormatCode), inputOf(encoded.left(imageData + 4)), probed), Success);
    QCOMPARE(probed.formatCode, int32_t(PngFormatCode));
    QCOMPARE(probed.width, 70);
    QCOMPARE(probed.height, 30);
    QCOMPARE(probed.dpiX, 96);
    QCOMPARE(probed.dpiY, 72);
    QCOMPARE(probed.photometric, int16_t(photometric));
    // The 8-byte signature is enough to recognise the format.
    QVERIFY(sniffs(formatFor(PngFormatCode), inputOf(encoded.left(8))));
}

void TestEnginePng::refusesCutDamagedAndOversizedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray whole = encodeAs(PngFormatCode, rasterFromImage(colourImage(64, 64, false)));
    QByteArray badImageCrc = whole;
    // Flips bits in the seventh byte of the chunk's data, past the 4 letters of its type. The
    // stored CRC is left alone, so it no longer matches.
    badImageCrc[whole.indexOf("IDAT") + 10] = char(badImageCrc[whole.indexOf("IDAT") + 10] ^ 0x55);

    // 20 bytes end just after the width, before the height.
    QTest::newRow("cut in the header") << whole.left(20);
    QTest::newRow("cut in the image data") << whole.left(whole.size() / 2);
    // Only the last byte of the end chunk's CRC is missing, and all the pixels are there; the file
    // must still be refused.
    QTest::newRow("cut in the end chunk") << whole.left(whole.size() - 1);
    QTest::newRow("damaged image data") << badImageCrc;
    // Claims 900 million pixels with each side well within the other limit tested below.
    QTest::newRow("over the pixel ceiling") << withSize(whole, 30000, 30000);
    // One row of 2,097,152 pixels is a modest total, so this reaches the check on a single side.
    QTest::newRow("over the side limit") << withSize(whole, 1u << 21, 1);
}

void TestEnginePng::refusesCutDamagedAndOversizedFiles()
{
    QFETCH(QByteArray, bytes);

    // The signature is intact in every row, so the file is still taken for a PNG and the refusal
    // has to come from decoding.
    QVERIFY(sniffs(formatFor(PngFormatCode), inputOf(bytes)));
    DecodeResult decoded;
    QVERIFY(decodeWith(formatFor(PngFormatCode), inputOf(bytes), DecodeRequest(), decoded) != Success);
    // A failed decode must not leave a partly filled raster behind.
    QVERIFY(decoded.raster.storage.empty());
}

// No window system is needed, since QImage works without a QGuiApplication.
QTEST_GUILESS_MAIN(TestEnginePng)
#include "tst_engine_png.moc"
