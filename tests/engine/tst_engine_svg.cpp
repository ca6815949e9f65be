// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "vectortest.h"

#include <QDirIterator>
#include <QPainter>
#include <QtTest>

#include <zlib.h>

using namespace vyengine;

namespace {

// Tests how SVG drawings are measured, rasterised, refused and written. document() and gzip()
// build the input, decodedAt() turns it into an image, and overWhite() with meanDifference()
// compares renderings that cannot match pixel for pixel. The resolution for drawings is shared
// state: decodeDrawingFile() can leave one behind that later decodes from memory use, so init()
// resets it before each test. Sizes follow from 96 DPI as a drawing's own resolution, with
// fractions of a pixel rounded up. The last tests need rsvg-convert or a sample corpus and skip
// without them.
constexpr double MaxMeanDifference = 8;

// The attributes go into the root element and the content inside it, both unescaped, so a caller
// can also pass broken markup.
QByteArray document(const QByteArray &attributes, const QByteArray &content = QByteArray())
{
    return "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
        "xmlns:xlink=\"http://www.w3.org/1999/xlink\" " + attributes + ">" + content + "</svg>\n";
}

QByteArray gzip(const QByteArray &bytes)
{
    z_stream stream {};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
    if (deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    // deflateBound() gives the largest size the result can have, so a single deflate() call with
    // Z_FINISH has room to end the stream.
    QByteArray out(int(deflateBound(&stream, uLong(bytes.size()))), '\0');
    // next_in may be declared without const, though deflate() only reads from it.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    // Only Z_STREAM_END means that the whole input was written; any other result is given back as
    // an empty array.
    return result == Z_STREAM_END ? out : QByteArray();
}

// A resolution of 0 means the drawing's own. When decoding fails the image is null, which callers
// notice through its size or pixels.
QImage decodedAt(const QByteArray &bytes, int32_t dpi)
{
    DecodeResult result;
    return decodeAs(SvgFormatCode, bytes, result, dpi) == Success ? imageFromRaster(result.raster) : QImage();
}

QImage translucentImage(int width, int height)
{
    QImage image = patternImage(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Each fifth diagonal is fully transparent and the rest lies between 128 and 255: (0,
            // 0) gets 0 and (1, 0) gets 141. No alpha falls between 1 and 127, where premultiplied
            // colours lose the most precision.
            const int alpha = (x + y) % 5 == 0 ? 0 : 128 + (x * 13 + y * 7) % 128;
            // The unsigned cast keeps the shift into the top bit from overflowing an int.
            line[x] = (line[x] & 0x00FFFFFFu) | uint32_t(alpha) << 24;
        }
    }
    return image;
}

// Colour over white, so that the colour of transparent pixels does not
// count and a renderer's edges weigh by their coverage.
QImage overWhite(const QImage &image, const QSize &size)
{
    QImage flat(size, QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Stretches the image to the given size, so a rendering that is a pixel off can still be
    // compared. A null image draws nothing and leaves plain white.
    painter.drawImage(QRect(QPoint(0, 0), size), image);
    return flat;
}

// The average difference of a colour channel, from 0 to 255, without alpha: a single pixel that is
// off by 255 in red alone gives 85. Both images must have 32-bit pixels and the same size, which
// must not be empty, because the loops and the divisor use only the size of a.
double meanDifference(const QImage &a, const QImage &b)
{
    double total = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            total += qAbs(qRed(p[x]) - qRed(q[x])) + qAbs(qGreen(p[x]) - qGreen(q[x]))
                + qAbs(qBlue(p[x]) - qBlue(q[x]));
        }
    }
    return total / (3.0 * a.width() * a.height());
}

} // namespace

