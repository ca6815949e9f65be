// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "referencedecoders.h"

#include <QtTest>

using namespace vyengine;

namespace {

// The short header has one byte each for width and height, so neither may exceed 255. The wide one
// is marked by 0x10 in its first byte and has two bytes for each, high byte first: 300 is stored
// as 01 2C. The depth, 1, comes last in both.
QByteArray otbFile(const QImage &mono, bool wide)
{
    QByteArray file;
    if (wide) {
        file = QByteArray(6, '\0');
        file[0] = char(0x10);
        putBe16(file, 1, uint32_t(mono.width()));
        putBe16(file, 3, uint32_t(mono.height()));
        file[5] = 1;
    } else {
        file = QByteArray(4, '\0');
        file[1] = char(mono.width());
        file[2] = char(mono.height());
        file[3] = 1;
    }
    for (int y = 0; y < mono.height(); ++y) {
        // Rows begin on whole bytes: 13 pixels take two, and the three bits left over stay zero.
        QByteArray row((mono.width() + 7) / 8, '\0');
        for (int x = 0; x < mono.width(); ++x) {
            // Dark pixels become set bits, the leftmost in the highest bit. Pixel 9 is bit 0x40 of
            // byte 1.
            if (qGray(mono.pixel(x, y)) < 128)
                row[x / 8] = char(row[x / 8] | 0x80 >> (x % 8));
        }
        file += row;
    }
    return file;
}

QImage monoImage(int width, int height)
{
    QImage mono = patternImage(width, height, QImage::Format_Mono);
    // Index 0 is made white and index 1 black, so that the bits of the pattern are the bits
    // otbFile writes.
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    return mono;
}

QImage decoded(const QByteArray &bytes, Status *status = nullptr)
{
    DecodeResult result;
    const Status decodedStatus = decodeAs(OtbFormatCode, bytes, result);
    if (status)
        *status = decodedStatus;
    return decodedStatus == Success ? imageFromRaster(result.raster) : QImage();
}

} // namespace

// otbFile and monoImage agree that a set bit is black, and the decoder has to come to the same
// result by itself.
class TestEngineOtb : public QObject
{
    Q_OBJECT

private slots:
    void readsSetBitsAsBlack_data();
    void readsSetBitsAsBlack();
    void guessesOnlyFromAnExactLength();
    void probesHeader();
    void refusesWhatItCannotRead_data();
    void refusesWhatItCannotRead();
};

void TestEngineOtb::readsSetBitsAsBlack_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage>("expected");
    QTest::addColumn<bool>("magickAgrees");
    QTest::newRow("made here") << otbFile(monoImage(72, 14), false) << monoImage(72, 14) << true;
    QTest::newRow("odd width") << otbFile(monoImage(13, 5), false) << monoImage(13, 5) << true;
    // ImageMagick reads only one-byte sizes.
    QTest::newRow("two-byte sizes") << otbFile(monoImage(300, 3), true) << monoImage(300, 3) << false;
    QTest::newRow("written by ImageMagick") << fileBytes(QStringLiteral(VY_TEST_DATA "/otb/circle-magick.otb"))
                                            << QImage() << true;
}

void TestEngineOtb::readsSetBitsAsBlack()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QImage, expected);
    QFETCH(bool, magickAgrees);
    // No bytes at all would make the sniffing below fail for a reason that has nothing to do with
    // the format.
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(sniffFormat(inputOf(bytes)), &formatFor(OtbFormatCode));
    const QImage ours = decoded(bytes);
    QVERIFY(!ours.isNull());
    if (!expected.isNull())
        QCOMPARE(pixelDifference(ours, expected), QString());
    // This returns instead of skipping: our own comparison is done, and the row counts as passed.
    if (!magickAgrees)
        return;
    const QImage byMagick = reference::byImageMagick(bytes, QStringLiteral("otb"));
    if (byMagick.isNull())
        QSKIP("ImageMagick is not installed");
    QCOMPARE(pixelDifference(ours, byMagick), QString());
}

// Four bytes of fields are little to go by: a byte more or less and the
// guess is off, though the decoder, asked, still reads what is there.
void TestEngineOtb::guessesOnlyFromAnExactLength()
{
    // Four bytes of header and four rows of two bytes make 12. With 13 or 11 bytes the sizes no
    // longer account for the file.
    const QByteArray bytes = otbFile(monoImage(16, 4), false);
    QCOMPARE(sniffStrength(formatFor(OtbFormatCode), inputOf(bytes)), StructureGuess);
    QCOMPARE(sniffStrength(formatFor(OtbFormatCode), inputOf(bytes + '\0')), NoMatch);
    QCOMPARE(sniffStrength(formatFor(OtbFormatCode), inputOf(bytes.left(bytes.size() - 1))), NoMatch);
    QVERIFY(!decoded(bytes + '\0').isNull());
}

void TestEngineOtb::probesHeader()
{
    ProbeResult probed;
    QCOMPARE(probeAs(OtbFormatCode, otbFile(monoImage(300, 3), true), probed), Success);
    QCOMPARE(probed.formatCode, int32_t(OtbFormatCode));
    QCOMPARE(QSize(probed.width, probed.height), QSize(300, 3));
    // A clear bit is white, so the probe must not report the more common order in which zero is
    // black.
    QCOMPARE(probed.photometric, int16_t(WhiteIsZeroPhotometric));
}

void TestEngineOtb::refusesWhatItCannotRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    const QByteArray good = otbFile(monoImage(20, 6), false);
    QTest::newRow("cut") << good.left(good.size() - 1) << int(BadData);
    // The pixel data still has the length for one bit a pixel. Unsupported is expected all the
    // same, so the depth must be judged before the length.
    QByteArray deep = good;
    deep[3] = 2;
    QTest::newRow("2 bits") << deep << int(Unsupported);
    QByteArray animated = good;
    animated[0] = 1;
    QTest::newRow("animated") << animated << int(Unsupported);
    QByteArray empty = good;
    // Byte 1 is the width in the short header.
    empty[1] = 0;
    QTest::newRow("no width") << empty << int(BadData);
}

void TestEngineOtb::refusesWhatItCannotRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    Status decodedStatus = Success;
    decoded(bytes, &decodedStatus);
    QCOMPARE(int(decodedStatus), status);
}

QTEST_GUILESS_MAIN(TestEngineOtb)
#include "tst_engine_otb.moc"
