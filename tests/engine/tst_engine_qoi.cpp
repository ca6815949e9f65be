// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "dispatch.h"
#include "toolpipeline.h"

#include <QtTest>

using namespace vyengine;

namespace {

// The reference coder's command-line converter, between PNG and QOI.
QByteArray byQoiconv(const QByteArray &bytes, const char *from, const char *to)
{
    return toolpipeline::runOnFiles(QStringLiteral("qoiconv"), {QStringLiteral("%in"), QStringLiteral("%out")},
                                    bytes, QLatin1String(from), QLatin1String(to));
}

QByteArray header(quint32 width, quint32 height, int channels, int colourSpace)
{
    QByteArray h("qoif");
    for (const quint32 v : {width, height}) {
        h += char(v >> 24);
        h += char(v >> 16);
        h += char(v >> 8);
        h += char(v);
    }
    h += char(channels);
    h += char(colourSpace);
    return h;
}

const QByteArray endMarker("\0\0\0\0\0\0\0\x01", 8);

} // namespace

class TestEngineQoi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsWhatTheReferenceWrites_data();
    void readsWhatTheReferenceWrites();
    void writesWhatTheReferenceWrites_data();
    void writesWhatTheReferenceWrites();
    void decodesEveryChunk();
    void refusesDamagedInput_data();
    void refusesDamagedInput();
    void refusesOversizeBeforeAllocating();
};

void TestEngineQoi::initTestCase()
{
    if (!toolpipeline::have("qoiconv"))
        QSKIP("qoiconv is not installed");
}

void TestEngineQoi::readsWhatTheReferenceWrites_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("bits");

    QTest::newRow("rgb pattern") << patternImage(37, 11, QImage::Format_RGB32) << 24;
    QTest::newRow("rgba pattern") << patternImage(37, 11, QImage::Format_ARGB32) << 32;
    QTest::newRow("rgba gradient") << gradientImage(64, 9, QImage::Format_ARGB32) << 32;
    QImage flat(200, 3, QImage::Format_RGB32);
    flat.fill(qRgb(12, 34, 56));
    QTest::newRow("long runs") << flat << 24;
}

void TestEngineQoi::readsWhatTheReferenceWrites()
{
    QFETCH(QImage, image);
    QFETCH(int, bits);
    const QByteArray file = byQoiconv(writtenByQt(image, "png"), ".png", ".qoi");
    QVERIFY(!file.isEmpty());
    const QImage expected = QImage::fromData(byQoiconv(file, ".qoi", ".png"), "png");
    QVERIFY(!expected.isNull());

    QCOMPARE(sniffStrength(formatFor(QoiFormatCode), inputOf(file)), FullSignature);
    ProbeResult probe;
    QCOMPARE(probeWith(formatFor(QoiFormatCode), inputOf(file), probe), Success);
    QCOMPARE(probe.width, image.width());
    QCOMPARE(probe.height, image.height());

    DecodeResult result;
    QCOMPARE(decodeAs(QoiFormatCode, file, result), Success);
    QCOMPARE(result.raster.bitsPerPixel, bits);
    QCOMPARE(result.encodedLength, qint64(file.size()));
    QCOMPARE(pixelDifference(imageFromRaster(result.raster), expected), QString());
}

// Our coder makes the choices the reference one makes, so the bytes agree.
void TestEngineQoi::writesWhatTheReferenceWrites_data()
{
    QTest::addColumn<QImage>("image");

    QTest::newRow("rgb") << patternImage(41, 13, QImage::Format_RGB32);
    QTest::newRow("rgba") << patternImage(41, 13, QImage::Format_ARGB32);
    QTest::newRow("gradient") << gradientImage(70, 6, QImage::Format_ARGB32);
    QTest::newRow("grey") << patternImage(41, 13, QImage::Format_Grayscale8);
    QTest::newRow("palette") << patternImage(41, 13, QImage::Format_Indexed8);
}