class tst_EngineSvg : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void measuresTheDrawing_data();
    void measuresTheDrawing();
    void rasterisesAtTheVectorResolution_data();
    void rasterisesAtTheVectorResolution();
    void rasterisesAtTheResolutionOfTheLimit_data();
    void rasterisesAtTheResolutionOfTheLimit();
    void streamsUseTheResolutionLastSet();
    void keepsTransparencyStraight();
    void readsCompressedDocuments();
    void refusesCompressedDocumentsThatInflateTooFar();
    void loadsNothingOutsideTheDocument();
    void refusesAbsurdRasters();
    void filtersAreDrawnWithinTheRenderersLimits_data();
    void filtersAreDrawnWithinTheRenderersLimits();
    void refusesMalformedDocuments_data();
    void refusesMalformedDocuments();
    void writesImagesThatReadBack_data();
    void writesImagesThatReadBack();
    void rsvgConvertRendersWhatWeWrite();
    void readsTheSampleCorpus();
};

// Qt Test calls a slot of this name before each test and each of its data rows, so no resolution
// carries over from one to the next.
void tst_EngineSvg::init()
{
    SetVectorLoadResolution(0, 0);
}

void tst_EngineSvg::measuresTheDrawing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");

    // The offset of 10 and 20 matters only to the drawing without a size, which is measured by
    // what it paints: 30 by 40, not 40 by 60.
    const QByteArray rect = "<rect x=\"10\" y=\"20\" width=\"30\" height=\"40\" fill=\"red\"/>";
    QTest::newRow("pixels") << document("width=\"120\" height=\"80\"", rect) << QSize(120, 80);
    // At 96 pixels to the inch, 2in is 192; below, 25.4mm is one inch and so 96.
    QTest::newRow("inches") << document("width=\"2in\" height=\"1in\"", rect) << QSize(192, 96);
    QTest::newRow("millimetres") << document("width=\"25.4mm\" height=\"50.8mm\"", rect) << QSize(96, 192);
    QTest::newRow("fractions round up") << document("width=\"10.2\" height=\"10.7\"", rect) << QSize(11, 11);
    QTest::newRow("viewBox alone") << document("viewBox=\"0 0 300 150\"", rect) << QSize(300, 150);
    QTest::newRow("percentages take the viewBox")
        << document("width=\"100%\" height=\"100%\" viewBox=\"0 0 40 30\"", rect) << QSize(40, 30);
    QTest::newRow("no size: what it paints") << document(QByteArray(), rect) << QSize(30, 40);

    const QString text = QString::fromLatin1(document("width=\"64\" height=\"32\"", rect));
    // The byte order mark says little-endian, the order utf16() gives on a little-endian host. The
    // size is doubled because a QString counts 16-bit units.
    QByteArray utf16 = "\xFF\xFE";
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QTest::newRow("UTF-16") << utf16 << QSize(64, 32);
}

void tst_EngineSvg::measuresTheDrawing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);

    QVERIFY(sniffs(formatFor(SvgFormatCode), inputOf(bytes)));
    ProbeResult probed;
    QCOMPARE(probeWith(formatFor(SvgFormatCode), inputOf(bytes), probed), Success);
    // The probe and the decoder must find the same size, so this is compared with the same column
    // as the raster further down.
    QCOMPARE(QSize(probed.width, probed.height), size);
    QCOMPARE(probed.dpiX, 96);
    QCOMPARE(probed.dpiY, 96);

    DecodeResult result;
    QCOMPARE(decodeAs(SvgFormatCode, bytes, result), Success);
    QCOMPARE(QSize(result.raster.width, result.raster.height), size);
    QCOMPARE(result.raster.bitsPerPixel, 32);
    QVERIFY(result.raster.hasAlpha);
    QCOMPARE(result.raster.dpiX, 96);
    QCOMPARE(result.formatCode, int32_t(SvgFormatCode));
    // For a drawing the encoded length is the whole input.
    QCOMPARE(result.encodedLength, qint64(bytes.size()));
}

void tst_EngineSvg::rasterisesAtTheVectorResolution_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QSize>("size");

    QTest::newRow("own") << 0 << QSize(200, 100);
    QTest::newRow("half") << 48 << QSize(100, 50);
    QTest::newRow("double") << 192 << QSize(400, 200);
    // 200 * 49 / 96 is 102.08 and 100 * 49 / 96 is 51.04, and both go up to the next pixel.
    QTest::newRow("uneven, rounded up") << 49 << QSize(103, 52);
}

