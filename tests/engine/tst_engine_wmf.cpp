/*
 * Checks reading and writing of Windows metafiles, which are drawings and so need a resolution
 * before they have a size in pixels. Most inputs are built in memory by the drawing helpers,
 * decoded to a raster and compared by size and by chosen pixels; written files are decoded again,
 * inspected byte by byte or loaded into LibreOffice. The load resolution is state that outlasts a
 * call: decoding a large drawing by path leaves behind the resolution it chose, and a later decode
 * from memory uses it. For that reason it is reset before each test.
 */
#include "formattest.h"
#include "metafiles.h"
#include "vectortest.h"

#include <QDirIterator>
#include <QtEndian>
#include <QtTest>

using namespace vyengine;

namespace {

// RGB32 has no alpha, so the way there drops it and the way back sets it to 0xFF throughout.
QImage opaque(QImage image)
{
    return image.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32);
}

// Points back and forth across the left eighth of the frame from top to
// bottom, each edge a sliver.
QVector<QPoint> zigzag(int side, int points)
{
    // Needs two points or more, since the height is divided by points - 1. Side 200 with 9 points
    // gives x of 0 and 25 in turn and y of 0, 24, 49 and so on to 199, so the last point lies on
    // the bottom row.
    QVector<QPoint> zigzag;
    for (int i = 0; i < points; ++i)
        zigzag << QPoint(i % 2 ? side / 8 : 0, int(qint64(i) * (side - 1) / (points - 1)));
    return zigzag;
}

// A drawing of the given side at 96 units an inch: a red square in the
// middle, and blue polygons of many points down its left.
QByteArray polygonsOver(int side, int polygons, int points)
{
    WmfDrawing drawing(side, side, 96);
    // On a side of 200 the square covers 50 to 150 and the polygons 0 to 25. They do not overlap,
    // so the centre stays red however many polygons follow.
    drawing.rectangle(side / 4, side / 4, side * 3 / 4, side * 3 / 4, qRgb(255, 0, 0));
    for (int i = 0; i < polygons; ++i)
        drawing.polygon(zigzag(side, points), qRgb(0, 0, 255));
    return drawing.bytes();
}

} // namespace

class tst_EngineWmf : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void measuresThePlaceableFrame_data();
    void measuresThePlaceableFrame();
    void rasterisesAtTheVectorResolution_data();
    void rasterisesAtTheVectorResolution();
    void largeDrawingsComeDownToTheLimitByPath_data();
    void largeDrawingsComeDownToTheLimitByPath();
    void streamsUseTheResolutionLastSet();
    void refusesMalformedFilesQuietly_data();
    void refusesMalformedFilesQuietly();
    void drawsWithinTheRenderersLimits_data();
    void drawsWithinTheRenderersLimits();
    void writesPlaceableMetafiles();
    void writesImagesThatReadBack_data();
    void writesImagesThatReadBack();
    void drawsWrittenImagesAtOtherResolutions();
    void libreOfficeReadsWhatWeWrite();
    void readsTheSampleCorpus();
};

// Qt Test calls this before each test function and again before each of its data rows, so a
// resolution left by one case cannot change the size of the next.
void tst_EngineWmf::init()
{
    SetVectorLoadResolution(0, 0);
}

void tst_EngineWmf::measuresThePlaceableFrame_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");

    // The size in pixels is the extent divided by the units an inch, times 96. 2880 twips at 1440
    // an inch are 2 inches, or 192 pixels, and 5080 units at 2540 an inch come to the same.
    QTest::newRow("twips") << halfRedWmf(2880, 1440, 1440) << QSize(192, 96);
    QTest::newRow("pixels") << halfRedWmf(300, 200, 96) << QSize(300, 200);
    QTest::newRow("hundredths of a millimetre") << halfRedWmf(2540, 5080, 2540) << QSize(96, 192);
}

