// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "dispatch.h"
#include "toolpipeline.h"

#include <QtTest>

using namespace vyengine;

namespace {

// Black and white pixels held at 32 bits, the form in which decoded pictures are compared.
QImage twoLevels(int width, int height)
{
    return patternImage(width, height, QImage::Format_Mono).convertToFormat(QImage::Format_RGB32);
}

// The PNG is turned to grey and then cut at a threshold. Pixels that are already black or white
// keep their value, where dithering could scatter them.
QByteArray asPbm(const QImage &image)
{
    return toolpipeline::run({{QStringLiteral("pngtopam")}, {QStringLiteral("ppmtopgm")},
                              {QStringLiteral("pamditherbw"), QStringLiteral("-threshold")},
                              {QStringLiteral("pamtopnm")}},
                             writtenByQt(image, "png"));
}

// Netpbm's reading of an XBM, X10 or X11.
QImage byNetpbm(const QByteArray &file)
{
    return toolpipeline::byNetpbm(toolpipeline::run({{QStringLiteral("xbmtopbm")}}, file));
}

// A failed decode gives a null image, which goes on to the callers' comparison in place of a
// status.
QImage decoded(const QByteArray &file)
{
    DecodeResult result;
    return decodeAs(XbmFormatCode, file, result) == Success ? imageFromRaster(result.raster) : QImage();
}

} // namespace

class TestEngineXbm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsWhatOthersWrite_data();
    void readsWhatOthersWrite();
    void readsHandWrittenSources_data();
    void readsHandWrittenSources();
    void writesWhatOthersRead_data();
    void writesWhatOthersRead();
    void refusesDamagedInput_data();
    void refusesDamagedInput();
    void refusesOversizeBeforeAllocating();
};

// A skip here skips the whole class, so the hand-written sources are not tried either when one of
// the tools is absent.
void TestEngineXbm::initTestCase()
{
    if (!toolpipeline::have("pbmtoxbm") || !toolpipeline::have("convert"))
        QSKIP("Netpbm or ImageMagick is not installed");
}

void TestEngineXbm::readsWhatOthersWrite_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");

    // A width of 13 leaves three spare bits in its second byte, 16 fills two bytes exactly, and 37
    // needs five bytes, or three of the 16-bit values of an X10 file.
    for (const QSize size : {QSize(13, 5), QSize(16, 3), QSize(37, 9)}) {
        const QImage image = twoLevels(size.width(), size.height());
        const QByteArray pbm = asPbm(image);
        QTest::addRow("netpbm x11 %dx%d", size.width(), size.height())
            << toolpipeline::run({{QStringLiteral("pbmtoxbm")}}, pbm) << image;
        QTest::addRow("netpbm x10 %dx%d", size.width(), size.height())
            << toolpipeline::run({{QStringLiteral("pbmtoxbm"), QStringLiteral("-x10")}}, pbm) << image;
        QTest::addRow("imagemagick %dx%d", size.width(), size.height())
            << toolpipeline::run({{QStringLiteral("convert"), QStringLiteral("pbm:-"), QStringLiteral("xbm:-")}}, pbm)
            << image;
    }
}

void TestEngineXbm::readsWhatOthersWrite()
{
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    QVERIFY(!file.isEmpty());
    // An XBM is C source with no magic number of its own, so a weak match is the expected answer.
    QCOMPARE(sniffStrength(formatFor(XbmFormatCode), inputOf(file)), WeakSignature);
    ProbeResult probe;
    QCOMPARE(probeWith(formatFor(XbmFormatCode), inputOf(file), probe), Success);
    QCOMPARE(probe.width, expected.width());

    DecodeResult result;
    QCOMPARE(decodeAs(XbmFormatCode, file, result), Success);
    QCOMPARE(result.raster.photometric, probe.photometric);
    // The trailing newline is not counted: the decoder's length ends with the last character of
    // the source.
    QCOMPARE(result.encodedLength, qint64(file.trimmed().size()));
    const QImage image = imageFromRaster(result.raster);
    // Netpbm's reading settles what the file says, and the picture it was made from settles that
    // the tools kept it intact.
    QCOMPARE(pixelDifference(image, byNetpbm(file)), QString());
    QCOMPARE(pixelDifference(image, expected), QString());
}

void TestEngineXbm::readsHandWrittenSources_data()
{
    // Three spellings of one 10x2 picture, which the test compares with a single expected image.
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("comments, hot spot, decimal")
        << QByteArray("/* cursor */\n#define c_width 10\n#define c_height 2\n#define c_x_hot 1\n#define c_y_hot 0\n"
                      "static const unsigned char c_bits[] = { /* row 0 */ 0x55, 3, 0xaa, 0x02 };\n");
    QTest::newRow("no trailing brace")
        << QByteArray("#define c_width 10\n#define c_height 2\nstatic char c_bits[] = {0x55,0x03,0xaa,0x02");
    // The low byte of each short comes first: 0x0355 holds 0x55 for pixels 0 to 7 and 0x03 for
    // pixels 8 and 9.
    QTest::newRow("x10 shorts")
        << QByteArray("#define c_width 10\n#define c_height 2\nstatic short c_bits[] = {0x0355, 0x02aa};\n");
}

