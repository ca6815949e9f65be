// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "dispatch.h"
#include "toolpipeline.h"

#include <QRegularExpression>
#include <QtTest>

using namespace vyengine;

namespace {

// Decodes through the engine with the format fixed to XPM. A failed decode gives a null image, and
// the caller learns the reason only if it passes status.
QImage decoded(const QByteArray &file, Status *status = nullptr)
{
    DecodeResult result;
    const Status s = decodeAs(XpmFormatCode, file, result);
    if (status)
        *status = s;
    return s == Success ? imageFromRaster(result.raster) : QImage();
}

// One pixel of each colour given, a row each, one character a colour.
QByteArray columnOf(const QStringList &colours)
{
    // The values string reads width, height, colours, characters a pixel. Three colours give "1 3
    // 3 2", one pixel wide and as tall as the list.
    QByteArray file = "/* XPM */\nstatic char *t[] = {\n\"1 " + QByteArray::number(colours.size()) + " "
                      + QByteArray::number(colours.size()) + " 2\",\n";
    // The first character runs from A to Z and the second steps on after every 26, so 0 is "Aa",
    // 25 is "Za", 26 is "Ab" and 599 is "Bx". Codes stay distinct letters up to 676 colours;
    // callers must pass no more than that.
    auto code = [](int i) { return QByteArray(1, char('A' + i % 26)) + char('a' + i / 26); };
    for (int i = 0; i < colours.size(); ++i)
        file += "\"" + code(i) + " c " + colours[i].toLatin1() + "\",\n";
    // Row i holds nothing but code i, so pixel (0, i) of the decoded image is the colour at index
    // i of the list.
    for (int i = 0; i < colours.size(); ++i)
        file += "\"" + code(i) + "\",\n";
    return file + "};\n";
}

QImage smallColours(int width, int height, bool withNone)
{
    // The conversion has to come before the loop below, since setPixel on an Indexed8 image takes
    // a palette index and not a colour.
    QImage image = patternImage(width, height, QImage::Format_Indexed8).convertToFormat(QImage::Format_ARGB32);
    if (withNone) {
        // Every third column gets one fully transparent pixel, on a row that moves with x. At 23
        // by 7, columns 0, 3, 6 and 9 are cleared on rows 0, 3, 6 and 2.
        for (int x = 0; x < width; x += 3)
            image.setPixel(x, x % height, 0);
    }
    return image;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it builds
// the rows for the slot of the same name, which then runs once for each row.
class TestEngineXpm : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatOthersWrite_data();
    void readsWhatOthersWrite();
    void knowsTheX11ColourNames();
    void readsColourForms_data();
    void readsColourForms();
    void writesWhatOthersRead_data();
    void writesWhatOthersRead();
    void refusesDamagedInput_data();
    void refusesDamagedInput();
    void refusesOversizeBeforeAllocating();
};

void TestEngineXpm::readsWhatOthersWrite_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");

    const QImage opaque = smallColours(23, 7, false);
    const QImage clear = smallColours(23, 7, true);
    const QByteArray png = writtenByQt(clear, "png");
    QTest::newRow("qt") << writtenByQt(clear, "xpm") << clear;
    QTest::newRow("qt, many colours") << writtenByQt(gradientImage(40, 30, QImage::Format_RGB32), "xpm")
                                       << gradientImage(40, 30, QImage::Format_RGB32);
    // A tool that is not installed only leaves its row out, so the rows written by Qt still run.
    if (toolpipeline::have("convert")) {
        QTest::newRow("imagemagick")
            << toolpipeline::run({{QStringLiteral("convert"), QStringLiteral("png:-"), QStringLiteral("xpm:-")}}, png)
            << clear;
    }
    // This row uses the opaque picture because pngtopam, run without options, passes on no
    // transparency.
    if (toolpipeline::have("ppmtoxpm")) {
        QTest::newRow("netpbm")
            << toolpipeline::run({{QStringLiteral("pngtopam")}, {QStringLiteral("ppmtoxpm")}},
                                 writtenByQt(opaque, "png"))
            << opaque;
    }
}

void TestEngineXpm::readsWhatOthersWrite()
{
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    // An empty file means the other program wrote nothing. Stopping here keeps that apart from a
    // decoding failure.
    QVERIFY(!file.isEmpty());
    QCOMPARE(sniffStrength(formatFor(XpmFormatCode), inputOf(file)), FullSignature);
    ProbeResult probe;
    QCOMPARE(probeWith(formatFor(XpmFormatCode), inputOf(file), probe), Success);
    QCOMPARE(probe.width, expected.width());
    QCOMPARE(probe.height, expected.height());

    const QImage image = decoded(file);
    // Qt's reader gets the same bytes first, then the source picture is compared. If only the
    // second check fails, both readers agree and the writing program changed the picture.
    QCOMPARE(pixelDifference(image, QImage::fromData(file, "xpm")), QString());
    QCOMPARE(pixelDifference(image, expected), QString());
}