void tst_EngineWmf::measuresThePlaceableFrame()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);

    QVERIFY(sniffs(formatFor(WmfFormatCode), inputOf(bytes)));
    ProbeResult probed;
    QCOMPARE(probeWith(formatFor(WmfFormatCode), inputOf(bytes), probed), Success);
    QCOMPARE(probed.formatCode, int32_t(WmfFormatCode));
    // Probe and decode are held to one size, so a caller can rely on the probe when it makes room
    // for the picture.
    QCOMPARE(QSize(probed.width, probed.height), size);
    QCOMPARE(probed.dpiX, 96);
    QCOMPARE(probed.dpiY, 96);

    DecodeResult result;
    QCOMPARE(decodeAs(WmfFormatCode, bytes, result), Success);
    QCOMPARE(QSize(result.raster.width, result.raster.height), size);
    QCOMPARE(result.raster.bitsPerPixel, 32);
    QCOMPARE(result.raster.dpiX, 96);
    // The decoder has to account for the file to its last byte.
    QCOMPARE(result.encodedLength, qint64(bytes.size()));
    const QImage image = imageFromRaster(result.raster);
    compareHalves(image);
}

void tst_EngineWmf::rasterisesAtTheVectorResolution_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QSize>("size");

    // The drawing is 200x100 at 96 units an inch, so at 48 dpi it shrinks by 48 / 96 to 100x50. A
    // resolution of 0 keeps the drawing's own 96.
    QTest::newRow("own") << 0 << QSize(200, 100);
    QTest::newRow("half") << 48 << QSize(100, 50);
    QTest::newRow("double") << 192 << QSize(400, 200);
}

void tst_EngineWmf::rasterisesAtTheVectorResolution()
{
    QFETCH(int, dpi);
    QFETCH(QSize, size);

    DecodeResult result;
    QCOMPARE(decodeAs(WmfFormatCode, halfRedWmf(200, 100, 96), result, dpi), Success);
    const QImage image = imageFromRaster(result.raster);
    QCOMPARE(image.size(), size);
    QCOMPARE(result.raster.dpiX, dpi ? dpi : 96);
    compareHalves(image);
}

void tst_EngineWmf::largeDrawingsComeDownToTheLimitByPath_data()
{
    QTest::addColumn<QSize>("drawing");
    QTest::addColumn<QSize>("size");

    // The limit is 1024 on the longer side, met by a whole number of dots an inch. For 2000 units,
    // 1024 * 96 / 2000 is 49.15, taken as 49, and 2000 * 49 / 96 gives 1020. For 4096 units the
    // result is exactly 24 dpi, so 1024 is reached. The 800x600 drawing is under the limit and is
    // not enlarged.
    QTest::newRow("wide") << QSize(2000, 1000) << QSize(1020, 510);
    QTest::newRow("tall") << QSize(1000, 2000) << QSize(510, 1020);
    QTest::newRow("exact") << QSize(4096, 512) << QSize(1024, 128);
    QTest::newRow("small") << QSize(800, 600) << QSize(800, 600);
}

void tst_EngineWmf::largeDrawingsComeDownToTheLimitByPath()
{
    QFETCH(QSize, drawing);
    QFETCH(QSize, size);

    QTemporaryDir dir;
    const QString fileName = writeTemporary(dir, QStringLiteral("drawing.wmf"),
                                            halfRedWmf(drawing.width(), drawing.height(), 96));
    OwnedBitmap bitmap;
    EngineFileInfo probed;
    QCOMPARE(decodeDrawingFile(fileName, bitmap, probed), EngineSuccess);
    QCOMPARE(probed.formatCode, uint32_t(WmfFormatCode));
    // The file information keeps the drawing's full size, while the bitmap has the reduced one.
    QCOMPARE(QSize(probed.pixelWidth, probed.pixelHeight), drawing);
    QCOMPARE(QSize(bitmap.record.width, bitmap.record.height), size);
    const QImage image = imageOf(&bitmap.record);
    // A quarter of the way across lies well inside the left half, away from the edge between the
    // colours.
    QCOMPARE(image.pixel(size.width() / 4, size.height() / 2), qRgb(255, 0, 0));
}

