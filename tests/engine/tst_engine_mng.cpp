// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "referencedecoders.h"

#include <QtTest>

#include <zlib.h>

using namespace vyengine;

namespace {

QString sample(const char *name)
{
    return QStringLiteral(VY_TEST_DATA "/mng/") + QLatin1String(name);
}

// The length counts only the data, while the checksum covers type and data together. An empty
// chunk such as MEND therefore takes 12 bytes.
QByteArray chunk(const char *type, const QByteArray &data)
{
    QByteArray out(4, '\0');
    putBe32(out, 0, uint32_t(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    out += body;
    QByteArray crc(4, '\0');
    putBe32(crc, 0, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))));
    return out + crc;
}

QByteArray be32Bytes(uint32_t value)
{
    QByteArray bytes(4, '\0');
    putBe32(bytes, 0, value);
    return bytes;
}

// The chunks of a PNG after its signature.
QByteArray pngChunks(const QImage &image)
{
    // Drops the 8-byte signature and keeps the chunks from IHDR through IEND, which is how a PNG
    // sits inside an MNG.
    return writtenByQt(image, "png").mid(8);
}

QByteArray mngFile(const QSize &frame, const QByteArray &body)
{
    const QByteArray mhdr = be32Bytes(uint32_t(frame.width())) + be32Bytes(uint32_t(frame.height())) + be32Bytes(1)
        + be32Bytes(0) + be32Bytes(0) + be32Bytes(0) + be32Bytes(0);
    return QByteArray("\x8AMNG\r\n\x1A\n", 8) + chunk("MHDR", mhdr) + body + chunk("MEND", QByteArray());
}

// The sixteen data bytes are two sizes and eight single-byte fields. The tests pass colour type 14
// with an alpha depth and 10 without one. An alpha compression of 0 goes with IDAT chunks and 8
// with JDAA.
QByteArray jhdr(const QSize &size, int colourType, int alphaDepth, int alphaCompression, int depth = 8)
{
    QByteArray d = be32Bytes(uint32_t(size.width())) + be32Bytes(uint32_t(size.height()));
    d += char(colourType);
    d += char(depth);
    d += char(8);
    d += char(0);
    d += char(alphaDepth);
    d += char(alphaCompression);
    d += char(0);
    d += char(0);
    return chunk("JHDR", d);
}

// Returns a null image on failure, but sets status and code either way. MNG and JNG both go
// through the one MNG reader, and code tells which of them it found.
QImage decoded(const QByteArray &bytes, Status *status = nullptr, int32_t *code = nullptr)
{
    DecodeResult result;
    const Status decodedStatus = decodeAs(MngFormatCode, bytes, result);
    if (status)
        *status = decodedStatus;
    if (code)
        *code = result.formatCode;
    return decodedStatus == Success ? imageFromRaster(result.raster) : QImage();
}

// Gives the engine's own reading of the bare JPEG, so that compression losses fall equally on both
// sides of a comparison.
QImage decodedJpeg(const QByteArray &jpeg)
{
    DecodeResult result;
    return decodeAs(JpegFormatCode, jpeg, result) == Success ? imageFromRaster(result.raster) : QImage();
}

QImage withAlpha(const QImage &colour, const QImage &alpha)
{
    // Needs a format with alpha, since setPixel on an RGB32 image would lose it. The grey of an
    // equal-channel pixel is that same value, so alpha passes through unchanged.
    QImage out = colour.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = out.pixel(x, y);
            out.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), qGray(alpha.pixel(x, y))));
        }
    }
    return out;
}

} // namespace

// Samples written by ImageMagick are compared with its own decoding; the other files are put
// together chunk by chunk with the helpers above, so that each case controls what comes before,
// between or instead of the image data.
class TestEngineMng : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatImageMagickWrites_data();
    void readsWhatImageMagickWrites();
    void readsTheFirstEmbeddedPng_data();
    void readsTheFirstEmbeddedPng();
    void readsJngAlphaOfEitherCompression();
    void probesHeader();
    void refusesWhatItCannotRead_data();
    void refusesWhatItCannotRead();
};

