// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "referencedecoders.h"

#include <QtTest>

using namespace vyengine;

namespace {

// Tests the Sun raster decoder, encoder and probe with stored samples and with images written and
// read back. encoded() rewrites a standard file in the byte-encoded form, so that one image can be
// checked through both, and it also supplies a file cut inside an escape. The header is eight
// big-endian 32-bit numbers, which the tests reach by byte offset: depth at 12, type at 20, colour
// map type at 24 and its length at 28. ImageMagick is asked last, because its absence skips the
// rest of a test.
QString sample(const char *name)
{
    return QStringLiteral(VY_TEST_DATA "/sunraster/") + QLatin1String(name);
}

// The byte-encoded form of a standard file: every byte as a run, 0x80 as
// its escape, so that runs cross rows.
QByteArray encoded(const QByteArray &standard)
{
    QByteArray file = standard.left(32);
    // Type 2 marks byte-encoded pixels; the other header fields stay as the standard file has
    // them.
    putBe32(file, 20, 2);
    // The low two bytes of the length are enough for the maps used here: 256 colours take 768
    // bytes, stored as 3 and 0.
    const int mapLength = int(uchar(standard[31])) | int(uchar(standard[30])) << 8;
    // The colour map is copied as it is, since only the pixels are encoded.
    file += standard.mid(32, mapLength);
    const QByteArray pixels = standard.mid(32 + mapLength);
    for (int i = 0; i < pixels.size();) {
        int run = 1;
        // The count byte holds the run less one, so 256 is the longest run it can express.
        while (i + run < pixels.size() && run < 256 && pixels[i + run] == pixels[i])
            ++run;
        // Three bytes of 5 become 0x80, 2, 5, while a single 7 stays 7. The cast matters where
        // char is signed: there a stored 0x80 reads as -128 and would never equal the plain
        // number.
        if (run == 1 && pixels[i] != char(0x80)) {
            file += pixels[i];
        } else if (run == 1) {
            // A lone 0x80 takes two bytes, with no value after the zero count. Two in a row are an
            // ordinary run: 0x80, 1, 0x80.
            file += char(0x80);
            file += char(0);
        } else {
            file += char(0x80);
            file += char(run - 1);
            file += pixels[i];
        }
        i += run;
    }
    return file;
}

} // namespace

class TestEngineSunRaster : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatOtherProgramsWrite_data();
    void readsWhatOtherProgramsWrite();
    void roundTripsThroughOurCoderAndOthers_data();
    void roundTripsThroughOurCoderAndOthers();
    void readsPaddingAsOpaque();
    void probesHeader();
    void refusesDamagedInput_data();
    void refusesDamagedInput();
};

void TestEngineSunRaster::readsWhatOtherProgramsWrite_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("bits");
    // False where ImageMagick's result is no usable reference; such a row is still compared with
    // the other decoders.
    QTest::addColumn<bool>("magickAgrees");

    QTest::newRow("RGB order, ImageMagick") << sample("rgb-magick.ras") << 24 << true;
    QTest::newRow("with alpha, ImageMagick") << sample("rgba-magick.ras") << 32 << true;
    QTest::newRow("colour map, ImageMagick") << sample("palette-magick.ras") << 8 << true;
    // ImageMagick stops short of the last row's end when rows are padded.
    QTest::newRow("colour map, RLE, Netpbm") << sample("palette-netpbm-rle.ras") << 8 << false;
    QTest::newRow("grey colour map, Netpbm") << sample("grey-netpbm.ras") << 8 << true;
    QTest::newRow("1 bit, RLE, Netpbm") << sample("mono-netpbm-rle.ras") << 1 << true;
    QTest::newRow("BGR, Netpbm") << sample("rgb24-netpbm.ras") << 24 << true;
}

// As ImageMagick, KImageFormats and Netpbm decode them.
void TestEngineSunRaster::readsWhatOtherProgramsWrite()
{
    QFETCH(QString, path);
    QFETCH(int, bits);
    QFETCH(bool, magickAgrees);

    const QByteArray bytes = fileBytes(path);
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(sniffStrength(formatFor(SunRasterFormatCode), inputOf(bytes)), FullSignature);
    DecodeResult decoded;
    QCOMPARE(decodeAs(SunRasterFormatCode, bytes, decoded), Success);
    QCOMPARE(decoded.raster.bitsPerPixel, bits);
    const QImage ours = imageFromRaster(decoded.raster);

    const QImage byNetpbm = reference::byNetpbm(bytes, QStringLiteral("rasttopnm"));
    // Netpbm's image has no alpha, so 32-bit files are compared with ImageMagick alone.
    if (!byNetpbm.isNull() && bits != 32)
        QCOMPARE(pixelDifference(ours, byNetpbm), QString());
    const QImage byKde = QImage::fromData(bytes, "ras");
    if (!byKde.isNull() && bits != 32)
        QCOMPARE(pixelDifference(ours, byKde), QString());
    const QImage byMagick = reference::byImageMagick(bytes, QStringLiteral("sun"));
    if (byMagick.isNull())
        QSKIP("ImageMagick is not installed");
    if (magickAgrees)
        QCOMPARE(pixelDifference(ours, byMagick), QString());
}