void tst_EngineWmf::streamsUseTheResolutionLastSet()
{
    QTemporaryDir dir;
    OwnedBitmap first;
    EngineFileInfo probed;
    // Decoded for its side effect: fitting 2000 units into the limit leaves 49 dpi set.
    QCOMPARE(decodeDrawingFile(writeTemporary(dir, QStringLiteral("large.wmf"), halfRedWmf(2000, 1000, 96)),
                               first, probed),
             EngineSuccess);
    OwnedBitmap second;
    EngineFileInfo info = emptyFileInfo();
    QCOMPARE(decodeBytes(halfRedWmf(192, 96, 96), second, &info), EngineSuccess);
    // At the 49 dpi left over, 192 * 49 / 96 = 98 and 96 * 49 / 96 = 49. With the resolution
    // cleared this drawing would come out at 192x96.
    QCOMPARE(QSize(second.record.width, second.record.height), QSize(98, 49));
    QCOMPARE(info.dpiX, 49);
}

void tst_EngineWmf::refusesMalformedFilesQuietly_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray valid = halfRedWmf(200, 100, 96);
    // The placeable header takes 22 bytes and the standard one 18, so 40 bytes hold both and no
    // record.
    QTest::newRow("headers only") << valid.left(40);
    QTest::newRow("cut inside a record") << valid.left(valid.size() - 10);
    QByteArray oversized = valid;
    // Lengths are stored low byte first, so this is 0x7FFFFFFF, far past the end. Four bytes
    // replace four, which leaves the rest of the file in place.
    oversized.replace(60, 4, QByteArray("\xFF\xFF\xFF\x7F", 4));
    QTest::newRow("record longer than the file") << oversized;
    QByteArray empty = valid;
    // Offset 40 is the length of the first record. A reader that stepped ahead by a length of zero
    // would stay on the same record for ever.
    empty.replace(40, 4, QByteArray(4, '\0'));
    QTest::newRow("record of no length") << empty;
    // The first 22 bytes stay valid, so the file still begins as a placeable metafile and fails
    // further in.
    QTest::newRow("noise after the placeable header") << valid.left(22) + noiseBytes(4000);
}

void tst_EngineWmf::refusesMalformedFilesQuietly()
{
    QFETCH(QByteArray, bytes);

    // Standard error is captured during the decode, because a refusal has to reach the caller as a
    // status and not as text printed by the library.
    const WatchedDecode decode = decodeWatchingStandardError(bytes);
    QVERIFY(decode.status != EngineSuccess);
    QVERIFY(!decode.filled);
    QCOMPARE(decode.printed, QByteArray());
}

void tst_EngineWmf::drawsWithinTheRenderersLimits_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("side");

    QTest::newRow("a polygon of a few points") << polygonsOver(200, 1, 9) << 200;
    // With as many points as rows, each point lies one row below the last while x swings between 0
    // and 2048. At 32 bits a pixel the full picture would take 1 GiB.
    QTest::newRow("twenty polygons of 16384 points over 16384 square") << polygonsOver(16384, 20, 16384) << 16384;
}

// libwmf's polygons cost their points times the rows they cross: it plays
// in a helper whose time and address space are capped. A drawing comes
// out whole, or is refused.
void tst_EngineWmf::drawsWithinTheRenderersLimits()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, side);
    DecodeResult result;
    const Status status = decodeAs(WmfFormatCode, bytes, result);
    // A refusal must be BadData with no pixels left behind, and it is accepted just for drawings
    // over 1024 a side; the small one has to be drawn.
    if (status != Success) {
        QCOMPARE(status, BadData);
        QVERIFY(result.raster.storage.empty());
        QVERIFY(side > 1024);
        return;
    }
    QCOMPARE(QSize(result.raster.width, result.raster.height), QSize(side, side));
    // Pixels are looked at in the small drawing alone; for the large one, coming out at its full
    // size is enough.
    if (side <= 1024) {
        const QImage image = imageFromRaster(result.raster);
        QCOMPARE(image.pixel(side / 2, side / 2), qRgb(255, 0, 0));
        int blue = 0;
        // Column 6 of 200 runs through the zigzag, which spans 0 to 25. Slivers leave gaps, so
        // more than 50 blue rows are asked for, not an unbroken line.
        for (int y = 0; y < side; ++y)
            blue += image.pixel(side / 32, y) == qRgb(0, 0, 255);
        QVERIFY2(blue > side / 4, qPrintable(QString::number(blue)));
    }
}

