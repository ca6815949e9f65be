// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "referencedecoders.h"

#include <QtTest>

#include <cstring>

using namespace vyengine;

namespace {

QString sample(const char *name)
{
    return QStringLiteral(VY_TEST_DATA "/viff/") + QLatin1String(name);
}

// The numbers go unchanged into the header field at offset 564, so they can't be renumbered. Bit
// serves only to patch a header in the refusal rows; sampleBytes has no case for it.
enum Storage { Bit = 0, Byte = 1, Short = 2, Int = 4, Float = 5, Double = 9 };

void put32(QByteArray &bytes, int at, uint32_t value, bool big)
{
    big ? putBe32(bytes, at, value) : putLe32(bytes, at, value);
}

// Gives one sample in the file's own width and byte order. The value must fit the chosen storage.
QByteArray sampleBytes(double value, int storage, bool big)
{
    QByteArray bytes(storage == Double ? 8 : storage == Short ? 2 : storage == Byte ? 1 : 4, '\0');
    if (storage == Byte) {
        bytes[0] = char(int(value));
    } else if (storage == Short) {
        // The step through a signed type matters, since converting a negative double straight to
        // an unsigned type is undefined. -300 becomes 0xFED4, stored as FE D4 in big-endian order.
        big ? putBe16(bytes, 0, uint16_t(int16_t(value))) : putLe16(bytes, 0, uint16_t(int16_t(value)));
    } else if (storage == Int) {
        put32(bytes, 0, uint32_t(int32_t(value)), big);
    } else if (storage == Float) {
        const float f = float(value);
        uint32_t v;
        // Copies the bit pattern, not the numeric value, so the float can then be written in
        // either byte order like an integer.
        std::memcpy(&v, &f, 4);
        put32(bytes, 0, v, big);
    } else {
        uint64_t v;
        std::memcpy(&v, &value, 8);
        // The two halves swap places as well as their bytes: the high word comes first in a
        // big-endian file and at offset 4 in a little-endian one.
        put32(bytes, big ? 0 : 4, uint32_t(v >> 32), big);
        put32(bytes, big ? 4 : 0, uint32_t(v), big);
    }
    return bytes;
}

// Bands one after another, each row by row.
QByteArray viffFile(int width, int height, int bands, int storage, const QVector<double> &samples, bool big = true,
                    const QByteArray &map = QByteArray(), int mapEntries = 0)
{
    // The header takes 1024 bytes, and what isn't set below stays zero, among it the field at 568
    // that the "compressed" row changes to 2.
    QByteArray file(1024, '\0');
    file[0] = char(0xAB);
    file[1] = 1;
    file[2] = 1;
    file[3] = 3;
    // This byte tells the reader the order of all that follows: header fields, map and samples.
    // The bytes up to here are single, so they read the same either way.
    file[4] = char(big ? 0x2 : 0x8);
    put32(file, 520, uint32_t(width), big);
    put32(file, 524, uint32_t(height), big);
    // 1 stands for samples without explicit locations; the "explicit locations" row patches this
    // field to 2.
    put32(file, 548, 1, big);
    put32(file, 556, 1, big);
    put32(file, 560, uint32_t(bands), big);
    put32(file, 564, uint32_t(storage), big);
    // The map goes between header and samples. Its size divided by its entries gives the columns:
    // 18 bytes for 6 entries make 3. A map therefore needs a non-zero mapEntries.
    if (!map.isEmpty()) {
        put32(file, 572, 1, big);
        put32(file, 576, 1, big);
        put32(file, 580, uint32_t(map.size() / mapEntries), big);
        put32(file, 584, uint32_t(mapEntries), big);
        file += map;
    }
    // The count isn't checked here: callers must pass width * height * bands values, or the file
    // won't match its header.
    for (double v : samples)
        file += sampleBytes(v, storage, big);
    return file;
}

// Decodes as VIFF without sniffing. A failure gives a null image, and the status is handed out
// only to callers that ask for it.
QImage decoded(const QByteArray &bytes, Status *status = nullptr)
{
    DecodeResult result;
    const Status decodedStatus = decodeAs(ViffFormatCode, bytes, result);
    if (status)
        *status = decodedStatus;
    return decodedStatus == Success ? imageFromRaster(result.raster) : QImage();
}

QVector<double> planesOf(const QImage &image, bool alpha)
{
    QVector<double> samples;
    // The band is the outermost loop because the file keeps whole planes, not pixels: an 11 by 6
    // RGB image gives 66 reds, then 66 greens, then 66 blues.
    for (int band = 0; band < (alpha ? 4 : 3); ++band) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                samples << (band == 0 ? qRed(c) : band == 1 ? qGreen(c) : band == 2 ? qBlue(c) : qAlpha(c));
            }
        }
    }
    return samples;
}

} // namespace

