// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "referencedecoders.h"

#include <QtTest>

using namespace vyengine;

namespace {

// VY_TEST_DATA is pasted in front of "/cals/" when compiled, so it has to be a string literal
// giving the directory of test data.
QString sample(const char *name)
{
    return QStringLiteral(VY_TEST_DATA "/cals/") + QLatin1String(name);
}

// Looks at the sixteen 128-byte records of the 2048-byte header and rewrites the first one that
// starts with the keyword. Works on its own copy, so one good file can serve for many variants. If
// no record matches, the file comes back unchanged and without notice.
QByteArray withRecord(QByteArray file, const QByteArray &keyword, const QByteArray &value)
{
    for (int at = 0; at < 2048; at += 128) {
        if (file.mid(at, keyword.size()) == keyword) {
            // Blanks fill the record to its 128 bytes, which keeps the image data at its offset:
            // "rorient: 090,270" is 16 characters and gets 112 blanks. leftJustified() does not
            // shorten, so keyword and value together must fit in 128.
            file.replace(at, 128, (keyword + ' ' + value).leftJustified(128, ' '));
            return file;
        }
    }
    return file;
}

// Gives a null image for each status but Success, so a caller who wants the reason has to pass
// status. The dpi is copied whatever the status and should be read only after a success.
QImage decoded(const QByteArray &bytes, Status *status = nullptr, int *dpi = nullptr)
{
    DecodeResult result;
    const Status decodedStatus = decodeAs(CalsFormatCode, bytes, result);
    if (status)
        *status = decodedStatus;
    if (dpi)
        *dpi = result.raster.dpiX;
    return decodedStatus == Success ? imageFromRaster(result.raster) : QImage();
}

} // namespace

class TestEngineCals : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatImageMagickWrites();
    void readsWhatImageMagickMakes_data();
    void readsWhatImageMagickMakes();
    void turnsUprightByOrientation_data();
    void turnsUprightByOrientation();
    void probesHeader();
    void refusesWhatItCannotRead_data();
    void refusesWhatItCannotRead();
};

void TestEngineCals::readsWhatImageMagickWrites()
{
    const QByteArray bytes = fileBytes(sample("circle-magick.cal"));
    QVERIFY(!bytes.isEmpty());
    // Compares addresses: sniffing has to return the very entry that formatFor() refers to.
    QCOMPARE(sniffFormat(inputOf(bytes)), &formatFor(CalsFormatCode));
    int dpi = 0;
    const QImage ours = decoded(bytes, nullptr, &dpi);
    QCOMPARE(ours.size(), QSize(61, 23));
    QCOMPARE(dpi, 200);
    // Two neighbouring pixels of opposite colour pin the polarity. An inverted picture fails here
    // even where ImageMagick is missing, as the skip comes later.
    QCOMPARE(ours.pixel(0, 0), qRgb(0, 0, 0));
    QCOMPARE(ours.pixel(1, 0), qRgb(255, 255, 255));
    const QImage byMagick = reference::byImageMagick(bytes, QStringLiteral("cals"));
    if (byMagick.isNull())
        QSKIP("ImageMagick is not installed");
    QCOMPARE(pixelDifference(ours, byMagick), QString());
}

void TestEngineCals::readsWhatImageMagickMakes_data()
{
    QTest::addColumn<QSize>("size");
    // The widths try the ends of rows: 7 pels do not fill a byte, 333 are 41 bytes and 5 bits, 64
    // are exactly 8 bytes.
    QTest::newRow("narrow") << QSize(7, 40);
    QTest::newRow("wide, odd") << QSize(333, 17);
    QTest::newRow("one line") << QSize(64, 1);
}

// Images made here, written as CALS by ImageMagick.
void TestEngineCals::readsWhatImageMagickMakes()
{
    QFETCH(QSize, size);
    // Fixes the colour table to index 0 white and index 1 black, so the comparison at the end is
    // with pure black and white.
    const QImage image = patternImage(size.width(), size.height(), QImage::Format_Mono)
                             .convertToFormat(QImage::Format_Mono, QVector<QRgb>{0xFFFFFFFFu, 0xFF000000u});
    if (!reference::haveProgram(QStringLiteral("convert")))
        QSKIP("ImageMagick is not installed");
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("in.png"));
    const QString cals = dir.filePath(QStringLiteral("out.cal"));
    QVERIFY(image.save(png));
    QProcess process;
    process.start(QStringLiteral("convert"), {png, QStringLiteral("cals:") + cals});
    // waitForFinished() is false if the program never started or ran over a minute; the exit code
    // is looked at only after it finished.
    QVERIFY(process.waitForFinished(60000) && process.exitCode() == 0);
    QCOMPARE(pixelDifference(decoded(fileBytes(cals)), image), QString());
}

