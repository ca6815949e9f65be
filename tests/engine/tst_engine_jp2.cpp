#include "formattest.h"

#include <QtCore/qbuffer.h>
#include <QtCore/qdir.h>
#include <QtCore/qdiriterator.h>
#include <QtCore/qfile.h>
#include <QtCore/qprocess.h>
#include <QtCore/qstandardpaths.h>
#include <QtCore/qtemporarydir.h>
#include <QtGui/qimage.h>
#include <QtTest/qtest.h>

#include <cmath>

using vyengine::Raster;

namespace {

QByteArray encode(const QImage &image, vyengine::Status *status = nullptr)
{
    return encodeAs(Jp2FormatCode, rasterViewOf(image), status);
}

QImage photoLike(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int r = 128 + int(100 * std::sin(x * 0.05) * std::cos(y * 0.03));
            image.setPixel(x, y, qRgba(r, (x * 255) / width, (y * 255) / height, (x * 7 + y * 3) % 256));
        }
    }
    return image.convertToFormat(format);
}

QString opjDecompress()
{
    return QStandardPaths::findExecutable(QStringLiteral("opj_decompress"));
}

// The library's own tool. Its PNG writer takes many seconds on large images,
// its TIFF files of grey with alpha Qt misreads: PNG up to 1 MB of pixels.
QImage decodedByOpenJpeg(const QString &path, const QTemporaryDir &scratch, qint64 pixels)
{
    const QString output = scratch.filePath(QFileInfo(path).fileName()
                                            + QLatin1String(pixels > (1 << 20) ? ".tif" : ".png"));
    QProcess tool;
    tool.start(opjDecompress(), {QStringLiteral("-quiet"), QStringLiteral("-i"), path, QStringLiteral("-o"), output});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return QImage();
    return QImage(output);
}

uint32_t bigEndian32(const QByteArray &bytes, int at)
{
    return uint32_t(uchar(bytes[at])) << 24 | uint32_t(uchar(bytes[at + 1])) << 16
        | uint32_t(uchar(bytes[at + 2])) << 8 | uchar(bytes[at + 3]);
}

QByteArray box(const char *type, const QByteArray &payload)
{
    QByteArray bytes;
    const uint32_t length = uint32_t(payload.size() + 8);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char(length >> shift));
    return bytes + QByteArray(type, 4) + payload;
}

// The top-level boxes of a JP2 file, by type.
QList<QPair<QByteArray, QByteArray>> boxesOf(const QByteArray &file)
{
    QList<QPair<QByteArray, QByteArray>> boxes;
    for (int at = 0; at + 8 <= file.size();) {
        const int length = int(bigEndian32(file, at));
        boxes.append({file.mid(at + 4, 4), file.mid(at + 8, length - 8)});
        at += length;
    }
    return boxes;
}

QByteArray codestreamOf(const QByteArray &file)
{
    for (const auto &b : boxesOf(file)) {
        if (b.first == "jp2c")
            return b.second;
    }
    return QByteArray();
}

QByteArray resolution(const char *type, int verticalN, int verticalD, int horizontalN, int horizontalD, int exponent)
{
    QByteArray payload;
    for (int value : {verticalN, verticalD, horizontalN, horizontalD})
        payload.append(char(value >> 8)).append(char(value));
    payload.append(char(exponent)).append(char(exponent));
    return box(type, payload);
}

QByteArray withResolutionBoxes(const QByteArray &file, const QByteArray &resolutionBoxes)
{
    QByteArray rebuilt;
    for (const auto &b : boxesOf(file)) {
        const QByteArray payload = b.first == "jp2h" ? b.second + box("res ", resolutionBoxes) : b.second;
        rebuilt += box(b.first.constData(), payload);
    }
    return rebuilt;
}

} // namespace

class tst_EngineJp2 : public QObject
{
    Q_OBJECT

private slots:
    void roundTripsLosslessly_data();
    void roundTripsLosslessly();
    void readsBareCodestream();
    void isReadByOpenJpegTool();
    void readsResolutionBox_data();
    void readsResolutionBox();
    void refusesTruncatedAndGarbage();
    void refusesOverCeilingBeforeDecoding();
    void refusesUnwritableImages_data();
    void refusesUnwritableImages();
    void matchesCorpus();
    void survivesBrokenCorpus();
};