void TestEngineSunRaster::roundTripsThroughOurCoderAndOthers_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("depth");

    // The three 1-bit images share their pixel indexes and differ only in their colours. Black and
    // white fit depth 1 in either order; two other colours are expected as a colour map at depth
    // 8.
    const QImage mono = gradientImage(13, 5, QImage::Format_Mono);
    QImage blackFirst = mono;
    blackFirst.setColorTable({0xFF000000u, 0xFFFFFFFFu});
    QImage coloured = mono;
    coloured.setColorTable({0xFF336699u, 0xFFFFCC00u});
    QTest::newRow("1 bit, white first") << mono << 1;
    QTest::newRow("1 bit, black first") << blackFirst << 1;
    QTest::newRow("1 bit in colours") << coloured << 8;
    QTest::newRow("palette") << patternImage(37, 9, QImage::Format_Indexed8) << 8;
    QTest::newRow("grey") << patternImage(21, 4, QImage::Format_Grayscale8) << 8;
    // Rows are padded to an even length: 33 pixels take 99 bytes and one of padding, which must
    // not shift the next row.
    QTest::newRow("24 bits, odd width") << patternImage(33, 7, QImage::Format_BGR888) << 24;
    QTest::newRow("opaque 32 bits") << patternImage(16, 3, QImage::Format_RGB32) << 24;
    QTest::newRow("32 bits with alpha") << patternImage(19, 8, QImage::Format_ARGB32) << 32;
}

void TestEngineSunRaster::roundTripsThroughOurCoderAndOthers()
{
    QFETCH(QImage, image);
    QFETCH(int, depth);

    const QByteArray standard = encodeAs(SunRasterFormatCode, rasterFromImage(image));
    QVERIFY(!standard.isEmpty());
    // The low byte of the depth, which starts at 12.
    QCOMPARE(int(uchar(standard[15])), depth);
    // Both forms of the file must give the same picture.
    for (const QByteArray &bytes : {standard, encoded(standard)}) {
        DecodeResult decoded;
        QCOMPARE(decodeAs(SunRasterFormatCode, bytes, decoded), Success);
        QCOMPARE(pixelDifference(imageFromRaster(decoded.raster), image), QString());
    }

    const QImage byNetpbm = reference::byNetpbm(standard, QStringLiteral("rasttopnm"));
    if (!byNetpbm.isNull() && depth != 32)
        QCOMPARE(pixelDifference(byNetpbm, image), QString());
    const QImage byMagick = reference::byImageMagick(standard, QStringLiteral("sun"));
    if (byMagick.isNull())
        QSKIP("ImageMagick is not installed");
    QCOMPARE(pixelDifference(byMagick, image), QString());
}

// A fourth byte that is zero in every pixel is padding, not transparency.
void TestEngineSunRaster::readsPaddingAsOpaque()
{
    const QImage image = patternImage(5, 3, QImage::Format_RGB32);
    QImage clear = image.convertToFormat(QImage::Format_ARGB32);
    // Zeroes the fourth byte and keeps the colours, so that image remains the expected result.
    for (int y = 0; y < clear.height(); ++y) {
        for (int x = 0; x < clear.width(); ++x)
            clear.setPixel(x, y, clear.pixel(x, y) & 0x00FFFFFFu);
    }
    Raster raster = rasterFromImage(clear);
    // Set by hand, so that the raster counts as one with alpha although its alpha bytes are all
    // zero.
    raster.hasAlpha = true;
    const QByteArray bytes = encodeAs(SunRasterFormatCode, raster);
    DecodeResult decoded;
    QCOMPARE(decodeAs(SunRasterFormatCode, bytes, decoded), Success);
    // With the zeros taken as alpha, the whole picture would be invisible.
    QVERIFY(!decoded.raster.hasAlpha);
    QCOMPARE(pixelDifference(imageFromRaster(decoded.raster), image), QString());
}

void TestEngineSunRaster::probesHeader()
{
    const QByteArray bytes = fileBytes(sample("palette-magick.ras"));
    ProbeResult probed;
    QCOMPARE(probeWith(formatFor(SunRasterFormatCode), inputOf(bytes), probed), Success);
    QCOMPARE(probed.width, 23);
    QCOMPARE(probed.height, 9);
    QCOMPARE(probed.photometric, int16_t(PalettePhotometric));
}

void TestEngineSunRaster::refusesDamagedInput_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray rle = fileBytes(sample("palette-netpbm-rle.ras"));
    const QByteArray standard = fileBytes(sample("rgb24-netpbm.ras"));
    QTest::newRow("RLE cut") << rle.left(rle.size() - 5);
    // Ends the file right after the first 0x80 found from byte 40 on, past the 32-byte header, so
    // that its count is missing. The sample has to contain such a byte when encoded.
    QTest::newRow("RLE cut in an escape") << encoded(standard).left(encoded(standard).indexOf(char(0x80), 40) + 1);
    QTest::newRow("standard cut") << standard.left(standard.size() - 1);
    QTest::newRow("header only") << standard.left(32);
    QByteArray depth = standard;
    // Only the depth changes; 16 is not among the depths the other tests read, which are 1, 8, 24
    // and 32.
    putBe32(depth, 12, 16);
    QTest::newRow("16 bits") << depth;
    QByteArray mapType = rle;
    putBe32(mapType, 24, 2);
    QTest::newRow("raw colour map") << mapType;
    QByteArray mapPast = rle;
    // The map starts after 32 header bytes, so a length equal to the file's runs 32 bytes past its
    // end.
    putBe32(mapPast, 28, uint32_t(rle.size()));
    QTest::newRow("colour map past the end") << mapPast;
    QByteArray type = standard;
    putBe32(type, 20, 4);
    QTest::newRow("TIFF payload") << type;
}

void TestEngineSunRaster::refusesDamagedInput()
{
    QFETCH(QByteArray, bytes);
    DecodeResult decoded;
    // The test accepts any failure, so a new error code does not break it.
    QVERIFY(decodeAs(SunRasterFormatCode, bytes, decoded) != Success);
}

QTEST_GUILESS_MAIN(TestEngineSunRaster)
#include "tst_engine_sunraster.moc"
