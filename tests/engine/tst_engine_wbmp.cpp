// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "dispatch.h"
#include "toolpipeline.h"

#include <QImageReader>
#include <QtTest>

using namespace vyengine;

namespace {

// Sends the image to convert as PNG on standard input and takes the WBMP from standard output,
// with no temporary files.
QByteArray byMagick(const QImage &image)
{
    return toolpipeline::run({{QStringLiteral("convert"), QStringLiteral("png:-"), QStringLiteral("wbmp:-")}},
                             writtenByQt(image, "png"));
}

// Qt's own plug-in, from qtimageformats.
QImage byQt(const QByteArray &file)
{
    return QImage::fromData(file, "wbmp");
}

// Going through Format_Mono leaves two colours at most; RGB32 then lets the result be compared
// with decoded images by colour.
QImage twoLevels(int width, int height)
{
    return patternImage(width, height, QImage::Format_Mono).convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestEngineWbmp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsWhatImageMagickWrites_data();
    void readsWhatImageMagickWrites();
    void writesWhatOthersRead_data();
    void writesWhatOthersRead();
    void sniffsOnlyExactStructures_data();
    void sniffsOnlyExactStructures();
    void refusesDamagedInput_data();
    void refusesDamagedInput();
    void refusesOversizeBeforeAllocating();
};

void TestEngineWbmp::initTestCase()
{
    // A skip in initTestCase skips all the tests of the class, since ImageMagick supplies the
    // files and the reference bytes. A missing Qt plug-in is a failure instead.
    if (!toolpipeline::have("convert"))
        QSKIP("ImageMagick is not installed");
    QVERIFY(QImageReader::supportedImageFormats().contains("wbmp"));
}

void TestEngineWbmp::readsWhatImageMagickWrites_data()
{
    QTest::addColumn<QImage>("image");

    // 13 pixels take two bytes a row with three bits unused, while 16 fill theirs exactly. Sizes
    // above 127 need several bytes of seven bits each: 300 is 82 2C, as 2 * 128 + 44, and 130 is
    // 81 02.
    QTest::newRow("narrow") << twoLevels(13, 5);
    QTest::newRow("whole bytes") << twoLevels(16, 4);
    QTest::newRow("multi-byte sizes") << twoLevels(300, 130);
}

void TestEngineWbmp::readsWhatImageMagickWrites()
{
    QFETCH(QImage, image);
    const QByteArray file = byMagick(image);
    QVERIFY(!file.isEmpty());

    // WBMP has no signature, so the best a sniff can claim is a guess from the structure.
    QCOMPARE(sniffStrength(formatFor(WbmpFormatCode), inputOf(file)), StructureGuess);
    QCOMPARE(sniffFormat(inputOf(file)), &formatFor(WbmpFormatCode));
    ProbeResult probe;
    QCOMPARE(probeWith(formatFor(WbmpFormatCode), inputOf(file), probe), Success);
    QCOMPARE(probe.width, image.width());
    QCOMPARE(probe.height, image.height());

    DecodeResult result;
    QCOMPARE(decodeAs(WbmpFormatCode, file, result), Success);
    QCOMPARE(result.raster.bitsPerPixel, 1);
    QCOMPARE(result.raster.photometric, probe.photometric);
    // The decoder has to account for the whole file, with no bytes left over.
    QCOMPARE(result.encodedLength, qint64(file.size()));
    const QImage decoded = imageFromRaster(result.raster);
    QCOMPARE(pixelDifference(decoded, byQt(file)), QString());
    QCOMPARE(pixelDifference(decoded, image), QString());
}

void TestEngineWbmp::writesWhatOthersRead_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QImage>("expected");

    const QImage levels = twoLevels(37, 9);
    QTest::newRow("mono") << patternImage(37, 9, QImage::Format_Mono) << levels;
    QTest::newRow("colour of two levels") << levels << levels;
    QImage grey(4, 1, QImage::Format_Grayscale8);
    // 127 and 128 lie on either side of the threshold, so moving it by one level either way fails
    // this row.
    const uchar values[] = {0, 127, 128, 255};
    std::memcpy(grey.scanLine(0), values, 4);
    QImage thresholded(4, 1, QImage::Format_RGB32);
    const QRgb levelsOf[] = {0xFF000000u, 0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu};
    for (int x = 0; x < 4; ++x)
        thresholded.setPixel(x, 0, levelsOf[x]);
    QTest::newRow("grey thresholded at 128") << grey << thresholded;
}