void TestEngineMng::readsWhatImageMagickWrites_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("magickFormat");
    QTest::addColumn<int32_t>("code");
    // The 16-bit alpha of ImageMagick's JNG comes back from its 16-bit PNG
    // through Qt's reduction to 8 bits, which rounds a level apart.
    QTest::addColumn<int>("tolerance");
    QTest::newRow("MNG, two frames: the first") << sample("two-frames-magick.mng") << "mng" << int32_t(MngFormatCode) << 0;
    QTest::newRow("JNG") << sample("opaque-magick.jng") << "jng" << int32_t(JngFormatCode) << 0;
    QTest::newRow("JNG, 16-bit alpha in IDAT") << sample("alpha-magick.jng") << "jng" << int32_t(JngFormatCode) << 1;
}

void TestEngineMng::readsWhatImageMagickWrites()
{
    QFETCH(QString, path);
    QFETCH(QString, magickFormat);
    QFETCH(int32_t, code);
    QFETCH(int, tolerance);

    const QByteArray bytes = fileBytes(path);
    QVERIFY(!bytes.isEmpty());
    // The JNG samples too must be claimed by the MNG format; only the code that decoding returns
    // tells them apart.
    QCOMPARE(sniffFormat(inputOf(bytes)), &formatFor(MngFormatCode));
    int32_t decodedCode = 0;
    const QImage ours = decoded(bytes, nullptr, &decodedCode);
    QVERIFY(!ours.isNull());
    QCOMPARE(decodedCode, code);
    // The checks above need no outside program, so they hold even where this comparison is
    // skipped.
    const QImage byMagick = reference::byImageMagick(bytes, magickFormat);
    if (byMagick.isNull())
        QSKIP("ImageMagick is not installed");
    // The tolerance is 1 only for the 16-bit alpha sample; the other rows must match exactly.
    QVERIFY(maxChannelDifference(ours, byMagick) <= tolerance);
}

void TestEngineMng::readsTheFirstEmbeddedPng_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("RGBA") << patternImage(23, 9, QImage::Format_ARGB32) << QByteArray();
    // The two leading chunks carry no image, so the reader has to step over them to reach the PNG.
    QTest::newRow("palette, chunks before it") << patternImage(17, 5, QImage::Format_Indexed8)
                                               << chunk("TERM", QByteArray(10, '\0')) + chunk("BACK", QByteArray(6, '\0'));
    QTest::newRow("grey") << patternImage(8, 8, QImage::Format_Grayscale8) << chunk("FRAM", QByteArray(1, '\1'));
}

void TestEngineMng::readsTheFirstEmbeddedPng()
{
    QFETCH(QImage, image);
    QFETCH(QByteArray, before);
    // The second image has the same size but is mirrored, so that taking the wrong one shows in
    // the pixels and not in the dimensions.
    const QImage second = patternImage(image.width(), image.height(), QImage::Format_RGB32).mirrored();
    const QByteArray bytes = mngFile(image.size(), before + pngChunks(image) + pngChunks(second));
    QCOMPARE(pixelDifference(decoded(bytes), image), QString());
}

// Colour from the JDAT chunks, split anywhere; alpha from PNG-compressed
// IDAT grey or from JPEG-compressed JDAA.
void TestEngineMng::readsJngAlphaOfEitherCompression()
{
    const QImage colour = patternImage(24, 16, QImage::Format_RGB32);
    const QImage alpha = patternImage(24, 16, QImage::Format_Grayscale8);
    const QByteArray jpeg = writtenByQt(colour, "jpeg");
    const QByteArray alphaJpeg = writtenByQt(alpha, "jpeg");
    const QSize size = colour.size();

    // The colour JPEG is split after 100 bytes with the alpha chunk in between. The reader must
    // join the JDAT pieces in order and keep JDAA out of them.
    const QByteArray byJpeg = QByteArray("\x8BJNG\r\n\x1A\n", 8) + jhdr(size, 14, 8, 8)
        + chunk("JDAT", jpeg.left(100)) + chunk("JDAA", alphaJpeg) + chunk("JDAT", jpeg.mid(100)) + chunk("IEND", QByteArray());
    // Both parts went through JPEG, so the expected image is built from their decoded forms and
    // not from the originals.
    QCOMPARE(pixelDifference(decoded(byJpeg), withAlpha(decodedJpeg(jpeg), decodedJpeg(alphaJpeg))), QString());

    // The IDAT chunks of a grey PNG hold the alpha samples.
    QByteArray idat;
    const QByteArray alphaPng = writtenByQt(alpha, "png");
    // Walks the PNG from behind its signature. A chunk takes 12 bytes more than its length: 4 for
    // the length, 4 for the type and 4 for the checksum.
    for (int at = 8; at + 12 <= alphaPng.size();) {
        // The casts to uchar stop length bytes from 0x80 up from turning negative.
        const int length = int(uchar(alphaPng[at]) << 24 | uchar(alphaPng[at + 1]) << 16 | uchar(alphaPng[at + 2]) << 8
                               | uchar(alphaPng[at + 3]));
        if (alphaPng.mid(at + 4, 4) == "IDAT")
            idat += alphaPng.mid(at, length + 12);
        at += length + 12;
    }
    // With nothing collected, the file below would have no alpha to test.
    QVERIFY(!idat.isEmpty());
    const QByteArray byPng = QByteArray("\x8BJNG\r\n\x1A\n", 8) + jhdr(size, 14, 8, 0) + idat + chunk("JDAT", jpeg)
        + chunk("IEND", QByteArray());
    // PNG compression loses nothing, so alpha is compared with the original while the colour still
    // goes through JPEG.
    QCOMPARE(pixelDifference(decoded(byPng), withAlpha(decodedJpeg(jpeg), alpha)), QString());
}