void tst_EngineSvg::rasterisesAtTheVectorResolution()
{
    QFETCH(int, dpi);
    QFETCH(QSize, size);

    const QByteArray bytes = document("width=\"200\" height=\"100\"",
                                      "<rect width=\"100\" height=\"100\" fill=\"#ff0000\"/>");
    DecodeResult result;
    QCOMPARE(decodeAs(SvgFormatCode, bytes, result, dpi), Success);
    const QImage image = imageFromRaster(result.raster);
    QCOMPARE(image.size(), size);
    // Asked for 0, the raster reports the 96 DPI it was drawn at.
    QCOMPARE(result.raster.dpiX, dpi ? dpi : 96);
    // The left half is painted and the right half is not. Sampling at a quarter and three quarters
    // of the width keeps clear of the smoothed edge between them.
    QCOMPARE(image.pixel(size.width() / 4, size.height() / 2), qRgba(255, 0, 0, 255));
    QCOMPARE(qAlpha(image.pixel(size.width() * 3 / 4, size.height() / 2)), 0);
}

void tst_EngineSvg::rasterisesAtTheResolutionOfTheLimit_data()
{
    QTest::addColumn<QSize>("drawing");
    QTest::addColumn<int>("resolution");
    QTest::addColumn<QSize>("size");

    // The longer side may have 1024 pixels, and the resolution is rounded down to fit: 1024 * 96 /
    // 2000 is 49.15, so 49. At 49 DPI the sides are 1020.8 and 510.4, rounded up to 1021 and 511.
    QTest::newRow("wide") << QSize(2000, 1000) << 49 << QSize(1021, 511);
    QTest::newRow("tall") << QSize(1000, 2000) << 49 << QSize(511, 1021);
    // One pixel too many costs a whole DPI: 1024 * 96 / 1025 is 95.9, which becomes 95 and gives
    // 1015 pixels.
    QTest::newRow("square, just over") << QSize(1025, 1025) << 95 << QSize(1015, 1015);
    QTest::newRow("exact") << QSize(4096, 512) << 24 << QSize(1024, 128);
    QTest::newRow("at the limit") << QSize(1024, 1024) << 96 << QSize(1024, 1024);
    // The limit only shrinks: 300 pixels would allow 327 DPI, but the drawing keeps its 96.
    QTest::newRow("small") << QSize(300, 200) << 96 << QSize(300, 200);
}

void tst_EngineSvg::rasterisesAtTheResolutionOfTheLimit()
{
    QFETCH(QSize, drawing);
    QFETCH(int, resolution);
    QFETCH(QSize, size);

    QTemporaryDir dir;
    // The circle covers the middle and leaves the corners empty, which the two pixel checks at the
    // end rely on.
    const QByteArray bytes = document("width=\"" + QByteArray::number(drawing.width()) + "\" height=\""
                                      + QByteArray::number(drawing.height()) + "\"",
                                      "<circle cx=\"50%\" cy=\"50%\" r=\"25%\" fill=\"blue\"/>");
    const QString fileName = writeTemporary(dir, QStringLiteral("drawing.svg"), bytes);
    QVERIFY(!fileName.isEmpty());

    OwnedBitmap bitmap;
    EngineFileInfo probed;
    EngineFileInfo decoded;
    QCOMPARE(decodeDrawingFile(fileName, bitmap, probed, &decoded, Limit::EveryFormat), EngineSuccess);
    QCOMPARE(probed.formatCode, uint32_t(SvgFormatCode));
    // The probe still reports the drawing's full size, while the bitmap has the reduced one.
    QCOMPARE(QSize(probed.pixelWidth, probed.pixelHeight), drawing);
    QCOMPARE(QSize(bitmap.record.width, bitmap.record.height), size);
    QCOMPARE(decoded.dpiX, resolution);
    const QImage image = imageOf(&bitmap.record);
    QCOMPARE(image.pixel(size.width() / 2, size.height() / 2), qRgb(0, 0, 255));
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
}