void tst_EngineJp2::roundTripsLosslessly_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("decodedDepth");

    QImage mono(37, 5, QImage::Format_Mono);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < mono.height(); ++y)
        for (int x = 0; x < mono.width(); ++x)
            mono.setPixel(x, y, (x * y + x) % 3 == 0);
    QTest::newRow("1-bit") << mono << 8;
    QImage monoColoured = mono.copy();
    monoColoured.setColorTable({qRgb(200, 10, 10), qRgb(10, 10, 200)});
    QTest::newRow("1-bit, coloured") << monoColoured << 24;
    QImage monoGrey = mono.copy();
    monoGrey.setColorTable({qRgb(30, 30, 30), qRgb(220, 220, 220)});
    QTest::newRow("1-bit, two greys") << monoGrey << 8;

    QTest::newRow("8-bit grey") << photoLike(61, 47, QImage::Format_Grayscale8) << 8;
    QTest::newRow("8-bit palette")
        << photoLike(40, 30, QImage::Format_RGB32).convertToFormat(QImage::Format_Indexed8) << 24;
    QTest::newRow("24-bit") << photoLike(200, 120, QImage::Format_BGR888) << 24;
    QTest::newRow("32-bit with alpha") << photoLike(65, 33, QImage::Format_ARGB32) << 32;
    QTest::newRow("32-bit without alpha") << photoLike(33, 65, QImage::Format_RGB32) << 24;
    QTest::newRow("1x1") << photoLike(1, 1, QImage::Format_BGR888) << 24;
    QTest::newRow("1x300") << photoLike(1, 300, QImage::Format_ARGB32) << 32;
    QTest::newRow("large enough for bands") << photoLike(1030, 1024, QImage::Format_ARGB32) << 32;
}

void tst_EngineJp2::roundTripsLosslessly()
{
    QFETCH(QImage, image);
    QFETCH(int, decodedDepth);

    vyengine::Status status = vyengine::Failure;
    const QByteArray bytes = encode(image, &status);
    QCOMPARE(status, vyengine::Success);
    QVERIFY(sniffs(formatFor(Jp2FormatCode), inputOf(bytes)));

    vyengine::DecodeResult result;
    QCOMPARE(decodeAs(Jp2FormatCode, bytes, result), vyengine::Success);
    QCOMPARE(result.formatCode, int32_t(Jp2FormatCode));
    QCOMPARE(result.encodedLength, qint64(bytes.size()));
    QCOMPARE(result.raster.bitsPerPixel, decodedDepth);
    QCOMPARE(result.raster.hasAlpha, decodedDepth == 32);
    QVERIFY(result.raster.palette.empty());
    QCOMPARE(result.raster.photometric, int16_t(decodedDepth == 8 ? BlackIsZeroPhotometric : RgbPhotometric));
    QCOMPARE(maxChannelDifference(imageFromRaster(result.raster), image), 0);

    vyengine::ProbeResult probe;
    QCOMPARE(vyengine::probeWith(formatFor(Jp2FormatCode), inputOf(bytes), probe), vyengine::Success);
    QCOMPARE(probe.formatCode, int32_t(Jp2FormatCode));
    QCOMPARE(probe.width, image.width());
    QCOMPARE(probe.height, image.height());
    QCOMPARE(probe.photometric, result.raster.photometric);
}

void tst_EngineJp2::readsBareCodestream()
{
    const QImage image = photoLike(50, 40, QImage::Format_ARGB32);
    const QByteArray codestream = codestreamOf(encode(image));
    QVERIFY(codestream.startsWith("\xff\x4f\xff\x51"));
    QVERIFY(sniffs(formatFor(Jp2FormatCode), inputOf(codestream)));
    vyengine::DecodeResult result;
    QCOMPARE(decodeAs(Jp2FormatCode, codestream, result), vyengine::Success);
    QCOMPARE(result.encodedLength, qint64(codestream.size()));
    QCOMPARE(maxChannelDifference(imageFromRaster(result.raster), image), 0);
}

