// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "referencetools.h"

#include <QtTest>

using namespace vyengine;

namespace {

// The directory comes from the VY_TEST_DATA macro by literal concatenation, so the macro must
// expand to a string literal. The name is taken as Latin-1 and must be relative to the jbig
// directory.
QString sample(const char *name)
{
    return QStringLiteral(VY_TEST_DATA "/jbig/") + QLatin1String(name);
}

// JBIG-KIT's own decoder, one plane to a PBM.
QImage byJbgtopbm(const QByteArray &bytes)
{
    return referencetools::decoded(QStringLiteral("jbgtopbm"),
                                   {QStringLiteral("-p"), QStringLiteral("0"), QStringLiteral("%in"), QStringLiteral("%out")},
                                   bytes, QStringLiteral("in.jbg"), QStringLiteral("out.pbm"));
}

// JBIG-KIT's encoder, from a PBM Qt writes.
QByteArray byPbmtojbg(const QImage &image, const QStringList &options)
{
    // An uninstalled tool, a failed save, a timeout and a non-zero exit all come back as an empty
    // array, which readsEveryCodingOption takes as its cue to skip.
    if (!referencetools::have(QStringLiteral("pbmtojbg")))
        return QByteArray();
    // The directory is deleted when the function returns, so the coded file is read into memory
    // before that.
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pbm"));
    const QString out = dir.filePath(QStringLiteral("out.jbg"));
    if (!image.save(in, "PBM"))
        return QByteArray();
    QProcess process;
    process.start(QStringLiteral("pbmtojbg"), options + QStringList{in, out});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QByteArray();
    return fileBytes(out);
}

// A null image stands for every refusal; a caller that needs the reason passes status.
QImage decoded(const QByteArray &bytes, Status *status = nullptr)
{
    DecodeResult result;
    const Status decodedStatus = decodeAs(JbigFormatCode, bytes, result);
    if (status)
        *status = decodedStatus;
    return decodedStatus == Success ? imageFromRaster(result.raster) : QImage();
}

} // namespace

// QtTest finds the tests through the private slots. A slot with a matching _data slot runs once
// per row of it, so the two names must change together.
class TestEngineJbig : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatJbigKitWrites_data();
    void readsWhatJbigKitWrites();
    void readsEveryCodingOption_data();
    void readsEveryCodingOption();
    void readsBlackAsSetBits();
    void probesHeader();
    void refusesWhatItCannotRead_data();
    void refusesWhatItCannotRead();
};

void TestEngineJbig::readsWhatJbigKitWrites_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    // Four of the samples share one size. 61 is not a multiple of 8, so the last byte of each row
    // is only partly used: 7 full bytes and 5 bits.
    const QSize size(61, 23);
    QTest::newRow("sequential") << sample("mono.jbg") << size;
    QTest::newRow("two differential layers, stripes of 3") << sample("progressive.jbg") << size;
    QTest::newRow("height given late by NEWLEN") << sample("newlen.jbg") << size;
    QTest::newRow("no deterministic prediction, comment") << sample("lowtohigh-comment.jbg") << size;
    QTest::newRow("eight bit planes: the first") << sample("planes.jbg") << QSize(40, 20);
}

void TestEngineJbig::readsWhatJbigKitWrites()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    const QByteArray bytes = fileBytes(path);
    QVERIFY(!bytes.isEmpty());
    // This compares addresses: sniffing must return the very entry that formatFor gives, not an
    // equal one.
    QCOMPARE(sniffFormat(inputOf(bytes)), &formatFor(JbigFormatCode));
    DecodeResult result;
    QCOMPARE(decodeAs(JbigFormatCode, bytes, result), Success);
    // This also holds for planes.jbg, where only the first of the eight planes is read, the plane
    // that byJbgtopbm asks for too.
    QCOMPARE(result.raster.bitsPerPixel, 1);
    const QImage ours = imageFromRaster(result.raster);
    QCOMPARE(ours.size(), size);

    const QImage byJbigKit = byJbgtopbm(bytes);
    // The skip comes after the engine's own checks, so sniffing, status, depth and size are tested
    // even without the tool.
    if (byJbigKit.isNull())
        QSKIP("jbgtopbm (jbigkit-bin) is not installed");
    QCOMPARE(pixelDifference(ours, byJbigKit), QString());
}

void TestEngineJbig::readsEveryCodingOption_data()
{
    // The options are handed to pbmtojbg as they stand, ahead of the two file names.
    QTest::addColumn<QStringList>("options");
    QTest::newRow("defaults") << QStringList();
    QTest::newRow("sequential") << QStringList{QStringLiteral("-q")};
    QTest::newRow("three layers") << QStringList{QStringLiteral("-d"), QStringLiteral("3")};
    QTest::newRow("stripes before planes") << QStringList{QStringLiteral("-q"), QStringLiteral("-o"), QStringLiteral("4")};
    QTest::newRow("two-line template") << QStringList{QStringLiteral("-p"), QStringLiteral("64")};
    QTest::newRow("adaptive template far") << QStringList{QStringLiteral("-m"), QStringLiteral("127")};
    QTest::newRow("stripes reset") << QStringList{QStringLiteral("-s"), QStringLiteral("4"), QStringLiteral("-r")};
    QTest::newRow("fax profile") << QStringList{QStringLiteral("-f")};
}

