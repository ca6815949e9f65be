// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "dispatch.h"
#include "toolpipeline.h"

#include <QDir>
#include <QImageReader>
#include <QtTest>

using namespace vyengine;

namespace {

// Fills from the last byte backwards: the lowest eight bits go to index 3, so 0x0102 becomes 00 00
// 01 02. ICNS stores its lengths in this order.
QByteArray be32(quint32 v)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[3 - i] = char(v >> (8 * i));
    return out;
}

// The stored length counts the eight header bytes as well as the data, so a 1024-byte mask is
// entered as 1032. Exactly four characters of type are read, so a shorter type needs its padding,
// as in "TOC ".
QByteArray element(const char *type, const QByteArray &data)
{
    return QByteArray(type, 4) + be32(quint32(data.size() + 8)) + data;
}

// The outer length also includes its own eight bytes. Elements keep the order given, and the first
// one's header starts at offset 8, which refusesDamagedInput_data relies on.
QByteArray family(const QList<QByteArray> &elements)
{
    QByteArray body;
    for (const QByteArray &e : elements)
        body += e;
    return "icns" + be32(quint32(body.size() + 8)) + body;
}

// libicns's PNG files, one each for the given sizes, in a family.
QByteArray byPng2icns(const QList<QImage> &images)
{
    // The directory is deleted on return, so the result has to be read into memory before that.
    QTemporaryDir dir;
    // png2icns takes its output file first and the pictures after it.
    QStringList args{dir.filePath(QStringLiteral("out.icns"))};
    for (int i = 0; i < images.size(); ++i) {
        const QString path = dir.filePath(QStringLiteral("%1.png").arg(i));
        if (!images[i].save(path, "png"))
            return QByteArray();
        args << path;
    }
    // The result goes to a file, so a null output from the run is no failure by itself. Only when
    // the icon file is missing too is the run given up.
    if (toolpipeline::run({QStringList{QStringLiteral("png2icns")} + args}, QByteArray()).isNull()
        && !QFile::exists(args.first()))
        return QByteArray();
    QFile file(args.first());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// libicns's decoding of the entry of one size.
QImage byIcns2png(const QByteArray &file, int side)
{
    // The tool's own result is not looked at here: if it wrote nothing, the image loaded at the
    // end is null, and the caller checks for that.
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.icns"));
    QFile out(in);
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size())
        return QImage();
    // Closing flushes the bytes to disk before the other process opens the file.
    out.close();
    toolpipeline::run({{QStringLiteral("icns2png"), QStringLiteral("-x"), QStringLiteral("-o"), dir.path(), in}},
                      QByteArray());
    // The tool names its output after input, size and depth: side 48 is looked for as
    // in_48x48x32.png.
    return QImage(dir.filePath(QStringLiteral("in_%1x%1x32.png").arg(side)), "png");
}

// Apple's run-length coding with literals only.
QByteArray literals(const QByteArray &channel)
{
    QByteArray out;
    // A literal piece holds at most 128 bytes and its control byte is the count less one, 0 to
    // 127. The 256 bytes of a 16x16 channel become two pieces, 258 bytes in all; the last piece
    // may be shorter, as mid() stops at the end.
    for (int i = 0; i < channel.size(); i += 128) {
        const QByteArray piece = channel.mid(i, 128);
        out += char(piece.size() - 1);
        out += piece;
    }
    return out;
}

// The shift picks the channel out of 0xAARRGGBB: 24 for alpha, 16 for red, 8 for green, 0 for
// blue. The result is one byte a pixel, top row first, without padding.
QByteArray channelOf(const QImage &image, int shift)
{
    QByteArray out;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            out += char(image.pixel(x, y) >> shift & 0xFF);
    }
    return out;
}

QImage squareImage(int side)
{
    return gradientImage(side, side, QImage::Format_ARGB32);
}

// Gives a null image when decoding fails; pass status to learn the reason.
QImage decoded(const QByteArray &file, Status *status = nullptr)
{
    DecodeResult result;
    const Status s = decodeAs(IcnsFormatCode, file, result);
    if (status)
        *status = s;
    return s == Success ? imageFromRaster(result.raster) : QImage();
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills the rows for
// the slot of the same name without the ending.
class TestEngineIcns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsTheLargestEntryOfLibicns_data();
    void readsTheLargestEntryOfLibicns();
    void readsWhatQtWrites();
    void readsHandMadeEntries_data();
    void readsHandMadeEntries();
    void refusesDamagedInput_data();
    void refusesDamagedInput();
};

void TestEngineIcns::initTestCase()
{
    // A skip here skips the whole class, including the tests that build their files by hand.
    if (!toolpipeline::have("png2icns") || !toolpipeline::have("icns2png"))
        QSKIP("icnsutils is not installed");
}

void TestEngineIcns::readsTheLargestEntryOfLibicns_data()
{
    QTest::addColumn<QList<int>>("sides");
    QTest::addColumn<int>("largest");

    // The largest size is never the first one handed over, so a decoder that merely takes the
    // first entry does not get through.
    QTest::newRow("classic, with masks") << QList<int>{16, 32, 48} << 48;
    QTest::newRow("classic 128, with a zero prefix") << QList<int>{32, 128, 16} << 128;
    QTest::newRow("jpeg 2000 256") << QList<int>{16, 256, 32} << 256;
}