void tst_EngineJp2::isReadByOpenJpegTool()
{
    if (opjDecompress().isEmpty())
        QSKIP("opj_decompress is not installed");
    QTemporaryDir scratch;
    for (const QImage &image : {photoLike(90, 70, QImage::Format_ARGB32), photoLike(70, 90, QImage::Format_Grayscale8)}) {
        const QString path = scratch.filePath(QStringLiteral("made.jp2"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(encode(image));
        file.close();
        QCOMPARE(maxChannelDifference(decodedByOpenJpeg(path, scratch, 0), image), 0);
    }
}

void tst_EngineJp2::readsResolutionBox_data()
{
    QTest::addColumn<QByteArray>("boxes");
    QTest::addColumn<int>("dpiX");
    QTest::addColumn<int>("dpiY");
    QTest::newRow("capture") << resolution("resc", 5906, 1, 11811, 1, 0) << 300 << 150;
    QTest::newRow("display") << resolution("resd", 2835, 1, 2835, 1, 0) << 72 << 72;
    QTest::newRow("capture before display")
        << resolution("resd", 2835, 1, 2835, 1, 0) + resolution("resc", 11811, 1, 11811, 1, 0) << 300 << 300;
    QTest::newRow("exponent") << resolution("resc", 11811, 100, 11811, 100, 2) << 300 << 300;
    QTest::newRow("negative exponent") << resolution("resc", 11811, 1, 11811, 1, -2) << 3 << 3;
    QTest::newRow("zero denominator") << resolution("resc", 11811, 0, 11811, 0, 0) << 0 << 0;
    QTest::newRow("short box") << box("resc", "\x2e\x23") << 0 << 0;
}

void tst_EngineJp2::readsResolutionBox()
{
    QFETCH(QByteArray, boxes);
    QFETCH(int, dpiX);
    QFETCH(int, dpiY);
    const QImage image = photoLike(8, 8, QImage::Format_BGR888);
    const QByteArray file = withResolutionBoxes(encode(image), boxes);
    vyengine::DecodeResult result;
    QCOMPARE(decodeAs(Jp2FormatCode, file, result), vyengine::Success);
    QCOMPARE(result.raster.dpiX, dpiX);
    QCOMPARE(result.raster.dpiY, dpiY);
    QCOMPARE(maxChannelDifference(imageFromRaster(result.raster), image), 0);
    vyengine::ProbeResult probe;
    QCOMPARE(vyengine::probeWith(formatFor(Jp2FormatCode), inputOf(file), probe), vyengine::Success);
    QCOMPARE(probe.dpiX, dpiX);
    QCOMPARE(probe.dpiY, dpiY);
}

void tst_EngineJp2::refusesTruncatedAndGarbage()
{
    const QByteArray file = encode(photoLike(64, 48, QImage::Format_RGB32));
    const QByteArray codestream = codestreamOf(file);
    for (const QByteArray &whole : {file, codestream}) {
        for (int length = 0; length < whole.size(); length += 1 + length / 8) {
            vyengine::DecodeResult result;
            QVERIFY2(decodeAs(Jp2FormatCode, whole.left(length), result) != vyengine::Success, qPrintable(QString::number(length)));
            QVERIFY(result.raster.storage.empty());
        }
    }
    QByteArray noise(600, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919) % 251);
    QByteArray scrambled = file;
    for (int i = file.size() / 2; i < file.size(); i += 7)
        scrambled[i] = char(~scrambled[i]);
    for (const QByteArray &bytes : {file.left(12) + noise, QByteArray("\xff\x4f\xff\x51") + noise}) {
        vyengine::DecodeResult result;
        vyengine::ProbeResult probe;
        QVERIFY(decodeAs(Jp2FormatCode, bytes, result) != vyengine::Success);
        QVERIFY(vyengine::probeWith(formatFor(Jp2FormatCode), inputOf(bytes), probe) != vyengine::Success);
    }
    vyengine::DecodeResult result;
    const vyengine::Status status = decodeAs(Jp2FormatCode, scrambled, result);
    QVERIFY(status != vyengine::Success || result.raster.width == 64);
    QVERIFY(!sniffs(formatFor(Jp2FormatCode), inputOf(noise)));
}

// A codestream claiming 60000 x 60000 RGB pixels.
void tst_EngineJp2::refusesOverCeilingBeforeDecoding()
{
    QByteArray codestream = codestreamOf(encode(photoLike(16, 16, QImage::Format_BGR888)));
    QCOMPARE(codestream.mid(2, 2), QByteArray("\xff\x51"));
    const QByteArray huge("\x00\x00\xea\x60", 4);
    for (int field : {8, 12, 24, 28})      // Xsiz, Ysiz, XTsiz, YTsiz
        codestream.replace(field, 4, huge);
    vyengine::ProbeResult probe;
    QCOMPARE(vyengine::probeWith(formatFor(Jp2FormatCode), inputOf(codestream), probe), vyengine::Success);
    QCOMPARE(probe.width, 60000);
    vyengine::DecodeResult result;
    QCOMPARE(decodeAs(Jp2FormatCode, codestream, result), vyengine::TooLarge);
}

void tst_EngineJp2::refusesUnwritableImages_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("status");
    QTest::newRow("null") << QImage() << int(vyengine::BadArgument);
    QTest::newRow("16-bit") << QImage(4, 4, QImage::Format_RGB16) << int(vyengine::Unsupported);
}