void tst_EngineWmf::writesPlaceableMetafiles()
{
    std::vector<uint8_t> out;
    Raster image = rasterFromImage(patternImage(300, 7, QImage::Format_RGB32));
    // Set to 300 to show that the image's resolution does not reach the file: the header must
    // still say 96 units an inch, which makes one unit one pixel on reading back.
    image.dpiX = image.dpiY = 300;
    QCOMPARE(encodeWith(formatFor(WmfFormatCode), WmfFormatCode, image, out), Success);
    const QByteArray written = bytesOf(out);
    QCOMPARE(qFromLittleEndian<quint32>(written.constData()), 0x9AC6CDD7u);
    // After the key and a two-byte handle come left, top, right and bottom, so offsets 10 and 12
    // hold the width and height of a frame that starts at zero.
    QCOMPARE(qFromLittleEndian<qint16>(written.constData() + 10), qint16(300));
    QCOMPARE(qFromLittleEndian<qint16>(written.constData() + 12), qint16(7));
    QCOMPARE(qFromLittleEndian<quint16>(written.constData() + 14), quint16(96));
    quint16 checksum = 0;
    // The checksum is the exclusive or of the ten 16-bit words before it, which are bytes 0 to 19.
    for (int i = 0; i < 10; ++i)
        checksum ^= qFromLittleEndian<quint16>(written.constData() + 2 * i);
    QCOMPARE(qFromLittleEndian<quint16>(written.constData() + 20), checksum);
    // The standard header begins at 22 and has the file's length six bytes in, counted in 16-bit
    // words and without the placeable header.
    QCOMPARE(qFromLittleEndian<quint32>(written.constData() + 22 + 6), quint32((written.size() - 22) / 2));
    // The closing record: a length of three words and function number 0.
    QVERIFY(written.endsWith(QByteArray("\x03\x00\x00\x00\x00\x00", 6)));

    ProbeResult probed;
    QCOMPARE(probeWith(formatFor(WmfFormatCode), inputOf(written), probed), Success);
    QCOMPARE(QSize(probed.width, probed.height), QSize(300, 7));

    // Frame coordinates are signed 16-bit numbers, so 32767 is the widest that fits.
    Raster tooWide = rasterFromImage(QImage(32768, 1, QImage::Format_RGB32));
    QVERIFY(encodeWith(formatFor(WmfFormatCode), WmfFormatCode, tooWide, out) != Success);
}

void tst_EngineWmf::writesImagesThatReadBack_data()
{
    QTest::addColumn<QImage>("image");

    QImage mono = patternImage(29, 13, QImage::Format_Mono);
    // Neither colour is black or white, so a reader or writer that ignores the palette shows up in
    // the comparison.
    mono.setColorTable({ qRgb(10, 20, 200), qRgb(250, 240, 5) });
    QTest::newRow("RGB32") << patternImage(37, 21, QImage::Format_RGB32);
    QTest::newRow("ARGB32, opaque") << opaque(patternImage(24, 16, QImage::Format_ARGB32));
    QTest::newRow("Indexed8") << patternImage(20, 11, QImage::Format_Indexed8);
    QTest::newRow("Grayscale8") << patternImage(19, 7, QImage::Format_Grayscale8);
    QTest::newRow("Mono") << mono;
}

void tst_EngineWmf::writesImagesThatReadBack()
{
    QFETCH(QImage, image);

    std::vector<uint8_t> out;
    QCOMPARE(encodeWith(formatFor(WmfFormatCode), WmfFormatCode, rasterFromImage(image), out), Success);
    DecodeResult result;
    QCOMPARE(decodeAs(WmfFormatCode, bytesOf(out), result), Success);
    // Written at 96 units an inch and read at 96 dpi, the picture is not scaled, so it has to
    // match pixel for pixel.
    QCOMPARE(pixelDifference(imageFromRaster(result.raster), image.convertToFormat(QImage::Format_ARGB32)),
             QString());
}