void TestEngineQoi::writesWhatTheReferenceWrites()
{
    QFETCH(QImage, image);
    Status status = Failure;
    const QByteArray ours = encodeAs(QoiFormatCode, rasterFromImage(image), &status);
    QCOMPARE(status, Success);

    const QImage source = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                        : QImage::Format_RGB888);
    const QByteArray theirs = byQoiconv(writtenByQt(source, "png"), ".png", ".qoi");
    QVERIFY(!theirs.isEmpty());
    QCOMPARE(ours.toHex(), theirs.toHex());

    DecodeResult result;
    QCOMPARE(decodeAs(QoiFormatCode, ours, result), Success);
    QCOMPARE(pixelDifference(imageFromRaster(result.raster), image), QString());
    const QImage byReference = QImage::fromData(byQoiconv(ours, ".qoi", ".png"), "png");
    QCOMPARE(pixelDifference(byReference, image), QString());
}

// One chunk of each kind, made by hand: RGB, RGBA, index, diff with
// wrap-around, luma, run.
void TestEngineQoi::decodesEveryChunk()
{
    QByteArray file = header(7, 1, 4, 1);
    file += QByteArray("\xFE\x01\x02\x03", 4);          // (1, 2, 3, 255)
    file += QByteArray("\xFF\x0A\x14\x1E\x80", 5);      // (10, 20, 30, 128)
    file += char(0x17);                                 // the slot of (1, 2, 3, 255)
    file += char(0x40 | 0 << 4 | 3 << 2 | 2);           // dr -2, dg +1, db 0
    file += QByteArray("\xA8\x3C", 2);                  // dg +8, dr-dg -5, db-dg +4
    file += char(0xC0 | 1);                             // run of two
    file += endMarker;

    DecodeResult result;
    QCOMPARE(decodeAs(QoiFormatCode, file, result), Success);
    const QImage image = imageFromRaster(result.raster);
    const QRgb expected[] = {qRgba(1, 2, 3, 255),   qRgba(10, 20, 30, 128), qRgba(1, 2, 3, 255),
                             qRgba(255, 3, 3, 255), qRgba(2, 11, 15, 255),  qRgba(2, 11, 15, 255),
                             qRgba(2, 11, 15, 255)};
    for (int x = 0; x < 7; ++x)
        QCOMPARE(QString::number(image.pixel(x, 0), 16), QString::number(expected[x], 16));
    QCOMPARE(result.encodedLength, qint64(file.size()));
}

void TestEngineQoi::refusesDamagedInput_data()
{
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("two channels") << header(1, 1, 2, 0) + "\xFE\x01\x02\x03" + endMarker;
    QTest::newRow("colour space 2") << header(1, 1, 3, 2) + "\xFE\x01\x02\x03" + endMarker;
    QTest::newRow("zero height") << header(1, 0, 3, 0) + endMarker;
    QTest::newRow("header cut") << header(1, 1, 3, 0).left(13);
    QTest::newRow("rgb chunk cut") << header(1, 1, 3, 0) + "\xFE\x01";
    QTest::newRow("luma chunk cut") << header(1, 1, 3, 0) + "\xA8";
    QTest::newRow("pixels missing") << header(4, 1, 3, 0) + "\xC1" + endMarker.left(1);
}

void TestEngineQoi::refusesDamagedInput()
{
    QFETCH(QByteArray, file);
    DecodeResult result;
    QVERIFY(decodeWith(formatFor(QoiFormatCode), inputOf(file), DecodeRequest(), result) != Success);
    QVERIFY(!result.raster.data);
}

void TestEngineQoi::refusesOversizeBeforeAllocating()
{
    DecodeResult result;
    QCOMPARE(decodeAs(QoiFormatCode, header(1u << 21, 1, 3, 0) + "\xFD" + endMarker, result), TooLarge);
    QCOMPARE(decodeAs(QoiFormatCode, header(10000, 10000, 4, 0) + "\xFD" + endMarker, result), BadData);
}

QTEST_GUILESS_MAIN(TestEngineQoi)
#include "tst_engine_qoi.moc"