void tst_EngineSvg::streamsUseTheResolutionLastSet()
{
    QTemporaryDir dir;
    const QString large = writeTemporary(dir, QStringLiteral("large.svg"),
                                         document("width=\"2000\" height=\"1000\""));
    OwnedBitmap first;
    EngineFileInfo probed;
    // Run for its side effect: fitting 2000 pixels into the limit sets the resolution to 49, which
    // stays set after the call.
    QCOMPARE(decodeDrawingFile(large, first, probed, nullptr, Limit::EveryFormat), EngineSuccess);

    OwnedBitmap second;
    EngineFileInfo info = emptyFileInfo();
    // No resolution is passed here, so the 49 left by the file above applies: 200 by 100 becomes
    // 103 by 52.
    QCOMPARE(decodeBytes(document("width=\"200\" height=\"100\""), second, &info), EngineSuccess);
    QCOMPARE(QSize(second.record.width, second.record.height), QSize(103, 52));
    QCOMPARE(info.dpiX, 49);
}

void tst_EngineSvg::keepsTransparencyStraight()
{
    // The left two columns are half covered and the right two stay empty.
    const QByteArray bytes = document("width=\"4\" height=\"4\"",
                                      "<rect width=\"2\" height=\"4\" fill=\"rgb(200,100,50)\" fill-opacity=\"0.5\"/>");
    const QImage image = decodedAt(bytes, 0);
    QCOMPARE(image.format(), QImage::Format_ARGB32);
    const QRgb half = image.pixel(1, 1);
    QVERIFY2(qAbs(qAlpha(half) - 128) <= 1, qPrintable(QString::number(half, 16)));
    // Straight alpha keeps the colour near 200, 100, 50; premultiplied values would be about half
    // of that. The tolerance takes up the rounding of a conversion between the two.
    QVERIFY(qAbs(qRed(half) - 200) <= 2 && qAbs(qGreen(half) - 100) <= 2 && qAbs(qBlue(half) - 50) <= 2);
    QCOMPARE(image.pixel(3, 1), 0u);
}

void tst_EngineSvg::readsCompressedDocuments()
{
    const QByteArray plain = document("width=\"40\" height=\"30\"",
                                      "<ellipse cx=\"20\" cy=\"15\" rx=\"15\" ry=\"10\" fill=\"green\"/>");
    const QByteArray compressed = gzip(plain);
    QVERIFY(sniffs(formatFor(SvgFormatCode), inputOf(compressed)));
    const QImage expected = decodedAt(plain, 0);
    QCOMPARE(pixelDifference(decodedAt(compressed, 0), expected), QString());

    DecodeResult result;
    // Half of a gzip stream has no end, and what inflates from it must not pass for a document.
    QVERIFY(decodeAs(SvgFormatCode, compressed.left(compressed.size() / 2), result) != Success);
}

void tst_EngineSvg::refusesCompressedDocumentsThatInflateTooFar()
{
    QByteArray huge = document("width=\"10\" height=\"10\"");
    // 129 MiB of spaces before the closing tag keep the XML well formed, so only its inflated size
    // can be the reason to refuse it. The compressed file is small.
    huge.insert(huge.indexOf("</svg>"), QByteArray(129 << 20, ' '));
    const QByteArray compressed = gzip(huge);
    QVERIFY(!compressed.isEmpty());
    DecodeResult result;
    QCOMPARE(decodeAs(SvgFormatCode, compressed, result), TooLarge);
}