void TestEngineIcns::readsTheLargestEntryOfLibicns()
{
    QFETCH(QList<int>, sides);
    QFETCH(int, largest);
    QList<QImage> images;
    for (const int side : sides)
        images << squareImage(side);
    const QByteArray file = byPng2icns(images);
    QVERIFY(!file.isEmpty());

    QCOMPARE(sniffStrength(formatFor(IcnsFormatCode), inputOf(file)), FullSignature);
    ProbeResult probe;
    QCOMPARE(probeWith(formatFor(IcnsFormatCode), inputOf(file), probe), Success);
    QCOMPARE(probe.width, largest);
    QCOMPARE(probe.height, largest);

    const QImage ours = decoded(file);
    const QImage reference = byIcns2png(file, largest);
    // Checked first, so that a tool that extracted nothing is not reported as a difference in
    // pixels.
    QVERIFY(!reference.isNull());
    QCOMPARE(pixelDifference(ours, reference), QString());
    // Compared with the source picture too: each of the three kinds of entry has to come back
    // without loss.
    QCOMPARE(pixelDifference(ours, squareImage(largest)), QString());
}

// Qt's own plug-in writes PNG entries.
void TestEngineIcns::readsWhatQtWrites()
{
    if (!QImageReader::supportedImageFormats().contains("icns"))
        QSKIP("Qt's ICNS plug-in is not installed");
    const QImage image = squareImage(128);
    const QByteArray file = writtenByQt(image, "icns");
    QVERIFY(!file.isEmpty());
    const QImage ours = decoded(file);
    QCOMPARE(pixelDifference(ours, image), QString());
    QCOMPARE(pixelDifference(ours, QImage::fromData(file, "icns")), QString());
}

void TestEngineIcns::readsHandMadeEntries_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");

    const QImage small = squareImage(16);
    QByteArray argb = "ARGB";
    // After the mark come four planes, alpha first, each coded on its own. For 16x16 that makes 4
    // + 4 * 258 = 1036 bytes.
    for (const int shift : {24, 16, 8, 0})
        argb += literals(channelOf(small, shift));
    QTest::newRow("argb ic04") << family({element("ic04", argb)}) << small;

    const QImage medium = squareImage(32);
    QByteArray rle;
    // The classic entry has red, green and blue only; alpha lives in a separate l8mk element.
    for (const int shift : {16, 8, 0})
        rle += literals(channelOf(medium, shift));
    // With no mask in the family the picture counts as opaque, so the expected image drops its
    // alpha.
    QTest::newRow("classic without its mask") << family({element("il32", rle)})
                                              << medium.convertToFormat(QImage::Format_RGB32);
    QByteArray raw;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb c = medium.pixel(x, y);
            // Four bytes a pixel, a zero before the colour, 4096 in all. One operand must be a
            // QByteArray next to the first char, or the sum would be integer arithmetic.
            raw += char(0) + QByteArray(1, char(qRed(c))) + char(qGreen(c)) + char(qBlue(c));
        }
    }
    // The mask stands before its colours here and after them in the last row, so neither order may
    // matter.
    QTest::newRow("classic raw with its mask")
        << family({element("l8mk", channelOf(medium, 24)), element("il32", raw)}) << medium;

    const QImage large = squareImage(64);
    // The first 100 bytes of the PNG are not enough for the pixels. The larger entry has to be
    // dropped and the 16x16 one used in its place.
    QTest::newRow("png that does not decode, then a smaller one")
        << family({element("icp6", writtenByQt(large, "png").left(100)), element("ic04", argb)}) << small;
    // Both entries hold the same 32x32 pixels, so the row passes whichever of them is taken.
    QTest::newRow("png beside classic of its size")
        << family({element("il32", rle), element("l8mk", channelOf(medium, 24)),
                   element("ic11", writtenByQt(medium, "png"))})
        << medium;
}

void TestEngineIcns::readsHandMadeEntries()
{
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    Status status = Failure;
    const QImage ours = decoded(file, &status);
    QCOMPARE(status, Success);
    QCOMPARE(pixelDifference(ours, expected), QString());
}

void TestEngineIcns::refusesDamagedInput_data()
{
    QTest::addColumn<QByteArray>("file");

    const QImage medium = squareImage(32);
    QByteArray rle;
    for (const int shift : {16, 8, 0})
        rle += literals(channelOf(medium, shift));
    // The lengths are computed after the cut and agree with the data; only the run-length data
    // ends too early.
    QTest::newRow("classic cut") << family({element("il32", rle.left(rle.size() - 10))});
    QByteArray overrun = rle;
    // A control byte above 0x7F starts a run, and 0xFF is the longest at 130 copies. A channel
    // needs 1024 bytes: seven runs give 910, and the eighth would reach 1040.
    overrun[0] = char(0xFF);
    overrun.insert(1, QByteArray(4000, char(0xFF)));
    QTest::newRow("run past the channel") << family({element("il32", overrun)});
    QTest::newRow("only a mask") << family({element("l8mk", QByteArray(1024, '\x40'))});
    QTest::newRow("only unknown entries") << family({element("TOC ", QByteArray(8, '\0'))});
    QByteArray beyond = family({element("il32", rle)});
    // Offset 15 is the lowest byte of the element's length. It turns 3104 (0x0C20) into 3199
    // (0x0C7F), 95 bytes more than the file has.
    beyond[8 + 7] = char(0x7F);
    QTest::newRow("entry longer than the file") << beyond;
    QTest::newRow("argb without its mark") << family({element("ic04", QByteArray(300, '\x01'))});
}

void TestEngineIcns::refusesDamagedInput()
{
    QFETCH(QByteArray, file);
    DecodeResult result;
    // Any failure will do. The second check wants no raster left behind, so that a caller cannot
    // pick up half a picture.
    QVERIFY(decodeWith(formatFor(IcnsFormatCode), inputOf(file), DecodeRequest(), result) != Success);
    QVERIFY(!result.raster.data);
}

// Runs under QCoreApplication, so no display is needed. The class is declared in this source file,
// so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestEngineIcns)
#include "tst_engine_icns.moc"
