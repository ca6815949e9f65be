// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "vectortest.h"

#include <QtTest>

using namespace vyengine;

namespace {

// Converts to a raster first, as the encoder is chosen by format code and knows nothing of QImage.
QByteArray encoded(const QImage &image, int32_t code)
{
    return encodeAs(code, rasterFromImage(image));
}

// A failed decode becomes a null image, so callers compare pixels without handling a status.
QImage decoded(const QByteArray &bytes, int32_t code)
{
    DecodeResult result;
    if (decodeAs(code, bytes, result) != Success)
        return QImage();
    return imageFromRaster(result.raster);
}

// Keeps the pattern's colours and replaces its alpha with x * 40 + y modulo 256: at (7, 3) it is
// 283 - 256 = 27. Alpha thus changes from pixel to pixel, and losing it in the round trip shows.
QImage translucentImage(int width, int height)
{
    QImage image = patternImage(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, (image.pixel(x, y) & 0x00FFFFFFu) | uint32_t((x * 40 + y) & 0xFF) << 24);
    }
    return image;
}

// Hex digits the way word processors write them: in lines, in either case.
QByteArray hexLines(const QByteArray &bytes, bool upper = false)
{
    QByteArray hex = bytes.toHex();
    if (upper)
        hex = hex.toUpper();
    QByteArray lines;
    // A line holds 78 digits, or 39 bytes; the number is even, so no byte is split between lines.
    // The last line may be shorter and still gets its line break.
    for (int i = 0; i < hex.size(); i += 78)
        lines += hex.mid(i, 78) + "\r\n";
    return lines;
}

QByteArray pngOf(const QImage &image)
{
    return encoded(image, PngFormatCode);
}

// Built on the first call and shared from then on. Its 23 x 17 pixels match the \picw23\pich17
// written out in the plain document.
const QImage &first()
{
    static const QImage image = patternImage(23, 17, QImage::Format_RGB32);
    return image;
}

const QImage &second()
{
    // Differs from first() in size as well as content, so a reader that picks the wrong picture
    // cannot pass.
    static const QImage image = patternImage(9, 5, QImage::Format_RGB32).mirrored(true, false);
    return image;
}

} // namespace

// Tests RTF as a picture container in both directions: images are written, probed and decoded
// again, and hand-built documents check which picture the reader finds and when it must refuse.
// LibreOffice, if installed, serves as an independent reader.
class tst_EngineRtf : public QObject
{
    Q_OBJECT

private slots:
    void writesImagesThatReadBack_data();
    void writesImagesThatReadBack();
    void readsTheFirstPngOrJpegPicture_data();
    void readsTheFirstPngOrJpegPicture();
    void readsJpegPictures();
    void refusesDocumentsWithoutAPicture_data();
    void refusesDocumentsWithoutAPicture();
    void libreOfficeReadsWhatWeWrite();
};

void tst_EngineRtf::writesImagesThatReadBack_data()
{
    addWrittenImageRows(translucentImage(33, 18));
}

void tst_EngineRtf::writesImagesThatReadBack()
{
    QFETCH(QImage, image);

    const QByteArray written = encoded(image, RtfFormatCode);
    QVERIFY(written.startsWith("{\\rtf1"));
    // The goal sizes are in twips, 1440 to the inch, so 15 a pixel means 96 pixels per inch: a 33
    // x 18 image gets \picwgoal495 and \pichgoal270.
    QVERIFY(written.contains("{\\pict\\pngblip\\picw" + QByteArray::number(image.width()) + "\\pich"
                             + QByteArray::number(image.height()) + "\\picwgoal"
                             + QByteArray::number(image.width() * 15) + "\\pichgoal"
                             + QByteArray::number(image.height() * 15)));
    QVERIFY(sniffs(formatFor(RtfFormatCode), inputOf(written)));

    ProbeResult probed;
    QCOMPARE(probeWith(formatFor(RtfFormatCode), inputOf(written), probed), Success);
    // Probe and decode must both name RTF, the container, and not the PNG inside it.
    QCOMPARE(probed.formatCode, int32_t(RtfFormatCode));
    QCOMPARE(QSize(probed.width, probed.height), image.size());

    DecodeResult result;
    QCOMPARE(decodeWith(formatFor(RtfFormatCode), inputOf(written), DecodeRequest(), result), Success);
    QCOMPARE(result.formatCode, int32_t(RtfFormatCode));
    // The length covers the entire document, not just the embedded picture.
    QCOMPARE(result.encodedLength, qint64(written.size()));
    QCOMPARE(pixelDifference(imageFromRaster(result.raster), image), QString());
}