// Every name of X11's own list, against the list.
void TestEngineXpm::knowsTheX11ColourNames()
{
    QFile list(QStringLiteral("/usr/share/X11/rgb.txt"));
    if (!list.open(QIODevice::ReadOnly))
        QSKIP("X11's rgb.txt is not installed");
    QStringList names;
    QVector<QRgb> values;
    // The name is matched lazily up to the trailing blanks, so names of several words stay whole
    // and the line end is dropped. Lines that do not start with three numbers, such as comments,
    // do not match and are passed over.
    const QRegularExpression line(QStringLiteral("^\\s*(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(.+?)\\s*$"));
    while (!list.atEnd()) {
        const QRegularExpressionMatch match = line.match(QString::fromLatin1(list.readLine()));
        if (!match.hasMatch())
            continue;
        names << match.captured(4);
        values << qRgb(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    }
    // Without this, a list that failed to parse would leave the loop below with nothing to check
    // and the test would pass.
    QVERIFY(names.size() > 700);
    // Slices of 600 stay below the 676 codes columnOf can make. With 750 names the second slice
    // holds 150, and its row i belongs to values[600 + i].
    for (int from = 0; from < names.size(); from += 600) {
        const QStringList some = names.mid(from, 600);
        Status status = Failure;
        const QImage image = decoded(columnOf(some), &status);
        QCOMPARE(status, Success);
        for (int i = 0; i < some.size(); ++i)
            QVERIFY2(image.pixel(0, i) == values[from + i], qPrintable(some[i]));
    }
    // Mixed case and spaces must not matter in a name. Only the first pixel is compared, but the
    // other two names must be known as well, because one unknown name makes the whole file fail.
    QCOMPARE(decoded(columnOf({"LIGHT goldenrod YELLOW", "Dark Slate Grey", "grey50"})).pixel(0, 0),
             qRgb(250, 250, 210));
}

void TestEngineXpm::readsColourForms_data()
{
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QRgb>("expected");

    QTest::newRow("#rgb") << "#f80" << qRgb(0xFF, 0x88, 0x00);
    QTest::newRow("#rrggbb") << "#Ff8001" << qRgb(0xFF, 0x80, 0x01);
    // Longer forms keep the high eight bits of each channel: fff, 80a and 001 become FF, 80 and
    // 00.
    QTest::newRow("#rrrgggbbb") << "#fff80a001" << qRgb(0xFF, 0x80, 0x00);
    QTest::newRow("#rrrrggggbbbb") << "#ffff80ff0000" << qRgb(0xFF, 0x80, 0x00);
    // None is zero in alpha too, unlike the qRgb values of the other rows, which are opaque.
    QTest::newRow("none") << "None" << QRgb(0);
    QTest::newRow("name of two words") << "light blue" << qRgb(173, 216, 230);
}

void TestEngineXpm::readsColourForms()
{
    QFETCH(QString, colour);
    QFETCH(QRgb, expected);
    QCOMPARE(decoded(columnOf({colour})).pixel(0, 0), expected);
    // Colour a has no c key, so its g4 white must win over m black. Colour b has c between two
    // other keys, so c must win over m, and a name of two words must end where the s key begins.
    QByteArray keyed = "/* XPM */\nstatic char *k[] = {\n\"2 1 2 1\",\n\"a s sym m black g4 white\",\n\"b m white c "
                       + colour.toLatin1() + " s other\",\n\"ab\"};\n";
    const QImage image = decoded(keyed);
    QCOMPARE(image.pixel(0, 0), qRgb(255, 255, 255));
    QCOMPARE(image.pixel(1, 0), expected);
}

void TestEngineXpm::writesWhatOthersRead_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("charsPerPixel");

    // The last column is the shortest code expected for the picture's colours. A 12 by 5 image has
    // at most 60 colours and fits one character, while 160 by 120 leaves room for 19200.
    QTest::newRow("palette") << patternImage(31, 9, QImage::Format_Indexed8) << 2;
    QTest::newRow("few colours with none") << smallColours(12, 5, true) << 1;
    QTest::newRow("grey") << patternImage(31, 9, QImage::Format_Grayscale8) << 2;
    QTest::newRow("mono") << patternImage(31, 9, QImage::Format_Mono) << 1;
    QTest::newRow("many colours") << patternImage(160, 120, QImage::Format_RGB32) << 3;
}

