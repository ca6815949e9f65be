// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "referencedecoders.h"

#include <QtTest>

using namespace vyengine;

namespace {

// The header is text, width and height with a space between and a newline after, and the pixels
// follow as three bytes each with no padding. An image of 12 x 4 gives "12 4\n" and 144 bytes, 149
// in all.
QByteArray mtvFile(const QImage &image)
{
    QByteArray file = QByteArray::number(image.width()) + ' ' + QByteArray::number(image.height()) + '\n';
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            file += char(qRed(c));
            file += char(qGreen(c));
            file += char(qBlue(c));
        }
    }
    return file;
}

// Failure gives a null image. Callers that expect a certain failure pass status to learn which one
// it was.
QImage decoded(const QByteArray &bytes, Status *status = nullptr)
{
    DecodeResult result;
    const Status decodedStatus = decodeAs(MtvFormatCode, bytes, result);
    if (status)
        *status = decodedStatus;
    return decodedStatus == Success ? imageFromRaster(result.raster) : QImage();
}

} // namespace

// The tests build most of their input with mtvFile, so the image that should come out is known
// without another program. ImageMagick, where installed, serves as a second opinion.
class TestEngineMtv : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatImageMagickReads_data();
    void readsWhatImageMagickReads();
    void readsTheFirstOfSeveral();
    void probesHeader();
    void refusesWhatItCannotRead_data();
    void refusesWhatItCannotRead();
};

void TestEngineMtv::readsWhatImageMagickReads_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage>("expected");
    const QImage pattern = patternImage(31, 7, QImage::Format_RGB32);
    QTest::newRow("made here") << mtvFile(pattern) << pattern;
    // The smallest file possible: four bytes of header and three of pixel.
    QTest::newRow("one pixel") << mtvFile(pattern.copy(0, 0, 1, 1)) << pattern.copy(0, 0, 1, 1);
    const QByteArray magick = fileBytes(QStringLiteral(VY_TEST_DATA "/mtv/ramp-magick.mtv"));
    QTest::newRow("written by ImageMagick") << magick << QImage();
}

void TestEngineMtv::readsWhatImageMagickReads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QImage, expected);
    // The format has to be found from the bytes alone. Comparing addresses works because formatFor
    // returns a reference to the very entry that sniffFormat points to.
    QCOMPARE(sniffFormat(inputOf(bytes)), &formatFor(MtvFormatCode));
    const QImage ours = decoded(bytes);
    QVERIFY(!ours.isNull());
    if (!expected.isNull())
        QCOMPARE(pixelDifference(ours, expected), QString());
    const QImage byMagick = reference::byImageMagick(bytes, QStringLiteral("mtv"));
    if (byMagick.isNull())
        QSKIP("ImageMagick is not installed");
    QCOMPARE(pixelDifference(ours, byMagick), QString());
}

void TestEngineMtv::readsTheFirstOfSeveral()
{
    const QImage first = patternImage(5, 3, QImage::Format_RGB32);
    const QImage second = patternImage(8, 8, QImage::Format_RGB32);
    DecodeResult result;
    QCOMPARE(decodeAs(MtvFormatCode, mtvFile(first) + mtvFile(second), result), Success);
    QCOMPARE(pixelDifference(imageFromRaster(result.raster), first), QString());
    // The length must stop at the end of the first image, 4 bytes of header and 45 of pixels, and
    // not take in the second one.
    QCOMPARE(result.encodedLength, int64_t(mtvFile(first).size()));
}

void TestEngineMtv::probesHeader()
{
    ProbeResult probed;
    QCOMPARE(probeAs(MtvFormatCode, mtvFile(patternImage(12, 4, QImage::Format_RGB32)), probed), Success);
    QCOMPARE(probed.formatCode, int32_t(MtvFormatCode));
    QCOMPARE(QSize(probed.width, probed.height), QSize(12, 4));
}

void TestEngineMtv::refusesWhatItCannotRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    // The header "12 4\n" is five bytes long, so good.mid(5) is the bare pixel data. The rows
    // below put other headers before it, and the header alone is then the reason to refuse.
    const QByteArray good = mtvFile(patternImage(12, 4, QImage::Format_RGB32));
    QTest::newRow("cut") << good.left(good.size() - 1) << int(BadData);
    QTest::newRow("no newline") << QByteArray("12 4 ") + good.mid(5) << int(BadData);
    QTest::newRow("one number") << QByteArray("12\n") + good.mid(5) << int(BadData);
    QTest::newRow("zero wide") << QByteArray("0 4\n") + good.mid(5) << int(BadData);
    // The pixels are far too few for this size as well, so TooLarge comes out only if the size is
    // checked before the amount of data.
    QTest::newRow("beyond the ceiling") << QByteArray("9999999 9999999\n") + good.mid(5) << int(TooLarge);
}

void TestEngineMtv::refusesWhatItCannotRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    Status decodedStatus = Success;
    // The image is of no interest here, only the status. It is compared as an int because the
    // table's column is one.
    decoded(bytes, &decodedStatus);
    QCOMPARE(int(decodedStatus), status);
}

QTEST_GUILESS_MAIN(TestEngineMtv)
#include "tst_engine_mtv.moc"