void tst_EngineSvg::loadsNothingOutsideTheDocument()
{
    QTemporaryDir dir;
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    // Without this file on disk the test would pass for the wrong reason, since no reference could
    // be loaded.
    QVERIFY(red.save(dir.filePath(QStringLiteral("red.png"))));
    const QByteArray absolute = QUrl::fromLocalFile(dir.filePath(QStringLiteral("red.png"))).toEncoded();
    // Names the picture by relative path and by absolute URL, the latter with both spellings of
    // the attribute. Each would cover the whole drawing, so a single one loaded would show as
    // opaque red.
    const QByteArray bytes = document("width=\"8\" height=\"8\"",
                                      "<image width=\"8\" height=\"8\" xlink:href=\"red.png\"/>"
                                      "<image width=\"8\" height=\"8\" xlink:href=\"" + absolute + "\"/>"
                                      "<image width=\"8\" height=\"8\" href=\"" + absolute + "\"/>");
    // Written beside red.png, so that the relative name would find it.
    const QString fileName = writeTemporary(dir, QStringLiteral("refers.svg"), bytes);

    OwnedBitmap bitmap;
    EngineFileInfo probed;
    // References that are not followed do not make the document fail: it decodes, with nothing
    // painted.
    QCOMPARE(decodeDrawingFile(fileName, bitmap, probed), EngineSuccess);
    const QImage image = imageOf(&bitmap.record);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(qAlpha(image.pixel(x, y)), 0);
    }
}

void tst_EngineSvg::refusesAbsurdRasters()
{
    QTemporaryDir dir;
    const QByteArray fill = "<rect width=\"100%\" height=\"100%\" fill=\"red\"/>";
    const QByteArray large = document("width=\"20000\" height=\"20000\"", fill);
    ProbeResult probed;
    // Probing only measures, so it succeeds where decoding the same bytes is refused: 20000 by
    // 20000 pixels at four bytes each are 1.6 GB.
    QCOMPARE(probeWith(formatFor(SvgFormatCode), inputOf(large), probed), Success);
    QCOMPARE(QSize(probed.width, probed.height), QSize(20000, 20000));
    DecodeResult result;
    QCOMPARE(decodeAs(SvgFormatCode, large, result), TooLarge);

    // A limit like the plug-in's for metafiles still gets a picture out of it: 4 DPI.
    OwnedBitmap bitmap;
    EngineFileInfo info;
    QCOMPARE(decodeDrawingFile(writeTemporary(dir, QStringLiteral("large.svg"), large), bitmap, info, nullptr,
                               Limit::EveryFormat),
             EngineSuccess);
    // 1024 * 96 / 20000 is 4.9, rounded down to 4, and 20000 * 4 / 96 is 833.3, rounded up to 834.
    QCOMPARE(QSize(bitmap.record.width, bitmap.record.height), QSize(834, 834));

    // Past 98304 pixels that limit rounds down to 0, the drawing's own size.
    const QByteArray huge = document("width=\"100000\" height=\"100000\"", fill);
    OwnedBitmap refused;
    QCOMPARE(decodeDrawingFile(writeTemporary(dir, QStringLiteral("huge.svg"), huge), refused, info, nullptr,
                               Limit::EveryFormat),
             EngineStatus(TooLarge));
    QVERIFY(!refused.filled);
}

void tst_EngineSvg::filtersAreDrawnWithinTheRenderersLimits_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");      // empty when refused

    // A standard deviation of 40 spreads the colour over a wide area, so the work grows quickly
    // with the size of the drawing.
    const QByteArray blur = "<filter id=\"b\"><feGaussianBlur stdDeviation=\"40\"/></filter>";
    const QByteArray blurred = "<rect width=\"100%\" height=\"100%\" fill=\"red\" filter=\"url(#b)\"/>";
    QTest::newRow("a blur over 256 square") << document("width=\"256\" height=\"256\"", blur + blurred)
                                            << QSize(256, 256);
    QTest::newRow("a blur over 16384 square") << document("width=\"16384\" height=\"16384\"", blur + blurred)
                                              << QSize();
    // Each group filters the result of the one inside it, so the blur has to be applied twenty
    // times.
    QTest::newRow("twenty nested blurs over 4096 square")
        << document("width=\"4096\" height=\"4096\"",
                    blur + QByteArray("<g filter=\"url(#b)\">").repeated(20) + "<rect width=\"4096\" height=\"4096\"/>"
                        + QByteArray("</g>").repeated(20))
        << QSize();
}

