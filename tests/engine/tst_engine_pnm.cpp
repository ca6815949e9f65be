// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "dispatch.h"
#include "toolpipeline.h"

#include <QtTest>

using namespace vyengine;

namespace {

QImage decoded(const QByteArray &bytes, Status *status = nullptr, DecodeResult *kept = nullptr)
{
    DecodeResult result;
    const Status s = decodeAs(PpmFormatCode, bytes, result);
    if (status)
        *status = s;
    const QImage image = s == Success ? imageFromRaster(result.raster) : QImage();
    if (kept)
        *kept = std::move(result);
    return image;
}

// What the Netpbm files are made from: colour with alpha, as PNG.
QByteArray sourcePng()
{
    return writtenByQt(patternImage(23, 7, QImage::Format_ARGB32), "png");
}

QStringList cmd(std::initializer_list<const char *> words)
{
    QStringList out;
    for (const char *w : words)
        out << QString::fromLatin1(w);
    return out;
}

} // namespace

class TestEnginePnm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsWhatNetpbmWrites_data();
    void readsWhatNetpbmWrites();
    void readsHandMadeHeaders_data();
    void readsHandMadeHeaders();
    void writesWhatNetpbmReads_data();
    void writesWhatNetpbmReads();
    void refusesDamagedInput_data();
    void refusesDamagedInput();
    void refusesOversizeBeforeAllocating();
    void reportsTheLengthOfTheFirstImage();
};

void TestEnginePnm::initTestCase()
{
    if (!toolpipeline::have("pngtopam") || !toolpipeline::have("pamtopng"))
        QSKIP("Netpbm is not installed");
}

void TestEnginePnm::readsWhatNetpbmWrites_data()
{
    QTest::addColumn<QList<QStringList>>("commands");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("bits");

    const QStringList toPpm = cmd({"pngtopam"});
    const QStringList toPam = cmd({"pngtopam", "-alphapam"});
    const QStringList toPgm = cmd({"ppmtopgm"});
    const QStringList toPbm = cmd({"pamditherbw", "-threshold"});
    const QStringList toRawPbm = cmd({"pamtopnm"});
    const QStringList plain = cmd({"pnmtoplainpnm"});
    const QStringList wide = cmd({"pamdepth", "65535"});
    const QStringList odd = cmd({"pamdepth", "1000"});
    const QStringList asPam = cmd({"pamtopam"});

    QTest::newRow("ppm raw") << QList<QStringList>{toPpm} << int(PpmFormatCode) << 24;
    QTest::newRow("ppm plain") << QList<QStringList>{toPpm, plain} << int(PpmFormatCode) << 24;
    QTest::newRow("ppm raw 16-bit") << QList<QStringList>{toPpm, wide} << int(PpmFormatCode) << 24;
    QTest::newRow("ppm plain maxval 1000") << QList<QStringList>{toPpm, odd, plain} << int(PpmFormatCode) << 24;
    QTest::newRow("pgm raw") << QList<QStringList>{toPpm, toPgm} << int(PgmFormatCode) << 8;
    QTest::newRow("pgm plain") << QList<QStringList>{toPpm, toPgm, plain} << int(PgmFormatCode) << 8;
    QTest::newRow("pgm raw 16-bit") << QList<QStringList>{toPpm, toPgm, wide} << int(PgmFormatCode) << 8;
    QTest::newRow("pgm raw maxval 1000") << QList<QStringList>{toPpm, toPgm, odd} << int(PgmFormatCode) << 8;
    QTest::newRow("pbm raw") << QList<QStringList>{toPpm, toPgm, toPbm, toRawPbm} << int(PbmFormatCode) << 1;
    QTest::newRow("pbm plain") << QList<QStringList>{toPpm, toPgm, toPbm, toRawPbm, plain} << int(PbmFormatCode) << 1;
    QTest::newRow("pam rgb alpha") << QList<QStringList>{toPam} << int(PamFormatCode) << 32;
    QTest::newRow("pam rgb alpha 16-bit") << QList<QStringList>{toPam, wide} << int(PamFormatCode) << 32;
    QTest::newRow("pam rgb") << QList<QStringList>{toPpm, asPam} << int(PamFormatCode) << 24;
    QTest::newRow("pam grey 16-bit") << QList<QStringList>{toPpm, toPgm, wide, asPam} << int(PamFormatCode) << 8;
    QTest::newRow("pam blackandwhite") << QList<QStringList>{toPpm, toPgm, toPbm} << int(PamFormatCode) << 8;
}