void tst_EngineWmf::drawsWrittenImagesAtOtherResolutions()
{
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(qRgb(255, 0, 0));
    for (int y = 0; y < 32; ++y) {
        for (int x = 32; x < 64; ++x)
            image.setPixel(x, y, qRgb(0, 0, 255));
    }
    std::vector<uint8_t> out;
    QCOMPARE(encodeWith(formatFor(WmfFormatCode), WmfFormatCode, rasterFromImage(image), out), Success);
    DecodeResult result;
    QCOMPARE(decodeAs(WmfFormatCode, bytesOf(out), result, 48), Success);
    const QImage half = imageFromRaster(result.raster);
    QCOMPARE(half.size(), QSize(32, 16));
    // Both samples lie in the middle of their 16-pixel halves, so any blending at the seam at x =
    // 16 does not matter.
    QCOMPARE(half.pixel(8, 8), qRgb(255, 0, 0));
    QCOMPARE(half.pixel(24, 8), qRgb(0, 0, 255));
}

void tst_EngineWmf::libreOfficeReadsWhatWeWrite()
{
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        QSKIP("LibreOffice is not installed");
    const QImage image = patternImage(40, 24, QImage::Format_RGB32);
    std::vector<uint8_t> out;
    QCOMPARE(encodeWith(formatFor(WmfFormatCode), WmfFormatCode, rasterFromImage(image), out), Success);
    QTemporaryDir dir;
    // The page names the picture by a relative path, so both files have to be in the same
    // directory.
    QVERIFY(!writeTemporary(dir, QStringLiteral("written.wmf"), bytesOf(out)).isEmpty());
    const QString page = writeTemporary(dir, QStringLiteral("page.html"),
                                        "<html><body><img src=\"written.wmf\"></body></html>");
    const QImage read = pictureInLibreOfficePdf(page, dir, QStringLiteral("HTML (StarWriter)"));
    QVERIFY(!read.isNull());
    QCOMPARE(pixelDifference(read, image), QString());
}

void tst_EngineWmf::readsTheSampleCorpus()
{
    const QDir corpus(QStringLiteral(VY_CORPUS "/wmf"));
    if (!corpus.exists())
        QSKIP("no sample corpus");
    // libwmf stops at a record it finds too short in libUEMF's test file.
    const QStringList refused = { "test_libuemf_ref.wmf" };
    // Problems are gathered and reported together at the end, so one bad file does not hide the
    // others.
    QStringList problems;
    int read = 0;
    QDirIterator it(corpus.path(), { "*.wmf" }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString fileName = it.next();
        const QString name = corpus.relativeFilePath(fileName);
        OwnedBitmap bitmap;
        EngineFileInfo probed;
        EngineStatus status = EngineSuccess;
        const QByteArray printed = standardErrorDuring([&] { status = decodeDrawingFile(fileName, bitmap, probed); });
        if (!printed.isEmpty())
            problems << name + QStringLiteral(" printed ") + QString::fromLocal8Bit(printed);
        // A file on the refused list has to go on failing; if it starts to read, that is reported
        // too. Either way it does not count towards the files read.
        if (refused.contains(it.fileName())) {
            if (status == EngineSuccess)
                problems << name + QStringLiteral(" read although libwmf refuses it");
            continue;
        }
        if (status != EngineSuccess) {
            problems << name + QStringLiteral(" failed with status ") + QString::number(status);
            continue;
        }
        ++read;
        const QImage image = imageOf(&bitmap.record);
        if (qMax(image.width(), image.height()) > 1024)
            problems << name + QStringLiteral(" is past the limit");
        // A drawing that decodes to a single colour counts as a failure, since a success status
        // alone would not reveal it.
        if (isUniform(image))
            problems << name + QStringLiteral(" is blank");
    }
    // Guards against an almost empty corpus, where the loop would find no problems for want of
    // files.
    QVERIFY(read >= 10);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
}

QTEST_GUILESS_MAIN(tst_EngineWmf)
#include "tst_engine_wmf.moc"