class TestEngineViff : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatImageMagickWrites_data();
    void readsWhatImageMagickWrites();
    void readsBytesInEitherOrder_data();
    void readsBytesInEitherOrder();
    void showsWiderSamplesOverTheirRange_data();
    void showsWiderSamplesOverTheirRange();
    void probesHeader();
    void refusesWhatItCannotRead_data();
    void refusesWhatItCannotRead();
};

void TestEngineViff::readsWhatImageMagickWrites_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("RGB") << sample("rgb-magick.viff");
    QTest::newRow("colour map") << sample("palette-magick.viff");
    QTest::newRow("RGB with alpha") << sample("rgba-magick.viff");
}

void TestEngineViff::readsWhatImageMagickWrites()
{
    QFETCH(QString, path);
    const QByteArray bytes = fileBytes(path);
    QVERIFY(!bytes.isEmpty());
    // Compares addresses: sniffing has to return the very entry of the format table that formatFor
    // gives.
    QCOMPARE(sniffFormat(inputOf(bytes)), &formatFor(ViffFormatCode));
    const QImage ours = decoded(bytes);
    QVERIFY(!ours.isNull());
    // The engine's own result is checked before this point, so without ImageMagick only the
    // comparison is skipped. An empty string from pixelDifference means the images agree.
    const QImage byMagick = reference::byImageMagick(bytes, QStringLiteral("viff"));
    if (byMagick.isNull())
        QSKIP("ImageMagick is not installed");
    QCOMPARE(pixelDifference(ours, byMagick), QString());
}

void TestEngineViff::readsBytesInEitherOrder_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage>("expected");

    const QImage colours = patternImage(11, 6, QImage::Format_RGB32);
    const QImage translucent = patternImage(9, 4, QImage::Format_ARGB32);
    const QImage grey = patternImage(10, 3, QImage::Format_Grayscale8);
    QVector<double> greySamples;
    // Copied pixel by pixel because QImage pads its rows to four bytes, here from 10 to 12, while
    // the file has no padding.
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            greySamples << grey.constScanLine(y)[x];
    QTest::newRow("RGB, big-endian") << viffFile(11, 6, 3, Byte, planesOf(colours, false)) << colours;
    QTest::newRow("RGB, little-endian") << viffFile(11, 6, 3, Byte, planesOf(colours, false), false) << colours;
    QTest::newRow("RGBA, little-endian") << viffFile(9, 4, 4, Byte, planesOf(translucent, true), false) << translucent;
    QTest::newRow("grey") << viffFile(10, 3, 1, Byte, greySamples) << grey;

    QImage indexed = patternImage(7, 5, QImage::Format_Indexed8);
    // Cuts the colour table to the six entries that the map will hold; the indices below stay
    // within 0 to 5.
    indexed.setColorCount(6);
    QByteArray map;
    QVector<double> indices;
    // The map is laid out in planes like the samples: six reds, six greens, six blues.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 6; ++i)
            map += char(c == 0 ? qRed(indexed.color(i)) : c == 1 ? qGreen(indexed.color(i)) : qBlue(indexed.color(i)));
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            // The same formula fills the expected image and the file's samples, so both must
            // change together.
            indexed.setPixel(x, y, uint((x + y) % 6));
            indices << (x + y) % 6;
        }
    }
    QTest::newRow("colour map, little-endian") << viffFile(7, 5, 1, Byte, indices, false, map, 6) << indexed;
}

