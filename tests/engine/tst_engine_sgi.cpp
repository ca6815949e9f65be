// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "referencedecoders.h"

#include <QtTest>

using namespace vyengine;

namespace {

// Tests reading, writing and probing SGI images against stored samples, files built in memory and
// other programs' decoders. Each _data method fills a table whose rows Qt Test feeds one at a time
// to the test of the same name. header() lays out the first 512 bytes and sixteenBitRle() puts row
// tables and packets behind them, for good and damaged files alike. Comparisons with other
// decoders stand last in a test, since a missing ImageMagick skips whatever follows.
QString sample(const char *name)
{
    return QStringLiteral(VY_TEST_DATA "/sgi/") + QLatin1String(name);
}

QByteArray header(int storage, int bpc, int width, int height, int channels)
{
    // Numbers are big-endian, and what is not set below stays zero, including the colormap kind at
    // 104 to 107, where zero means plain pixels.
    QByteArray h(512, '\0');
    putBe16(h, 0, 474);
    h[2] = char(storage);
    h[3] = char(bpc);
    // The dimension is 2 for a single plane of rows and 3 for a stack of planes, so it has to
    // follow the channel count.
    putBe16(h, 4, channels == 1 ? 2 : 3);
    putBe16(h, 6, width);
    putBe16(h, 8, height);
    putBe16(h, 10, channels);
    return h;
}

// A grey RLE file with 16-bit samples, one row per table entry: each row
// is given as its packets.
QByteArray sixteenBitRle(int width, const QVector<QVector<int>> &rows)
{
    QByteArray file = header(1, 2, width, rows.size(), 1);
    // Room for two tables of 32-bit entries, row offsets and then row lengths. With two rows that
    // is 16 bytes, so the first packets start at 528.
    file += QByteArray(8 * rows.size(), '\0');
    for (int y = 0; y < rows.size(); ++y) {
        // Offsets count from the start of the file, so the size before this row's packets are
        // added is where the row begins.
        putBe32(file, 512 + 4 * y, uint32_t(file.size()));
        for (int value : rows[y]) {
            file += char(value >> 8);
            file += char(value);
        }
        // Lengths are in bytes, not samples: a row given as six values gets 12.
        putBe32(file, 512 + 4 * (rows.size() + y), uint32_t(2 * rows[y].size()));
    }
    return file;
}

} // namespace

class TestEngineSgi : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatOtherProgramsWrite_data();
    void readsWhatOtherProgramsWrite();
    void readsSixteenBitRle();
    void roundTripsThroughOurCoderAndOthers_data();
    void roundTripsThroughOurCoderAndOthers();
    void probesHeader();
    void refusesDamagedInput_data();
    void refusesDamagedInput();
};

// Files ImageMagick and Netpbm wrote, decoded as ImageMagick decodes them.
void TestEngineSgi::readsWhatOtherProgramsWrite_data()
{
    QTest::addColumn<QString>("path");
    // The depth expected after decoding, not the file's: 16-bit samples come out as 8 bits a
    // channel.
    QTest::addColumn<int>("bits");

    QTest::newRow("RGB, RLE") << sample("rgb-rle.sgi") << 24;
    QTest::newRow("RGBA, verbatim") << sample("rgba-verbatim.sgi") << 32;
    QTest::newRow("grey, 16 bits") << sample("grey16-verbatim.sgi") << 8;
    QTest::newRow("RGB, 16 bits") << sample("rgb16-verbatim.sgi") << 24;
    QTest::newRow("grey, Netpbm") << sample("grey-netpbm.sgi") << 8;
}

void TestEngineSgi::readsWhatOtherProgramsWrite()
{
    QFETCH(QString, path);
    QFETCH(int, bits);

    const QByteArray bytes = fileBytes(path);
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(sniffStrength(formatFor(SgiFormatCode), inputOf(bytes)), WeakSignature);
    DecodeResult decoded;
    QCOMPARE(decodeAs(SgiFormatCode, bytes, decoded), Success);
    QCOMPARE(decoded.raster.bitsPerPixel, bits);
    const QImage ours = imageFromRaster(decoded.raster);

    const QImage byMagick = reference::byImageMagick(bytes, QStringLiteral("sgi"));
    // Skipping leaves the function, so the comparison with Qt's plug-in below also depends on
    // ImageMagick being there.
    if (byMagick.isNull())
        QSKIP("ImageMagick is not installed");
    // pixelDifference() describes a mismatch in words; an empty text means that the images agree.
    QCOMPARE(pixelDifference(ours, byMagick), QString());
    const QImage byKde = QImage::fromData(bytes, "rgb");
    if (!byKde.isNull())
        QCOMPARE(pixelDifference(ours, byKde), QString());
}