void TestEngineXbm::readsHandWrittenSources()
{
    QFETCH(QByteArray, file);
    QImage expected(10, 2, QImage::Format_RGB32);
    // The lowest bit is the leftmost pixel and a set bit is black. 0x55 sets the even pixels 0 to
    // 6 and 3 sets 8 and 9, which makes 9 the odd one out in the first row. 0xaa and 0x02 set the
    // odd pixels 1 to 9 in the second.
    for (int x = 0; x < 10; ++x) {
        expected.setPixel(x, 0, x % 2 == 0 || x == 9 ? 0xFF000000u : 0xFFFFFFFFu);
        expected.setPixel(x, 1, x % 2 == 1 ? 0xFF000000u : 0xFFFFFFFFu);
    }
    QCOMPARE(pixelDifference(decoded(file), expected), QString());
}

void TestEngineXbm::writesWhatOthersRead_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QImage>("expected");

    const QImage levels = twoLevels(29, 7);
    // The same pattern goes in at one bit and at 32 bits a pixel, and both must give one result.
    // At 29 pixels the last byte of a row has three bits unused.
    QTest::newRow("mono") << patternImage(29, 7, QImage::Format_Mono) << levels;
    QTest::newRow("colour of two levels") << levels << levels;
    QTest::newRow("whole bytes") << twoLevels(24, 3) << twoLevels(24, 3);
}

void TestEngineXbm::writesWhatOthersRead()
{
    QFETCH(QImage, image);
    QFETCH(QImage, expected);
    Status status = Failure;
    const QByteArray file = encodeAs(XbmFormatCode, rasterFromImage(image), &status);
    QCOMPARE(status, Success);
    QVERIFY(file.startsWith("#define image_width "));

    // Three readers have to agree on the file: this decoder, Netpbm and Qt's own XBM reader.
    QCOMPARE(pixelDifference(decoded(file), expected), QString());
    QCOMPARE(pixelDifference(byNetpbm(file), expected), QString());
    QCOMPARE(pixelDifference(QImage::fromData(file, "xbm"), expected), QString());
}

void TestEngineXbm::refusesDamagedInput_data()
{
    QTest::addColumn<QByteArray>("file");

    const QByteArray head("#define c_width 10\n#define c_height 2\n");
    QTest::newRow("no height") << QByteArray("#define c_width 10\nstatic char c_bits[] = {0x55,0x03,0xaa,0x02};");
    QTest::newRow("unknown define") << QByteArray("#define c_format 1\n") + head + "static char c_bits[] = {1,2,3,4};";
    // Ten pixels take two bytes, so two rows need four values and this array is one short.
    QTest::newRow("values missing") << head + "static char c_bits[] = {0x55,0x03,0xaa};";
    // 0x155 is 341, more than a char array's element can hold.
    QTest::newRow("value too big") << head + "static char c_bits[] = {0x155,0x03,0xaa,0x02};";
    QTest::newRow("not a number") << head + "static char c_bits[] = {0x55,zz,0xaa,0x02};";
    QTest::newRow("no separator") << head + "static char c_bits[] = {0x55 0x03 0xaa 0x02};";
    QTest::newRow("no array") << head + "static char c_bits = {0x55,0x03,0xaa,0x02};";
    QTest::newRow("unclosed comment") << QByteArray("/* #define c_width 1");
}

void TestEngineXbm::refusesDamagedInput()
{
    QFETCH(QByteArray, file);
    DecodeResult result;
    QVERIFY(decodeWith(formatFor(XbmFormatCode), inputOf(file), DecodeRequest(), result) != Success);
    // A refusal must not hand out pixels, not even for rows that were read before the damage.
    QVERIFY(!result.raster.data);
}

void TestEngineXbm::refusesOversizeBeforeAllocating()
{
    DecodeResult result;
    // 2097152 is 2^21, refused for its width although the picture has a single row.
    QCOMPARE(decodeAs(XbmFormatCode, "#define a_width 2097152\n#define a_height 1\nstatic char a_bits[] = {0};", result),
             TooLarge);
    // 20000 a side passes the size check and fails on the data instead: 2500 bytes a row times
    // 20000 rows asks for 50,000,000 values, and one is given.
    QCOMPARE(decodeAs(XbmFormatCode, "#define a_width 20000\n#define a_height 20000\nstatic char a_bits[] = {0};", result),
             BadData);
}

QTEST_GUILESS_MAIN(TestEngineXbm)
#include "tst_engine_xbm.moc"