void TestEngineViff::readsBytesInEitherOrder()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QImage, expected);
    QCOMPARE(pixelDifference(decoded(bytes), expected), QString());
    // ImageMagick reads the hand-built file too, which shows that viffFile writes real VIFF and
    // not just something the engine accepts.
    const QImage byMagick = reference::byImageMagick(bytes, QStringLiteral("viff"));
    if (byMagick.isNull())
        QSKIP("ImageMagick is not installed");
    QCOMPARE(pixelDifference(byMagick, expected), QString());
}

void TestEngineViff::showsWiderSamplesOverTheirRange_data()
{
    QTest::addColumn<int>("storage");
    QTest::addColumn<bool>("bigEndian");
    QTest::newRow("short") << int(Short) << true;
    QTest::newRow("int, little-endian") << int(Int) << false;
    QTest::newRow("float") << int(Float) << true;
    QTest::newRow("double, little-endian") << int(Double) << false;
}

// ImageMagick reads no wider sample right; the levels are written out here.
void TestEngineViff::showsWiderSamplesOverTheirRange()
{
    QFETCH(int, storage);
    QFETCH(bool, bigEndian);
    QVector<double> samples;
    QImage expected(17, 1, QImage::Format_Grayscale8);
    for (int i = 0; i < 17; ++i) {
        // The samples run from -300 to 516 in steps of 51, so they need a sign and more than eight
        // bits. The lowest must show as 0 and the highest as 255, with the rest spread evenly:
        // sample 8 is 108, halfway, and 8 * 255 / 16 = 127.5 rounds to 128.
        samples << -300 + i * 51;
        expected.scanLine(0)[i] = uchar(qRound(i * 255 / 16.0));
    }
    QCOMPARE(pixelDifference(decoded(viffFile(17, 1, 1, storage, samples, bigEndian)), expected), QString());
}

void TestEngineViff::probesHeader()
{
    ProbeResult probed;
    QCOMPARE(probeAs(ViffFormatCode, fileBytes(sample("palette-magick.viff")), probed), Success);
    QCOMPARE(probed.formatCode, int32_t(ViffFormatCode));
    // The size is that of the sample file, so replacing the sample means changing it here.
    QCOMPARE(QSize(probed.width, probed.height), QSize(13, 5));
    QCOMPARE(probed.photometric, int16_t(PalettePhotometric));
}

void TestEngineViff::refusesWhatItCannotRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    // The rows below patch this file with big-endian writes, so the sample has to be a big-endian
    // one. Each changes one property, and the expected status tells which check refused it.
    const QByteArray good = fileBytes(sample("rgb-magick.viff"));
    QTest::newRow("cut in the data") << good.left(good.size() - 1) << int(BadData);
    // Shorter than the 1024-byte header, so no field may be relied on.
    QTest::newRow("header cut") << good.left(1000) << int(BadData);
    QByteArray bits = good;
    putBe32(bits, 564, Bit);
    QTest::newRow("bit data") << bits << int(Unsupported);
    QByteArray encoded = good;
    putBe32(encoded, 568, 2);
    QTest::newRow("compressed") << encoded << int(Unsupported);
    QByteArray located = good;
    putBe32(located, 548, 2);
    QTest::newRow("explicit locations") << located << int(Unsupported);
    QByteArray huge = good;
    // 2^20 by 2^20 pixels also need far more data than the file has. Expecting TooLarge, not
    // BadData, fixes the order: the ceiling is checked before the data length.
    putBe32(huge, 520, 1u << 20);
    putBe32(huge, 524, 1u << 20);
    QTest::newRow("beyond the ceiling") << huge << int(TooLarge);
    QByteArray bigMap = fileBytes(sample("palette-magick.viff"));
    putBe32(bigMap, 584, 60000);
    QTest::newRow("map past the end") << bigMap << int(BadData);
}

void TestEngineViff::refusesWhatItCannotRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    Status decodedStatus = Success;
    // Only the status matters here, so the image is dropped.
    decoded(bytes, &decodedStatus);
    QCOMPARE(int(decodedStatus), status);
}

QTEST_GUILESS_MAIN(TestEngineViff)
#include "tst_engine_viff.moc"