// What a filter costs shows only once it is drawn: the renderer's address
// space and time are capped, and what passes them is refused.
void tst_EngineSvg::filtersAreDrawnWithinTheRenderersLimits()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    DecodeResult result;
    const Status status = decodeAs(SvgFormatCode, bytes, result);
    if (size.isEmpty()) {
        // BadData and not TooLarge: the size of the raster is accepted here, and it is the drawing
        // that fails. Nothing may be left in the raster then.
        QCOMPARE(status, BadData);
        QVERIFY(result.raster.storage.empty());
        return;
    }
    QCOMPARE(status, Success);
    const QImage image = imageFromRaster(result.raster);
    QCOMPARE(image.size(), size);
    const QRgb centre = image.pixel(size.width() / 2, size.height() / 2);
    // The middle stays mostly red, because the edges are about three standard deviations away.
    QVERIFY2(qRed(centre) > 200 && qAlpha(centre) > 100, qPrintable(QString::number(centre, 16)));
    // Shows that the blur was really drawn: without it the rectangle would be equally opaque in
    // the corner and the middle.
    QVERIFY(qAlpha(image.pixel(0, 0)) < qAlpha(centre));
}

void tst_EngineSvg::refusesMalformedDocuments_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray valid = document("width=\"10\" height=\"10\"", "<rect width=\"5\" height=\"5\"/>");
    QTest::newRow("invalid XML") << document("width=\"10\" height=\"10\"", "<rect><g></rect>");
    QTest::newRow("truncated") << valid.left(valid.size() / 2);
    QTest::newRow("not SVG") << QByteArray("<html><body>svg</body></html>");
    // A drawing without a size is measured by what it paints, so with nothing painted there is
    // nothing to go by.
    QTest::newRow("nothing drawn, no size") << document(QByteArray());
    QTest::newRow("zero size") << document("width=\"0\" height=\"10\"", "<rect width=\"5\" height=\"5\"/>");
    // The length is given because the header contains zero bytes, which would otherwise end the
    // array early.
    QTest::newRow("gzip of garbage") << QByteArray("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03garbage", 18);

    QByteArray utf32 = "\xFF\xFE\x00\x00";
    for (char c : valid)
        utf32.append(c).append(3, '\0');
    QTest::newRow("UTF-32") << utf32;
}

void tst_EngineSvg::refusesMalformedDocuments()
{
    QFETCH(QByteArray, bytes);

    const WatchedDecode decode = decodeWatchingStandardError(bytes);
    // Besides failing, the decoder must leave the bitmap unfilled and print nothing, so messages
    // of the libraries it uses must not reach standard error.
    QVERIFY(decode.status != EngineSuccess);
    QVERIFY(!decode.filled);
    QCOMPARE(decode.printed, QByteArray());
}

void tst_EngineSvg::writesImagesThatReadBack_data()
{
    addWrittenImageRows(translucentImage(33, 18));
}

void tst_EngineSvg::writesImagesThatReadBack()
{
    QFETCH(QImage, image);

    std::vector<uint8_t> out;
    QCOMPARE(encodeWith(formatFor(SvgFormatCode), SvgFormatCode, rasterFromImage(image), out), Success);
    const QByteArray written = bytesOf(out);
    QVERIFY(written.startsWith("<?xml"));
    // The size is written without a unit, which makes it pixels, so the drawing reads back at its
    // own resolution with the size of the image.
    QVERIFY(written.contains("width=\"" + QByteArray::number(image.width()) + "\" height=\""
                             + QByteArray::number(image.height()) + "\""));
    // The pixels are embedded as a PNG, so the written file refers to nothing outside itself.
    QVERIFY(written.contains("data:image/png;base64,"));

    const QImage back = decodedAt(written, 0);
    QCOMPARE(back.size(), image.size());
    if (image.hasAlphaChannel()) {
        // Straight alpha passes through cairo's premultiplied pixels.
        const QImage expected = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Compared premultiplied, where the colour of a fully transparent pixel does not count,
        // and within 2 for the rounding on the way. Opaque images below have to match exactly.
        QVERIFY(maxChannelDifference(back.convertToFormat(QImage::Format_ARGB32_Premultiplied), expected) <= 2);
    } else {
        QCOMPARE(pixelDifference(back, image), QString());
    }
}

