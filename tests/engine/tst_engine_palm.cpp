// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "referencedecoders.h"

#include <QtTest>

using namespace vyengine;

namespace {

QString sample(const char *name)
{
    return QStringLiteral(VY_TEST_DATA "/palm/") + QLatin1String(name);
}

// Numbers of two bytes are stored high byte first. Bytes 10, 11, 14 and 15 stay zero, and the
// callers here all leave compression at its default.
QByteArray header(int width, int height, int rowBytes, int flags, int depth, int version, int transparentIndex = 0,
                  int compression = 0xFF)
{
    QByteArray h(16, '\0');
    putBe16(h, 0, uint32_t(width));
    putBe16(h, 2, uint32_t(height));
    putBe16(h, 4, uint32_t(rowBytes));
    putBe16(h, 6, uint32_t(flags));
    h[8] = char(depth);
    h[9] = char(version);
    h[12] = char(transparentIndex);
    h[13] = char(compression);
    return h;
}

QImage decoded(const QByteArray &bytes, Status *status = nullptr)
{
    DecodeResult result;
    const Status decodedStatus = decodeAs(PalmFormatCode, bytes, result);
    if (status)
        *status = decodedStatus;
    return decodedStatus == Success ? imageFromRaster(result.raster) : QImage();
}

// Every index of the system palette, one a pixel.
QByteArray systemPaletteFile()
{
    // One row of 256 pixels at 8 bits is 256 bytes. With the 16 of the header the file has 272,
    // and no palette is stored in it.
    QByteArray file = header(256, 1, 256, 0, 8, 1);
    for (int i = 0; i < 256; ++i)
        file += char(i);
    return file;
}

} // namespace

// The samples and the made files that ImageMagick reads are compared with its reading. Direct
// colour and transparency are checked against pixels worked out by hand.
class TestEnginePalm : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatImageMagickReads_data();
    void readsWhatImageMagickReads();
    void readsDirectColourAndTransparency();
    void probesHeader();
    void refusesWhatItCannotRead_data();
    void refusesWhatItCannotRead();
};

void TestEnginePalm::readsWhatImageMagickReads_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("4 bits, uncompressed") << fileBytes(sample("palette4-magick.palm"));
    QTest::newRow("4 bits, RLE") << fileBytes(sample("rle-magick.palm"));
    QTest::newRow("4 bits, by scanline") << fileBytes(sample("scanline-magick.palm"));
    QTest::newRow("8 bits, the system palette") << systemPaletteFile();
    // Sixteen pixels of 2 bits take 4 bytes a row. 0x1B holds the values 0, 1, 2, 3 and 0xE4 the
    // same backwards, while each byte of the second row repeats one value four times. All four
    // greys thus appear in every position within a byte.
    QByteArray grey2 = header(16, 2, 4, 0, 2, 0);
    grey2 += QByteArray("\x1b\x1b\xe4\xe4\x00\x55\xaa\xff", 8);
    QTest::newRow("2 bits, version 0 grey") << grey2;
}

void TestEnginePalm::readsWhatImageMagickReads()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(sniffFormat(inputOf(bytes)), &formatFor(PalmFormatCode));
    const QImage ours = decoded(bytes);
    QVERIFY(!ours.isNull());
    const QImage byMagick = reference::byImageMagick(bytes, QStringLiteral("palm"));
    if (byMagick.isNull())
        QSKIP("ImageMagick is not installed");
    QCOMPARE(pixelDifference(ours, byMagick), QString());
}

void TestEnginePalm::readsDirectColourAndTransparency()
{
    // Two blocks of 4 bytes stand between header and pixels: the bits of red, green and blue (5,
    // 6, 5), then the transparent colour. 0x2000 is the flag for transparency, set in the indexed
    // file below too.
    QByteArray direct = header(3, 1, 6, 0x0400 | 0x2000, 16, 2);
    direct += QByteArray("\x05\x06\x05\x00", 4);
    direct += QByteArray("\x00\x00\xff\x00", 4);   // transparent: index, then pure green
    // Sixteen bits a pixel, high byte first: F800 has only the five red bits set, 07E0 the six
    // green and 001F the five blue. The middle one equals the transparent colour and loses its
    // alpha.
    direct += QByteArray("\xf8\x00\x07\xe0\x00\x1f", 6);
    QImage expected(3, 1, QImage::Format_ARGB32);
    expected.setPixel(0, 0, qRgb(255, 0, 0));
    expected.setPixel(1, 0, qRgba(0, 255, 0, 0));
    expected.setPixel(2, 0, qRgb(0, 0, 255));
    QCOMPARE(pixelDifference(decoded(direct), expected), QString());

    // The bytes 01 23 are the pixels 0, 1, 2 and 3, and index 3 is named transparent, so only the
    // last pixel disappears.
    QByteArray indexed = header(4, 1, 2, 0x2000, 4, 1, 3);
    indexed += QByteArray("\x01\x23", 2);
    const QImage ours = decoded(indexed);
    QCOMPARE(qAlpha(ours.pixel(3, 0)), 0);
    // With no palette in the file the built-in one for 4 bits applies, which starts at white:
    // index 0 is 255 and index 1 is 238.
    QCOMPARE(ours.pixel(0, 0), qRgb(255, 255, 255));
    QCOMPARE(ours.pixel(1, 0), qRgb(238, 238, 238));
}

void TestEnginePalm::probesHeader()
{
    ProbeResult probed;
    QCOMPARE(probeAs(PalmFormatCode, fileBytes(sample("rle-magick.palm")), probed), Success);
    QCOMPARE(probed.formatCode, int32_t(PalmFormatCode));
    QCOMPARE(QSize(probed.width, probed.height), QSize(20, 10));
}

void TestEnginePalm::refusesWhatItCannotRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    const QByteArray plain = systemPaletteFile();
    QTest::newRow("cut") << plain.left(plain.size() - 1) << int(BadData);
    // The compressed samples are cut by a few bytes and not by one, so that coded pixels are
    // missing for certain and not just a byte of filling at the end.
    const QByteArray rle = fileBytes(sample("rle-magick.palm"));
    QTest::newRow("RLE cut") << rle.left(rle.size() - 4) << int(BadData);
    const QByteArray scan = fileBytes(sample("scanline-magick.palm"));
    QTest::newRow("scanline cut") << scan.left(scan.size() - 10) << int(BadData);
    QByteArray v3 = plain;
    // Byte 9 is the version. Nothing else changes, so the number by itself must lead to
    // Unsupported.
    v3[9] = 3;
    QTest::newRow("version 3") << v3 << int(Unsupported);
    QByteArray narrow = plain;
    // 256 pixels of 8 bits need 256 bytes a row. The file still has more data than one row of 100
    // bytes, so the refusal has to come from comparing row length and width.
    putBe16(narrow, 4, 100);
    QTest::newRow("rows shorter than the width") << narrow << int(BadData);
}

void TestEnginePalm::refusesWhatItCannotRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    Status decodedStatus = Success;
    decoded(bytes, &decodedStatus);
    QCOMPARE(int(decodedStatus), status);
}

QTEST_GUILESS_MAIN(TestEnginePalm)
#include "tst_engine_palm.moc"