void TestEngineXpm::writesWhatOthersRead()
{
    QFETCH(QImage, image);
    QFETCH(int, charsPerPixel);
    Status status = Failure;
    const QByteArray file = encodeAs(XpmFormatCode, rasterFromImage(image), &status);
    QCOMPARE(status, Success);
    // The values must stand on the fourth line of the output, with the fourth number set off by
    // spaces. If a quote or comma were joined to it, toInt would return 0 and the check would
    // fail.
    const QList<QByteArray> values = file.split('\n').at(3).split(' ');
    QCOMPARE(values.at(3).toInt(), charsPerPixel);

    // Reading the file back with the engine alone would miss a mistake its reader and writer
    // share, so Qt and, where installed, ImageMagick read it too.
    QCOMPARE(pixelDifference(decoded(file), image), QString());
    QCOMPARE(pixelDifference(QImage::fromData(file, "xpm"), image), QString());
    if (toolpipeline::have("convert")) {
        const QImage byMagick = QImage::fromData(
            toolpipeline::run({{QStringLiteral("convert"), QStringLiteral("xpm:-"), QStringLiteral("png:-")}}, file),
            "png");
        QCOMPARE(pixelDifference(byMagick, image), QString());
    }
}

void TestEngineXpm::refusesDamagedInput_data()
{
    QTest::addColumn<QByteArray>("file");

    const QByteArray head("/* XPM */\nstatic char *x[] = {\n");
    QTest::newRow("no marker") << QByteArray("static char *x[] = {\n\"1 1 1 1\",\n\"a c red\",\n\"a\"};");
    QTest::newRow("xpm 2") << QByteArray("! XPM2\n1 1 1 1\na c red\na\n");
    QTest::newRow("three values") << head + "\"1 1 1\",\n\"a c red\",\n\"a\"};";
    QTest::newRow("zero colours") << head + "\"1 1 0 1\",\n\"a\"};";
    // The colour and the row really are nine characters long, so the count itself is the only
    // thing to refuse.
    QTest::newRow("nine characters a pixel") << head + "\"1 1 1 9\",\n\"aaaaaaaaa c red\",\n\"aaaaaaaaa\"};";
    QTest::newRow("unknown name") << head + "\"1 1 1 1\",\n\"a c reddish\",\n\"a\"};";
    QTest::newRow("bad hex") << head + "\"1 1 1 1\",\n\"a c #ff00zz\",\n\"a\"};";
    QTest::newRow("no colour key") << head + "\"1 1 1 1\",\n\"a s thing\",\n\"a\"};";
    QTest::newRow("pixel of no colour") << head + "\"2 1 1 1\",\n\"a c red\",\n\"ab\"};";
    QTest::newRow("row short") << head + "\"3 1 1 1\",\n\"a c red\",\n\"aa\"};";
    QTest::newRow("rows missing") << head + "\"1 2 1 1\",\n\"a c red\",\n\"a\"};";
    QTest::newRow("string unclosed") << head + "\"1 1 1 1\",\n\"a c red\",\n\"a";
    QTest::newRow("comment unclosed") << head + "/* \"1 1 1 1\",\n\"a c red\",\n\"a\"};";
}

void TestEngineXpm::refusesDamagedInput()
{
    QFETCH(QByteArray, file);
    DecodeResult result;
    // Any code but Success will do, since the rows fail for different reasons. The raster must
    // also come back without data, so a failed decode hands over no partly filled picture.
    QVERIFY(decodeWith(formatFor(XpmFormatCode), inputOf(file), DecodeRequest(), result) != Success);
    QVERIFY(!result.raster.data);
}

void TestEngineXpm::refusesOversizeBeforeAllocating()
{
    DecodeResult result;
    // Each header asks for far more than its few bytes can hold. A width of 2097152 is refused as
    // TooLarge, while 100 million pixels or colours count as BadData because the strings for them
    // are not there.
    QCOMPARE(decodeAs(XpmFormatCode, "/* XPM */\n\"2097152 1 1 1\",\n\"a c red\",\n\"a\"", result), TooLarge);
    QCOMPARE(decodeAs(XpmFormatCode, "/* XPM */\n\"10000 10000 1 1\",\n\"a c red\",\n\"a\"", result), BadData);
    QCOMPARE(decodeAs(XpmFormatCode, "/* XPM */\n\"1 1 100000000 1\",\n\"a c red\",\n\"a\"", result), BadData);
}

// The guiless main creates no GUI application, so the test needs no display; QImage works without
// one. The moc include after it is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestEngineXpm)
#include "tst_engine_xpm.moc"