void TestEnginePnm::readsWhatNetpbmWrites()
{
    QFETCH(QList<QStringList>, commands);
    QFETCH(int, code);
    QFETCH(int, bits);
    const QByteArray file = toolpipeline::run(commands, sourcePng());
    QVERIFY(!file.isEmpty());
    const QImage expected = toolpipeline::byNetpbm(file);
    QVERIFY(!expected.isNull());

    QCOMPARE(sniffStrength(formatFor(PpmFormatCode), inputOf(file)), WeakSignature);
    ProbeResult probe;
    QCOMPARE(probeWith(formatFor(PpmFormatCode), inputOf(file), probe), Success);
    QCOMPARE(probe.formatCode, code);
    QCOMPARE(probe.width, 23);
    QCOMPARE(probe.height, 7);

    Status status = Failure;
    DecodeResult result;
    const QImage image = decoded(file, &status, &result);
    QCOMPARE(status, Success);
    QCOMPARE(result.raster.bitsPerPixel, bits);
    QCOMPARE(result.raster.photometric, probe.photometric);
    QCOMPARE(result.encodedLength, qint64(file.size()));
    QCOMPARE(pixelDifference(image, expected), QString());
}

// Layouts Netpbm does not write but the format allows: comments in odd
// places, plain bits run together, a grey-alpha PAM, samples past maxval.
void TestEnginePnm::readsHandMadeHeaders_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");

    QImage bits(3, 2, QImage::Format_ARGB32);
    const QRgb b = 0xFF000000u, w = 0xFFFFFFFFu;
    bits.setPixel(0, 0, b); bits.setPixel(1, 0, w); bits.setPixel(2, 0, b);
    bits.setPixel(0, 1, w); bits.setPixel(1, 1, w); bits.setPixel(2, 1, b);
    QTest::newRow("plain bits without blanks") << QByteArray("P1\n# c\n3 2\n101001\n") << bits;
    QTest::newRow("comments between fields") << QByteArray("P1#a\n3#b\n#c\n 2 1 0 1\n0 0 1") << bits;
    QTest::newRow("raw bits, padding set") << QByteArray("P4 3 2\n\xBF\x3F", 9) << bits;

    QImage grey(2, 1, QImage::Format_ARGB32);
    grey.setPixel(0, 0, qRgb(128, 128, 128));
    grey.setPixel(1, 0, qRgb(255, 255, 255));
    QTest::newRow("plain sample above maxval") << QByteArray("P2 2 1 4\n2 9\n") << grey;
    QTest::newRow("raw sample above maxval") << QByteArray("P5 2 1 4\n\x02\x09", 11) << grey;

    QImage greyAlpha(2, 1, QImage::Format_ARGB32);
    greyAlpha.setPixel(0, 0, qRgba(10, 10, 10, 255));
    greyAlpha.setPixel(1, 0, qRgba(200, 200, 200, 100));
    QTest::newRow("pam grey alpha")
        << QByteArray("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\n# note\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n"
                      "\x0A\xFF\xC8\x64")
        << greyAlpha;
    QTest::newRow("pam without tuple type")
        << QByteArray("P7\nHEIGHT 1\nWIDTH 2\nMAXVAL 255\nDEPTH 2\nENDHDR\n\x0A\xFF\xC8\x64") << greyAlpha;
}

void TestEnginePnm::readsHandMadeHeaders()
{
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    Status status = Failure;
    const QImage image = decoded(file, &status);
    QCOMPARE(status, Success);
    QCOMPARE(pixelDifference(image, expected), QString());
}

void TestEnginePnm::writesWhatNetpbmReads_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("magic");
    QTest::addColumn<QImage>("expected");

    const QImage colour = patternImage(19, 5, QImage::Format_RGB32);
    const QImage alpha = patternImage(19, 5, QImage::Format_ARGB32);
    const QImage grey = patternImage(19, 5, QImage::Format_Grayscale8);
    const QImage mono = patternImage(19, 5, QImage::Format_Mono);
    const QImage palette = patternImage(19, 5, QImage::Format_Indexed8);
    const QImage opaque = alpha.convertToFormat(QImage::Format_RGB32);

    QTest::newRow("ppm colour") << colour << int(PpmFormatCode) << QByteArray("P6") << colour;
    QTest::newRow("ppm palette") << palette << int(PpmFormatCode) << QByteArray("P6") << palette;
    QTest::newRow("ppm drops alpha") << alpha << int(PpmFormatCode) << QByteArray("P6") << opaque;
    QTest::newRow("pgm grey") << grey << int(PgmFormatCode) << QByteArray("P5") << grey;
    QTest::newRow("pgm mono") << mono << int(PgmFormatCode) << QByteArray("P5") << mono;
    QTest::newRow("pbm mono") << mono << int(PbmFormatCode) << QByteArray("P4") << mono;
    QTest::newRow("pam alpha") << alpha << int(PamFormatCode) << QByteArray("P7") << alpha;
    QTest::newRow("pam colour") << colour << int(PamFormatCode) << QByteArray("P7") << colour;
    QTest::newRow("pam grey") << grey << int(PamFormatCode) << QByteArray("P7") << grey;
    QTest::newRow("pam mono") << mono << int(PamFormatCode) << QByteArray("P7") << mono;
}

