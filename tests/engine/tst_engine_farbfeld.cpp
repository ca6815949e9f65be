// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "dispatch.h"
#include "toolpipeline.h"

#include <QtTest>

using namespace vyengine;

namespace {

// The farbfeld tools read standard input and write standard output.
QImage byFf2png(const QByteArray &file)
{
    return QImage::fromData(toolpipeline::run({{QStringLiteral("ff2png")}}, file), "png");
}

QByteArray byPng2ff(const QByteArray &png)
{
    return toolpipeline::run({{QStringLiteral("png2ff")}}, png);
}

QByteArray header(quint32 width, quint32 height)
{
    QByteArray h("farbfeld");
    for (const quint32 v : {width, height}) {
        h += char(v >> 24);
        h += char(v >> 16);
        h += char(v >> 8);
        h += char(v);
    }
    return h;
}

} // namespace

class TestEngineFarbfeld : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsWhatPng2ffWrites_data();
    void readsWhatPng2ffWrites();
    void writesWhatFf2pngReads_data();
    void writesWhatFf2pngReads();
    void refusesDamagedInput_data();
    void refusesDamagedInput();
    void refusesOversizeBeforeAllocating();
};

void TestEngineFarbfeld::initTestCase()
{
    if (!toolpipeline::have("png2ff") || !toolpipeline::have("ff2png"))
        QSKIP("the farbfeld tools are not installed");
}

void TestEngineFarbfeld::readsWhatPng2ffWrites_data()
{
    QTest::addColumn<QByteArray>("png");

    QTest::newRow("rgb") << writtenByQt(patternImage(29, 7, QImage::Format_RGB32), "png");
    QTest::newRow("rgba") << writtenByQt(patternImage(29, 7, QImage::Format_ARGB32), "png");
    QTest::newRow("grey") << writtenByQt(patternImage(29, 7, QImage::Format_Grayscale8), "png");
    // Samples between the 8-bit levels, to be rounded.
    QTest::newRow("16-bit") << toolpipeline::run({{QStringLiteral("convert"), QStringLiteral("-size"),
                                                   QStringLiteral("7x300"), QStringLiteral("gradient:#00000000-#ffff8010"),
                                                   QStringLiteral("-depth"), QStringLiteral("16"), QStringLiteral("png:-")}},
                                                 QByteArray());
}

void TestEngineFarbfeld::readsWhatPng2ffWrites()
{
    QFETCH(QByteArray, png);
    QVERIFY(!png.isEmpty());
    const QByteArray file = byPng2ff(png);
    QVERIFY(!file.isEmpty());
    const QImage expected = byFf2png(file);
    QVERIFY(!expected.isNull());

    QCOMPARE(sniffStrength(formatFor(FarbfeldFormatCode), inputOf(file)), FullSignature);
    ProbeResult probe;
    QCOMPARE(probeWith(formatFor(FarbfeldFormatCode), inputOf(file), probe), Success);
    QCOMPARE(probe.width, expected.width());
    QCOMPARE(probe.height, expected.height());

    DecodeResult result;
    QCOMPARE(decodeAs(FarbfeldFormatCode, file, result), Success);
    QCOMPARE(result.encodedLength, qint64(file.size()));
    QCOMPARE(maxChannelDifference(imageFromRaster(result.raster), expected), 0);
}

void TestEngineFarbfeld::writesWhatFf2pngReads_data()
{
    QTest::addColumn<QImage>("image");

    QTest::newRow("rgb") << patternImage(31, 5, QImage::Format_RGB32);
    QTest::newRow("rgba") << gradientImage(31, 5, QImage::Format_ARGB32);
    QTest::newRow("grey") << patternImage(31, 5, QImage::Format_Grayscale8);
    QTest::newRow("palette") << patternImage(31, 5, QImage::Format_Indexed8);
    QTest::newRow("mono") << patternImage(31, 5, QImage::Format_Mono);
}

void TestEngineFarbfeld::writesWhatFf2pngReads()
{
    QFETCH(QImage, image);
    Status status = Failure;
    const QByteArray file = encodeAs(FarbfeldFormatCode, rasterFromImage(image), &status);
    QCOMPARE(status, Success);
    QCOMPARE(file.size(), 16 + image.width() * image.height() * 8);

    DecodeResult result;
    QCOMPARE(decodeAs(FarbfeldFormatCode, file, result), Success);
    QCOMPARE(maxChannelDifference(imageFromRaster(result.raster), image), 0);
    QCOMPARE(maxChannelDifference(byFf2png(file), image), 0);
}

void TestEngineFarbfeld::refusesDamagedInput_data()
{
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("header cut") << header(1, 1).left(15);
    QTest::newRow("zero width") << header(0, 1) + QByteArray(8, '\xFF');
    QTest::newRow("pixel cut") << header(1, 1) + QByteArray(7, '\xFF');
    QTest::newRow("rows missing") << header(2, 2) + QByteArray(24, '\xFF');
    QTest::newRow("other magic") << QByteArray("farbfelt") + header(1, 1).mid(8) + QByteArray(8, '\xFF');
}

void TestEngineFarbfeld::refusesDamagedInput()
{
    QFETCH(QByteArray, file);
    DecodeResult result;
    QVERIFY(decodeWith(formatFor(FarbfeldFormatCode), inputOf(file), DecodeRequest(), result) != Success);
    QVERIFY(!result.raster.data);
}

void TestEngineFarbfeld::refusesOversizeBeforeAllocating()
{
    DecodeResult result;
    QCOMPARE(decodeAs(FarbfeldFormatCode, header(1u << 21, 1) + QByteArray(8, '\0'), result), TooLarge);
    QCOMPARE(decodeAs(FarbfeldFormatCode, header(10000, 10000) + QByteArray(8, '\0'), result), BadData);
}

QTEST_GUILESS_MAIN(TestEngineFarbfeld)
#include "tst_engine_farbfeld.moc"
