// SPDX-License-Identifier: LGPL-2.1-or-later
#include "moduleio.h"
#include "../engine/toolpipeline.h"

#include <QtTest/qtest.h>

#include <cmath>

// WebP, JPEG XL, Radiance HDR and PFM through the shipped module: read by
// path and by stream alike, WEBP and JXL written and read back, and read by
// the libraries' own programs.
class tst_WebpJxlHdrPfm : public QObject
{
    Q_OBJECT

private slots:
    void readsByPathAndByStream_data();
    void readsByPathAndByStream();
    void offersWritingOnlyWhereItSaves_data();
    void offersWritingOnlyWhereItSaves();
    void writtenFilesReadBack_data();
    void writtenFilesReadBack();
};

namespace {

// Smooth content that suits lossy encoders, with each channel following its own pattern: red waves
// between 28 and 228, green rises to the right, blue rises downwards. Alpha falls from 255 at the
// top left corner to 2 at the bottom right of a 160x120 image (255 - 278 * 255 / 280), so mixed-up
// channels or lost alpha show as a large difference.
QImage photoLike(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int r = 128 + int(100 * std::sin(x * 0.05) * std::cos(y * 0.03));
            image.setPixel(x, y, qRgba(r, x * 255 / width, y * 255 / height, 255 - (x + y) * 255 / (width + height)));
        }
    }
    return image;
}

// The average difference of a channel on the scale of 0 to 255, taken over all pixels and all four
// channels.
double meanDifference(const QImage &actual, const QImage &expected)
{
    // 256 is more than two images of equal size can differ by, so a wrong size fails any limit a
    // caller sets.
    if (actual.size() != expected.size())
        return 256;
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32);
    qint64 total = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            total += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q))
                + qAbs(qAlpha(p) - qAlpha(q));
        }
    }
    return double(total) / (4.0 * a.width() * a.height());
}

// Looks at the pixels and not at the format, because an image can have an alpha channel and still
// be opaque throughout.
bool hasTranslucentPixel(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) != 255)
                return true;
    return false;
}

} // namespace

// The alpha column tells whether at least one decoded pixel is not fully opaque.
void tst_WebpJxlHdrPfm::readsByPathAndByStream_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("alpha");
    const QString data = QStringLiteral(VY_TEST_DATA);
    QTest::newRow("WebP, lossy") << data + "/webp/cwebp-lossy.webp" << QByteArray("webp") << QSize(48, 32) << false;
    QTest::newRow("WebP, animated") << data + "/webp/img2webp-animated.webp" << QByteArray("webp") << QSize(48, 32) << true;
    QTest::newRow("JPEG XL, lossless with alpha") << data + "/jxl/cjxl-lossless-alpha.jxl" << QByteArray("jxl") << QSize(48, 32) << true;
    QTest::newRow("JPEG XL, floats") << data + "/jxl/cjxl-float-linear.jxl" << QByteArray("jxl") << QSize(24, 16) << false;
    QTest::newRow("HDR") << data + "/hdr/imagemagick-rle.hdr" << QByteArray("hdr") << QSize(48, 32) << false;
    QTest::newRow("PFM, grey") << data + "/pfm/imagemagick-grey.pfm" << QByteArray("pfm") << QSize(16, 12) << false;
    QTest::newRow("PFM, big-endian") << data + "/pfm/netpbm-big-endian.pfm" << QByteArray("pfm") << QSize(16, 12) << false;
}

void tst_WebpJxlHdrPfm::readsByPathAndByStream()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);
    QFETCH(bool, alpha);
    QVERIFY(moduleio::plugin());
    QImage byPath, byStream;
    // The file is read once by its path and once as bytes in memory. Size and alpha are checked on
    // the first result only; the comparison at the end carries both checks over to the second.
    QVERIFY(moduleio::readPath(path, format, byPath));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(moduleio::readBytes(file.readAll(), format, byStream));
    QCOMPARE(byPath.size(), size);
    QCOMPARE(hasTranslucentPixel(byPath), alpha);
    QCOMPARE(byStream.convertToFormat(QImage::Format_ARGB32), byPath.convertToFormat(QImage::Format_ARGB32));
}

void tst_WebpJxlHdrPfm::offersWritingOnlyWhereItSaves_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("writes");
    QTest::newRow("webp") << QByteArray("webp") << true;
    QTest::newRow("jxl") << QByteArray("jxl") << true;
    QTest::newRow("hdr") << QByteArray("hdr") << false;
    QTest::newRow("pfm") << QByteArray("pfm") << false;
}

void tst_WebpJxlHdrPfm::offersWritingOnlyWhereItSaves()
{
    QFETCH(QByteArray, format);
    QFETCH(bool, writes);
    // No device is given, so the answer can rest on the format name alone. Reading must be offered
    // for each format, writing exactly where the row says so.
    const QImageIOPlugin::Capabilities capabilities = moduleio::plugin()->capabilities(nullptr, format);
    QVERIFY(capabilities & QImageIOPlugin::CanRead);
    QCOMPARE(bool(capabilities & QImageIOPlugin::CanWrite), writes);
}

// The tool is the decoder program that serves as reference for the format.
void tst_WebpJxlHdrPfm::writtenFilesReadBack_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QString>("tool");
    QTest::newRow("webp") << QByteArray("webp") << QStringLiteral("dwebp");
    QTest::newRow("jxl") << QByteArray("jxl") << QStringLiteral("djxl");
}

// Lossy at the libraries' defaults: the same picture within their loss,
// and the same pixels as their own programs decode.
void tst_WebpJxlHdrPfm::writtenFilesReadBack()
{
    QFETCH(QByteArray, format);
    QFETCH(QString, tool);
    const QImage image = photoLike(160, 120);
    QByteArray bytes;
    QVERIFY(moduleio::writeBytes(image, format, bytes));
    QImage back;
    QVERIFY(moduleio::readBytes(bytes, format, back));
    // Checked apart from the pixels, so that an image returned without an alpha channel is
    // reported as such.
    QVERIFY(back.hasAlphaChannel());
    // Three steps out of 255 on average are allowed for the loss of encoding.
    QVERIFY2(meanDifference(back, image) <= 3, qPrintable(QString::number(meanDifference(back, image))));

    // The two programs take their output differently: dwebp wants it after -o, djxl as its second
    // argument.
    const QStringList arguments = tool == QLatin1String("dwebp")
        ? QStringList{QStringLiteral("-quiet"), QStringLiteral("%in"), QStringLiteral("-o"), QStringLiteral("%out")}
        : QStringList{QStringLiteral("%in"), QStringLiteral("%out")};
    // The reference is decoded from the very bytes that were read back above, and comes back as a
    // PNG, which adds no loss of its own.
    const QImage reference = QImage::fromData(
        toolpipeline::runOnFiles(tool, arguments, bytes, QLatin1Char('.') + QString::fromLatin1(format), QStringLiteral(".png")));
    // Only a missing program skips the rest, and by then the module's own round trip has passed.
    // If the program is installed and still gives no image, the next check fails.
    if (reference.isNull() && !toolpipeline::have(tool))
        QSKIP("the library's decoder program is not installed");
    QVERIFY(!reference.isNull());
    // The limit is tighter than the 3 above because both images come from the same encoded bytes:
    // the loss of encoding is in both, and only differences between the decoders count.
    QVERIFY2(meanDifference(back, reference) <= 0.5, qPrintable(QString::number(meanDifference(back, reference))));
}

QTEST_GUILESS_MAIN(tst_WebpJxlHdrPfm)

#include "tst_webpjxlhdrpfm.moc"