void tst_EngineJp2::refusesUnwritableImages()
{
    QFETCH(QImage, image);
    QFETCH(int, status);
    std::vector<uint8_t> out;
    QCOMPARE(int(vyengine::encodeWith(formatFor(Jp2FormatCode), Jp2FormatCode, rasterViewOf(image), out)), status);
    QVERIFY(out.empty());
}

// Each sample against the reference beside it and the library's own tool.
// CMYK, sYCC and 9-bit samples differ by the rounding of their conversion;
// CIELab is refused; balloon_eciRGBv2_aware.jp2 stops inside its header.
void tst_EngineJp2::matchesCorpus()
{
    const QDir corpus(QStringLiteral(VY_CORPUS "/jp2"));
    if (!corpus.exists())
        QSKIP("no sample corpus");
    const bool haveTool = !opjDecompress().isEmpty();
    const QHash<QString, int> refused = {
        {QStringLiteral("openjpeg-nonregression/issue559-eci-091-CIELab.jp2"), vyengine::Unsupported},
        {QStringLiteral("pillow/balloon_eciRGBv2_aware.jp2"), vyengine::BadData},
    };
    QTemporaryDir scratch;
    QDirIterator it(corpus.path(), {QStringLiteral("*.jp2"), QStringLiteral("*.j2k"), QStringLiteral("*.jpf")},
                    QDir::Files, QDirIterator::Subdirectories);
    int compared = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = corpus.relativeFilePath(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        vyengine::DecodeResult result;
        const vyengine::Status status = decodeAs(Jp2FormatCode, bytes, result);
        if (refused.contains(name)) {
            QVERIFY2(int(status) == refused.value(name), qPrintable(name));
            continue;
        }
        QVERIFY2(status == vyengine::Success, qPrintable(name));
        const int tolerance = name.contains(QLatin1String("cmyk")) ? 2
            : name.contains(QLatin1String("ycc")) || name.contains(QLatin1String("merged"))
                || name.contains(QLatin1String("9bit")) ? 1 : 0;
        const QImage ours = imageFromRaster(result.raster);
        const QString stem = path.left(path.lastIndexOf(QLatin1Char('.')));
        for (const QString &suffix : {QStringLiteral(".png"), QStringLiteral(".tif")}) {
            const QImage reference(stem + suffix);
            if (!reference.isNull())
                QVERIFY2(maxChannelDifference(ours, reference) <= tolerance, qPrintable(name + suffix));
        }
        if (haveTool) {
            const QImage tool = decodedByOpenJpeg(path, scratch, qint64(ours.width()) * ours.height());
            QVERIFY2(maxChannelDifference(ours, tool) <= tolerance, qPrintable(name));
        }

        vyengine::ProbeResult probe;
        QCOMPARE(vyengine::probeWith(formatFor(Jp2FormatCode), inputOf(bytes), probe), vyengine::Success);
        QCOMPARE(probe.width, result.raster.width);
        QCOMPARE(probe.height, result.raster.height);
        QCOMPARE(probe.photometric, result.raster.photometric);
        QCOMPARE(probe.dpiX, result.raster.dpiX);
        ++compared;
    }
    QVERIFY(compared > 0);
}

void tst_EngineJp2::survivesBrokenCorpus()
{
    const QDir broken(QStringLiteral(VY_CORPUS "/broken/jp2"));
    if (!broken.exists())
        QSKIP("no sample corpus");
    QDirIterator it(broken.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        vyengine::DecodeResult result;
        if (decodeAs(Jp2FormatCode, bytes, result) == vyengine::Success)
            QVERIFY(result.raster.data && result.raster.width > 0);
    }
}

QTEST_GUILESS_MAIN(tst_EngineJp2)

#include "tst_engine_jp2.moc"