// Reads format and size without decoding. One ProbeResult serves both files, so the second probe
// must replace the format code that the first one left.
void TestEngineMng::probesHeader()
{
    ProbeResult probed;
    QCOMPARE(probeAs(MngFormatCode, fileBytes(sample("alpha-magick.jng")), probed), Success);
    QCOMPARE(probed.formatCode, int32_t(JngFormatCode));
    QCOMPARE(QSize(probed.width, probed.height), QSize(20, 12));
    QCOMPARE(probeAs(MngFormatCode, fileBytes(sample("two-frames-magick.mng")), probed), Success);
    QCOMPARE(probed.formatCode, int32_t(MngFormatCode));
    QCOMPARE(QSize(probed.width, probed.height), QSize(20, 12));
}

void TestEngineMng::refusesWhatItCannotRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    const QByteArray mng = fileBytes(sample("two-frames-magick.mng"));
    const QByteArray jng = fileBytes(sample("alpha-magick.jng"));
    // Ends 40 bytes after the start of the first IDAT type, so the headers are whole and the image
    // data is not.
    QTest::newRow("MNG cut in the first image") << mng.left(mng.indexOf("IDAT") + 40) << int(BadData);
    // IEND takes the last 12 bytes, so removing 30 also cuts into the chunk before it.
    QTest::newRow("JNG cut") << jng.left(jng.size() - 30) << int(BadData);
    // The file is well formed but has nothing to show, hence Unsupported and not BadData.
    QTest::newRow("MNG without an image") << mngFile(QSize(4, 4), chunk("TERM", QByteArray(10, '\0'))) << int(Unsupported);
    QTest::newRow("delta image first") << mngFile(QSize(4, 4), chunk("DHDR", QByteArray(4, '\0'))) << int(Unsupported);
    // There is no JPEG data either, which alone would give BadData as in the next row, so the
    // depth must be judged first.
    QTest::newRow("12-bit JNG") << QByteArray("\x8BJNG\r\n\x1A\n", 8) + jhdr(QSize(4, 4), 10, 0, 0, 12)
                                       + chunk("IEND", QByteArray()) << int(Unsupported);
    QTest::newRow("JNG without JPEG data") << QByteArray("\x8BJNG\r\n\x1A\n", 8) + jhdr(QSize(4, 4), 10, 0, 0)
                                                  + chunk("IEND", QByteArray()) << int(BadData);
    // 2^20 on both sides makes 2^40 pixels. JPEG data is missing here too, so the size must be
    // refused before the reader looks for it.
    QTest::newRow("JNG beyond the ceiling") << QByteArray("\x8BJNG\r\n\x1A\n", 8) + jhdr(QSize(1 << 20, 1 << 20), 10, 0, 0)
                                                   + chunk("IEND", QByteArray()) << int(TooLarge);
}

void TestEngineMng::refusesWhatItCannotRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    // No row expects Success, so a status that was left unset fails the comparison.
    Status decodedStatus = Success;
    decoded(bytes, &decodedStatus);
    QCOMPARE(int(decodedStatus), status);
}

QTEST_GUILESS_MAIN(TestEngineMng)
#include "tst_engine_mng.moc"