// 16-bit samples scale to 8 bits with rounding, runs and literals alike.
void TestEngineSgi::readsSixteenBitRle()
{
    // The low seven bits of a packet count samples and 0x80 marks literals. 0x02 repeats 0xFFFF
    // twice, 0x0082 copies the next two values, and 0x0000 ends the row.
    const QByteArray file = sixteenBitRle(4, {{0x02, 0xFFFF, 0x0082, 0x0000, 0x8080, 0x0000},
                                              {0x04, 0x1234, 0x0000}});
    DecodeResult decoded;
    QCOMPARE(decodeAs(SgiFormatCode, file, decoded), Success);
    QCOMPARE(decoded.raster.bitsPerPixel, 8);
    // SGI stores the bottom row first, so the second row given above is the top one here. 0x1234
    // is 4660, and 4660 / 257 rounds to 18, or 0x12; 0x8080 gives exactly 0x80.
    const uint8_t top[] = {0x12, 0x12, 0x12, 0x12};
    const uint8_t bottom[] = {0xFF, 0xFF, 0x00, 0x80};
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(decoded.raster.row(0)), 4), QByteArray(reinterpret_cast<const char *>(top), 4));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(decoded.raster.row(1)), 4), QByteArray(reinterpret_cast<const char *>(bottom), 4));
}

void TestEngineSgi::roundTripsThroughOurCoderAndOthers_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("channels");

    QTest::newRow("grey") << patternImage(37, 11, QImage::Format_Grayscale8) << 1;
    QTest::newRow("RGB") << patternImage(300, 7, QImage::Format_BGR888) << 3;
    // The fourth byte of an opaque image carries nothing, so three channels are expected in the
    // file.
    QTest::newRow("opaque 32 bits") << patternImage(33, 5, QImage::Format_RGB32) << 3;
    // A row of 129 samples is longer than the 127 that one run-length packet can count.
    QTest::newRow("RGBA") << patternImage(129, 6, QImage::Format_ARGB32) << 4;
    QTest::newRow("palette") << patternImage(19, 4, QImage::Format_Indexed8) << 3;
    QTest::newRow("1 bit") << gradientImage(13, 3, QImage::Format_Mono) << 1;
    QTest::newRow("one pixel") << patternImage(1, 1, QImage::Format_ARGB32) << 4;
}

void TestEngineSgi::roundTripsThroughOurCoderAndOthers()
{
    QFETCH(QImage, image);
    QFETCH(int, channels);

    const QByteArray encoded = encodeAs(SgiFormatCode, rasterFromImage(image));
    QVERIFY(!encoded.isEmpty());
    // Byte 11 is the low half of the channel count that starts at 10.
    QCOMPARE(int(uchar(encoded[11])), channels);
    DecodeResult decoded;
    QCOMPARE(decodeAs(SgiFormatCode, encoded, decoded), Success);
    QCOMPARE(decoded.encodedLength, int64_t(encoded.size()));
    QCOMPARE(pixelDifference(imageFromRaster(decoded.raster), image), QString());

    const QImage byMagick = reference::byImageMagick(encoded, QStringLiteral("sgi"));
    if (byMagick.isNull())
        QSKIP("ImageMagick is not installed");
    QCOMPARE(pixelDifference(byMagick, image), QString());
    const QImage byNetpbm = reference::byNetpbm(encoded, QStringLiteral("sgitopnm"));
    // The PNM image that Netpbm gives back has no alpha to compare, so four-channel files are left
    // out.
    if (!byNetpbm.isNull() && channels != 4)
        QCOMPARE(pixelDifference(byNetpbm, image), QString());
}

void TestEngineSgi::probesHeader()
{
    const QByteArray bytes = fileBytes(sample("grey16-verbatim.sgi"));
    ProbeResult probed;
    QCOMPARE(probeWith(formatFor(SgiFormatCode), inputOf(bytes), probed), Success);
    QCOMPARE(probed.formatCode, int32_t(SgiFormatCode));
    QCOMPARE(probed.width, 23);
    QCOMPARE(probed.height, 9);
    QCOMPARE(probed.photometric, int16_t(BlackIsZeroPhotometric));
}

void TestEngineSgi::refusesDamagedInput_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray rle = fileBytes(sample("rgb-rle.sgi"));
    const QByteArray verbatim = fileBytes(sample("rgba-verbatim.sgi"));
    QTest::newRow("RLE cut") << rle.left(rle.size() - 20);
    QTest::newRow("verbatim cut") << verbatim.left(verbatim.size() - 1);
    QTest::newRow("header only") << rle.left(512);
    QByteArray offsetPast = rle;
    // The first offset entry now equals the file size, the lowest offset with no byte behind it.
    putBe32(offsetPast, 512, uint32_t(rle.size()));
    QTest::newRow("row offset past the end") << offsetPast;
    QTest::newRow("run past the width") << sixteenBitRle(4, {{0x05, 0x1234, 0x0000}});
    // The run fills all four pixels, but the closing zero packet is missing and the row's length
    // ends with the run.
    QTest::newRow("row without its end") << sixteenBitRle(4, {{0x04, 0x1234}});
    QTest::newRow("row short of its width") << sixteenBitRle(4, {{0x03, 0x1234, 0x0000}});
    QByteArray channels = verbatim;
    putBe16(channels, 10, 5);
    QTest::newRow("five channels") << channels;
    QByteArray colormap = verbatim;
    // The low byte of the big-endian colormap field at 104.
    colormap[107] = 1;
    QTest::newRow("dithered") << colormap;
}

void TestEngineSgi::refusesDamagedInput()
{
    QFETCH(QByteArray, bytes);
    DecodeResult decoded;
    // Which error comes back is left open; only success fails the test.
    QVERIFY(decodeAs(SgiFormatCode, bytes, decoded) != Success);
}

QTEST_GUILESS_MAIN(TestEngineSgi)
#include "tst_engine_sgi.moc"