void TestEnginePnm::writesWhatNetpbmReads()
{
    QFETCH(QImage, image);
    QFETCH(int, code);
    QFETCH(QByteArray, magic);
    QFETCH(QImage, expected);
    Status status = Failure;
    const QByteArray file = encodeAs(code, rasterFromImage(image), &status);
    QCOMPARE(status, Success);
    QCOMPARE(file.left(2), magic);

    DecodeResult result;
    QCOMPARE(decodeAs(PpmFormatCode, file, result), Success);
    QCOMPARE(result.formatCode, code);
    QCOMPARE(pixelDifference(imageFromRaster(result.raster), expected), QString());
    QCOMPARE(pixelDifference(toolpipeline::byNetpbm(file), expected), QString());
}

void TestEnginePnm::refusesDamagedInput_data()
{
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("no size") << QByteArray("P6\n");
    QTest::newRow("zero width") << QByteArray("P5 0 1 255\n\x01", 12);
    QTest::newRow("maxval zero") << QByteArray("P5 1 1 0\n\x01", 10);
    QTest::newRow("maxval too big") << QByteArray("P5 1 1 65536\n\x01\x01", 15);
    QTest::newRow("side past 32 bits") << QByteArray("P5 4294967297 1 255\n\x01", 22);
    QTest::newRow("no blank after maxval") << QByteArray("P5 1 1 255\x01", 11);
    QTest::newRow("raw pixels cut") << QByteArray("P6 2 2 255\n123456789ab", 22);
    QTest::newRow("16-bit pixels cut") << QByteArray("P5 2 1 65535\n\x01\x02\x03", 16);
    QTest::newRow("plain letter") << QByteArray("P2 2 1 255\n1 x\n");
    QTest::newRow("plain bits cut") << QByteArray("P1 3 2\n1 0 1 0 1");
    QTest::newRow("plain bit 2") << QByteArray("P1 1 1\n2");
    QTest::newRow("pam depth 5") << QByteArray("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n12345");
    QTest::newRow("pam without height") << QByteArray("P7\nWIDTH 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n1");
    QTest::newRow("pam without endhdr") << QByteArray("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n1");
    QTest::newRow("pam unknown field") << QByteArray("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nCOLOUR 2\nMAXVAL 255\nENDHDR\n1");
    QTest::newRow("not netpbm") << QByteArray("P8 1 1 255\n\x01", 12);
}

void TestEnginePnm::refusesDamagedInput()
{
    QFETCH(QByteArray, file);
    DecodeResult result;
    QVERIFY(decodeWith(formatFor(PpmFormatCode), inputOf(file), DecodeRequest(), result) != Success);
    QVERIFY(!result.raster.data);
}

void TestEnginePnm::refusesOversizeBeforeAllocating()
{
    const QByteArray file("P6 1048577 2 255\n");
    DecodeResult result;
    QCOMPARE(decodeAs(PpmFormatCode, file, result), TooLarge);
    const QByteArray cut("P6 10000 10000 255\n\x01\x02\x03", 23);
    QCOMPARE(decodeAs(PpmFormatCode, cut, result), BadData);
}

// Netpbm files may follow one another; the first is the image.
void TestEnginePnm::reportsTheLengthOfTheFirstImage()
{
    const QByteArray first("P5 2 1 255\n\x10\x20", 13);
    DecodeResult result;
    QCOMPARE(decodeAs(PpmFormatCode, first + first, result), Success);
    QCOMPARE(result.encodedLength, qint64(first.size()));
}

QTEST_GUILESS_MAIN(TestEnginePnm)
#include "tst_engine_pnm.moc"