// Images made here, coded by JBIG-KIT's encoder, read back exactly.
void TestEngineJbig::readsEveryCodingOption()
{
    QFETCH(QStringList, options);
    // 137 is 17 x 8 + 1, so the last byte of each row carries a single pixel and an error in row
    // padding shows up.
    const QImage image = patternImage(137, 61, QImage::Format_Mono);
    const QByteArray bytes = byPbmtojbg(image, options);
    if (bytes.isEmpty())
        QSKIP("pbmtojbg (jbigkit-bin) is not installed");
    QCOMPARE(pixelDifference(decoded(bytes), image), QString());
}

// Set bits are black whatever the colours a program names them.
void TestEngineJbig::readsBlackAsSetBits()
{
    DecodeResult result;
    QCOMPARE(decodeAs(JbigFormatCode, fileBytes(sample("mono.jbg")), result), Success);
    QCOMPARE(result.raster.photometric, int16_t(WhiteIsZeroPhotometric));
    const QImage ours = imageFromRaster(result.raster);
    // The two pixels are the ends of the first row, as the sample is 61 wide. Both are checked, so
    // an inverted image cannot pass.
    QCOMPARE(ours.pixel(0, 0), qRgb(0, 0, 0));
    QCOMPARE(ours.pixel(60, 0), qRgb(255, 255, 255));
}

void TestEngineJbig::probesHeader()
{
    ProbeResult probed;
    QCOMPARE(probeAs(JbigFormatCode, fileBytes(sample("progressive.jbg")), probed), Success);
    QCOMPARE(probed.formatCode, int32_t(JbigFormatCode));
    // The probe must give the full size, not that of the reduced first layer of a progressive
    // file.
    QCOMPARE(QSize(probed.width, probed.height), QSize(61, 23));
    QCOMPARE(probed.photometric, int16_t(WhiteIsZeroPhotometric));
}

void TestEngineJbig::refusesWhatItCannotRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    // The rows below edit copies of this sample. QByteArray copies on write, so each starts from
    // the intact bytes.
    const QByteArray good = fileBytes(sample("progressive.jbg"));
    QTest::newRow("cut in the data") << good.left(good.size() - 5) << int(BadData);
    // A JBIG header is 20 bytes long, so this row ends exactly where the data would begin and the
    // next one falls a byte short.
    QTest::newRow("header only") << good.left(20) << int(BadData);
    QTest::newRow("header cut") << good.left(19) << int(BadData);
    QByteArray wide = good;
    // Width is stored big-endian at byte 4 and height at byte 8. This width is 2097152.
    putBe32(wide, 4, 1u << 21);
    QTest::newRow("wider than the ceiling") << wide << int(TooLarge);
    QByteArray planes = good;
    // Byte 2 holds the number of planes. One plane of 60000 x 60000 takes 7500 x 60000 = 450
    // million bytes, so 255 of them come to about 115 GB.
    planes[2] = char(255);
    putBe32(planes, 4, 60000);
    putBe32(planes, 8, 60000);
    QTest::newRow("planes past what the library may allocate") << planes << int(TooLarge);
    QByteArray fill = good;
    fill[3] = char(1);
    QTest::newRow("fill byte set") << fill << int(BadData);
    QByteArray garbage = good;
    // The header is left whole, so the refusal has to come from the data. 0xFF is the byte that
    // opens a marker there.
    for (int i = 20; i < garbage.size(); ++i)
        garbage[i] = char(0xFF);
    QTest::newRow("markers throughout") << garbage << int(BadData);
    // JBIG-KIT decodes no layers sent from high resolution to low.
    QByteArray highToLow = fileBytes(sample("progressive.jbg"));
    // Byte 18 holds the order flags. The bit is added with an OR so the others stay, and the
    // sample must have several layers for their order to matter.
    highToLow[18] = char(highToLow[18] | 8);
    QTest::newRow("high to low") << highToLow << int(Unsupported);
}

void TestEngineJbig::refusesWhatItCannotRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    DecodeResult result;
    // The status travels through the table as an int, a type QtTest already handles, so it is cast
    // back for the comparison.
    QCOMPARE(int(decodeAs(JbigFormatCode, bytes, result)), status);
    // A refusal must leave no pixels behind, even when decoding had already begun.
    QVERIFY(result.raster.storage.empty());
}

QTEST_GUILESS_MAIN(TestEngineJbig)
#include "tst_engine_jbig.moc"