void tst_EngineRtf::readsTheFirstPngOrJpegPicture_data()
{
    QTest::addColumn<QByteArray>("document");

    const QByteArray png = pngOf(first());
    const QByteArray hex = hexLines(png);
    const QByteArray other = hexLines(pngOf(second()));
    QTest::newRow("plain") << "{\\rtf1\\ansi {\\pict\\pngblip\\picw23\\pich17 " + hex + "}}";
    // The metafile's digits have to be passed over, not taken as the start of the PNG.
    QTest::newRow("after a metafile picture")
        << "{\\rtf1{\\pict\\wmetafile8\\picw10\\pich10 010009000003}\\par{\\pict\\pngblip " + hex + "}}";
    // Nested groups stand between \pict and the data, one of them holding 32 hex digits of its own
    // that must not be read as picture bytes. \bliptag has a negative parameter, and the digits
    // are upper case.
    QTest::newRow("as Word writes it")
        << "{\\rtf1{\\*\\shppict{\\pict{\\*\\picprop\\shplid1025{\\sp{\\sn shapeType}{\\sv 75}}}"
           "\\picscalex100\\picscaley100\\piccropl0\\pngblip\\bliptag-1{\\*\\blipuid abcdef0123456789abcdef0123456789}"
           + hexLines(png, true) + "}}{\\nonshppict{\\pict\\wmetafile8 0100090000}}}";
    // After \bin, one space ends the control word and exactly the stated number of raw bytes
    // follows. They may include braces or backslashes, so they have to be counted, not parsed.
    QTest::newRow("binary data")
        << "{\\rtf1{\\pict\\pngblip\\bin" + QByteArray::number(png.size()) + " " + png + "}}";
    // None of the escapes may open a group or start a picture: \{ and \'7b are literal braces, and
    // \\pict is a backslash followed by plain text.
    QTest::newRow("escapes before it")
        << "{\\rtf1 a \\{ brace, a \\\\pict and \\'7b hex {\\b bold}{\\pict\\pngblip " + hex + "}}";
    QTest::newRow("a second picture after it")
        << "{\\rtf1{\\pict\\pngblip " + hex + "}{\\pict\\pngblip " + other + "}}";
}

void tst_EngineRtf::readsTheFirstPngOrJpegPicture()
{
    QFETCH(QByteArray, document);

    QCOMPARE(pixelDifference(decoded(document, RtfFormatCode), first()), QString());
}

void tst_EngineRtf::readsJpegPictures()
{
    const QByteArray jpeg = encoded(patternImage(40, 30, QImage::Format_RGB32), JpegFormatCode);
    QVERIFY(!jpeg.isEmpty());
    const QByteArray document = "{\\rtf1{\\pict\\jpegblip\\picw40\\pich30 " + hexLines(jpeg) + "}}";
    ProbeResult probed;
    QCOMPARE(probeWith(formatFor(RtfFormatCode), inputOf(document), probed), Success);
    QCOMPARE(QSize(probed.width, probed.height), QSize(40, 30));
    // JPEG is lossy, so the reference is the same JPEG decoded directly, not the original pattern.
    QCOMPARE(pixelDifference(decoded(document, RtfFormatCode), decoded(jpeg, JpegFormatCode)), QString());
}

void tst_EngineRtf::refusesDocumentsWithoutAPicture_data()
{
    QTest::addColumn<QByteArray>("document");

    const QByteArray hex = pngOf(first()).toHex();
    QTest::newRow("text only") << QByteArray("{\\rtf1\\ansi Hello {\\b world}\\par}");
    QTest::newRow("a metafile picture only") << QByteArray("{\\rtf1{\\pict\\wmetafile8 0100090000}}");
    QTest::newRow("a picture without data") << QByteArray("{\\rtf1{\\pict\\pngblip}}");
    // The group is properly closed but the PNG inside ends halfway, so the failure has to come
    // from the picture data.
    QTest::newRow("data cut short") << "{\\rtf1{\\pict\\pngblip " + hex.left(hex.size() / 2) + "}}";
    // Valid hex, but its 16 bytes do not begin with the PNG signature.
    QTest::newRow("not PNG data") << QByteArray("{\\rtf1{\\pict\\pngblip 0123456789abcdef0123456789abcdef}}");
    // The count far exceeds the bytes that follow. In the literal, the escape ends after 89
    // because P is no hex digit.
    QTest::newRow("binary data past the end") << QByteArray("{\\rtf1{\\pict\\pngblip\\bin99999999 \x89PNG");
    // Forty digits are 20 bytes, the signature and part of the first chunk, and then the document
    // stops with its groups open.
    QTest::newRow("unclosed groups") << "{\\rtf1{\\pict\\pngblip " + hex.left(40);
}

void tst_EngineRtf::refusesDocumentsWithoutAPicture()
{
    QFETCH(QByteArray, document);

    const WatchedDecode decode = decodeWatchingStandardError(document);
    QVERIFY(decode.status != EngineSuccess);
    // Besides the error status, the output must stay unfilled, and nothing may be printed to
    // standard error.
    QVERIFY(!decode.filled);
    QCOMPARE(decode.printed, QByteArray());
}

void tst_EngineRtf::libreOfficeReadsWhatWeWrite()
{
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        QSKIP("LibreOffice is not installed");
    const QImage image = patternImage(40, 24, QImage::Format_RGB32);
    QTemporaryDir dir;
    const QString fileName = writeTemporary(dir, QStringLiteral("written.rtf"), encoded(image, RtfFormatCode));
    QVERIFY(!fileName.isEmpty());
    // LibreOffice converts the document to PDF and the picture is taken from there, so the
    // comparison does not depend on the engine's own RTF reader.
    const QImage read = pictureInLibreOfficePdf(fileName, dir);
    QVERIFY(!read.isNull());
    QCOMPARE(pixelDifference(read, image), QString());
}

QTEST_GUILESS_MAIN(tst_EngineRtf)
#include "tst_engine_rtf.moc"