void TestEngineCals::turnsUprightByOrientation_data()
{
    QTest::addColumn<QByteArray>("orientation");
    // The transform leads from the stored picture to the upright one.
    QTest::addColumn<QTransform>("turn");
    // Pel path, then line progression from it; stored as read upright.
    QTest::newRow("000,270") << QByteArray("000,270") << QTransform();
    // rotate(-90) takes (x, y) to (y, -x): stored lines go rightwards and pels upwards.
    // transformed() then shifts the result back into view.
    QTest::newRow("090,270: lines from the left, pels upwards") << QByteArray("090,270") << QTransform().rotate(-90);
    QTest::newRow("180,270: upside down") << QByteArray("180,270") << QTransform().rotate(180);
    QTest::newRow("270,270: lines from the right, pels downwards") << QByteArray("270,270") << QTransform().rotate(90);
    QTest::newRow("000,090: lines upwards") << QByteArray("000,090") << QTransform().scale(1, -1);
    // The scale, though called last, acts first: (x, y) becomes (x, -y), then (-y, -x), so lines
    // run leftwards and pels upwards.
    QTest::newRow("090,090: lines from the right, pels upwards") << QByteArray("090,090") << QTransform().rotate(-90).scale(1, -1);
}

void TestEngineCals::turnsUprightByOrientation()
{
    QFETCH(QByteArray, orientation);
    QFETCH(QTransform, turn);
    const QByteArray stored = fileBytes(sample("circle-magick.cal"));
    // The untouched sample is the reference for each row, so its own orientation has to be the
    // upright one.
    const QImage asStored = decoded(stored);
    QVERIFY(!asStored.isNull());
    const QImage ours = decoded(withRecord(stored, "rorient:", orientation));
    QCOMPARE(pixelDifference(ours, asStored.transformed(turn)), QString());
}

void TestEngineCals::probesHeader()
{
    ProbeResult probed;
    // A quarter turn makes the stored 61 by 23 into 23 by 61; a probe that reported the size as
    // stored would fail.
    const QByteArray sideways = withRecord(fileBytes(sample("circle-magick.cal")), "rorient:", "090,270");
    QCOMPARE(probeAs(CalsFormatCode, sideways, probed), Success);
    QCOMPARE(probed.formatCode, int32_t(CalsFormatCode));
    QCOMPARE(QSize(probed.width, probed.height), QSize(23, 61));
    QCOMPARE(probed.dpiX, 200);
    QCOMPARE(probed.photometric, int16_t(WhiteIsZeroPhotometric));
}

void TestEngineCals::refusesWhatItCannotRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    const QByteArray good = fileBytes(sample("circle-magick.cal"));
    QTest::newRow("Group 4 data cut") << good.left(good.size() - 20) << int(BadData);
    QTest::newRow("header only") << good.left(2048) << int(BadData);
    QTest::newRow("header cut") << good.left(1000) << int(BadData);
    QTest::newRow("tiled") << withRecord(good, "rtype:", "2") << int(Unsupported);
    QTest::newRow("no size") << withRecord(good, "rpelcnt:", "none") << int(BadData);
    // 1048576 is 2 to the 20th, so the header claims 2 to the 40th pels. The answer must be
    // TooLarge, not a complaint about the short data.
    QTest::newRow("beyond the ceiling") << withRecord(good, "rpelcnt:", "1048576,1048576") << int(TooLarge);
    // The width stays right and only the height grows, from 23 lines to 900, so the data runs out
    // before the picture is full.
    QTest::newRow("taller than the data") << withRecord(good, "rpelcnt:", "000061,000900") << int(BadData);
    QTest::newRow("slanted") << withRecord(good, "rorient:", "045,270") << int(Unsupported);
}

void TestEngineCals::refusesWhatItCannotRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    Status decodedStatus = Success;
    decoded(bytes, &decodedStatus);
    QCOMPARE(int(decodedStatus), status);
}

QTEST_GUILESS_MAIN(TestEngineCals)
#include "tst_engine_cals.moc"