void tst_EngineSvg::rsvgConvertRendersWhatWeWrite()
{
    const QString rsvgConvert = QStandardPaths::findExecutable(QStringLiteral("rsvg-convert"));
    if (rsvgConvert.isEmpty())
        QSKIP("rsvg-convert is not installed");
    // An opaque image, so that the comparison at the end can be exact.
    QImage image = patternImage(45, 30, QImage::Format_RGB32);
    OwnedBitmap source;
    QCOMPARE(wrapImage(image, source), EngineSuccess);
    QTemporaryDir dir;
    const QString fileName = writeTemporary(dir, QStringLiteral("written.svg"),
                                            encodeToBytes(&source.record, SvgFormatCode));
    const QString rendered = dir.filePath(QStringLiteral("rendered.png"));
    // execute() waits for the program and returns its exit code, so the picture is complete when
    // it is read below.
    QCOMPARE(QProcess::execute(rsvgConvert, { fileName, QStringLiteral("-o"), rendered }), 0);
    QCOMPARE(pixelDifference(QImage(rendered), image), QString());
}

void tst_EngineSvg::readsTheSampleCorpus()
{
    const QDir corpus(QStringLiteral(VY_CORPUS "/svg"));
    if (!corpus.exists())
        QSKIP("no sample corpus");
    // librsvg refuses these: invalid XML, and UTF-32 that libxml2 reads as
    // another encoding.
    const QStringList refused = { "invalid_xml.svg", "invalid_then_valid.svg", "simple_Utf32LE.svg" };
    // librsvg 2.54 draws these otherwise than resvg: a use of an svg
    // element with a viewBox, and the focal radius of SVG 2.
    const QStringList drawnOtherwise = { "xlink-to-svg-element-with-viewBox.svg", "fr=0.5.svg" };
    // Mismatches are gathered and reported together, so that one bad file does not hide the
    // others.
    QStringList problems;
    int compared = 0;
    QDirIterator it(corpus.path(), { "*.svg", "*.svgz" }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString fileName = it.next();
        const QString name = corpus.relativeFilePath(fileName);
        OwnedBitmap bitmap;
        EngineFileInfo probed;
        // Each file is decoded and its status checked; only those with a usable reference go on to
        // the comparison of pixels.
        const EngineStatus status = decodeDrawingFile(fileName, bitmap, probed);
        if (refused.contains(it.fileName())) {
            if (status == EngineSuccess)
                problems << name + QStringLiteral(" read although librsvg refuses it");
            continue;
        }
        if (status != EngineSuccess) {
            problems << name + QStringLiteral(" failed with status ") + QString::number(status);
            continue;
        }
        // resvg's text references were made with other fonts.
        const QString reference = fileName.left(fileName.lastIndexOf('.')) + QStringLiteral(".png");
        if (!QFile::exists(reference) || name.contains(QStringLiteral("/text/"))
            || drawnOtherwise.contains(it.fileName()))
            continue;
        // Rasterised at the reference's scale.
        const QImage expected(reference);
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // A reference 400 pixels wide for a drawing of 200 asks for 192 DPI. Rounding to whole DPI
        // can miss the width slightly, which overWhite() evens out by scaling.
        const int dpi = qRound(96.0 * expected.width() / probed.pixelWidth);
        const QImage ours = overWhite(decodedAt(bytes, dpi), expected.size());
        const double difference = meanDifference(ours, overWhite(expected, expected.size()));
        ++compared;
        // Two renderers smooth edges differently, so a mean of up to 8 out of 255 in a channel is
        // accepted.
        if (difference > MaxMeanDifference)
            problems << name + QStringLiteral(" differs from its reference by %1").arg(difference);
    }
    // Keeps the test from passing when hardly any references were found, since an empty list of
    // problems would then prove little.
    QVERIFY(compared > 40);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
}

// Starts without a GUI application, so no display is needed; QPainter works on a QImage without
// one.
QTEST_GUILESS_MAIN(tst_EngineSvg)
#include "tst_engine_svg.moc"