void TestEngineWbmp::writesWhatOthersRead()
{
    QFETCH(QImage, image);
    QFETCH(QImage, expected);
    // Starts as Failure, so an encoder that never sets the status can't pass.
    Status status = Failure;
    const QByteArray file = encodeAs(WbmpFormatCode, rasterFromImage(image), &status);
    QCOMPARE(status, Success);

    DecodeResult result;
    QCOMPARE(decodeAs(WbmpFormatCode, file, result), Success);
    QCOMPARE(pixelDifference(imageFromRaster(result.raster), expected), QString());
    QCOMPARE(pixelDifference(byQt(file), expected), QString());
    // Beyond looking alike, the file must equal ImageMagick's byte for byte, which also settles
    // the unused bits at the end of each row.
    QCOMPARE(file.toHex(), byMagick(expected).toHex());
}

void TestEngineWbmp::sniffsOnlyExactStructures_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("claimed");

    // 9 by 2 pixels need two bytes a row, so 4 header bytes and 4 of data make exactly 8. The next
    // two rows miss that length by one byte each way and must not be claimed.
    QTest::newRow("exact") << QByteArray("\0\0\x09\x02\xFF\x80\x00\x00", 8) << true;
    QTest::newRow("a byte over") << QByteArray("\0\0\x09\x02\xFF\x80\x00\x00\x00", 9) << false;
    QTest::newRow("a byte short") << QByteArray("\0\0\x09\x02\xFF\x80\x00", 7) << false;
    QTest::newRow("tga written by Qt") << writtenByQt(twoLevels(9, 2), "tga") << false;
    // Read as WBMP, this would be type 0, width 1 and height 0; the zero height rules it out.
    QTest::newRow("ico header") << QByteArray("\0\0\x01\0\x01\0\x10\x10", 8) << false;
}

void TestEngineWbmp::sniffsOnlyExactStructures()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, claimed);
    QCOMPARE(sniffs(formatFor(WbmpFormatCode), inputOf(file)), claimed);
}

void TestEngineWbmp::refusesDamagedInput_data()
{
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("type 1") << QByteArray("\x01\0\x01\x01\x80", 5);
    QTest::newRow("extension headers") << QByteArray("\0\x80\x01\x01\x80", 5);
    QTest::newRow("zero width") << QByteArray("\0\0\0\x01\x80", 5);
    QTest::newRow("rows cut") << QByteArray("\0\0\x09\x02\xFF\x80\x00", 7);
    // Six bytes with the top bit set carry 42 bits before a closing byte comes, more than a 32-bit
    // size can hold. The reader has to stop instead of shifting on.
    QTest::newRow("integer never ends") << QByteArray("\0\0\x81\x81\x81\x81\x81\x81\x01\x01", 10);
}

void TestEngineWbmp::refusesDamagedInput()
{
    QFETCH(QByteArray, file);
    DecodeResult result;
    QVERIFY(decodeWith(formatFor(WbmpFormatCode), inputOf(file), DecodeRequest(), result) != Success);
    // A refused file must leave no pixels in the result, even when the damage shows only in the
    // rows.
    QVERIFY(!result.raster.data);
}

void TestEngineWbmp::refusesOversizeBeforeAllocating()
{
    // Both files are nearly empty, so each status tells which check came first. The first is also
    // short of data, yet must be TooLarge: the size limit precedes the length check. The second
    // passes the limit with 2048 bytes a row by 16384 rows, and BadData must come from comparing
    // that need with the single byte present.
    DecodeResult result;
    // 2^21 wide.
    QCOMPARE(decodeAs(WbmpFormatCode, QByteArray("\0\0\x81\x80\x80\x00\x01\x00", 8), result), TooLarge);
    // 16384 by 16384: 32 MiB of rows behind one byte.
    QCOMPARE(decodeAs(WbmpFormatCode, QByteArray("\0\0\x81\x80\x00\x81\x80\x00\x00", 9), result), BadData);
}

QTEST_GUILESS_MAIN(TestEngineWbmp)
#include "tst_engine_wbmp.moc"
