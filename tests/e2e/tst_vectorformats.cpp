// SPDX-License-Identifier: LGPL-2.1-or-later
#include "moduleio.h"
#include "../engine/metafiles.h"

#include <QtCore/qtemporarydir.h>
#include <QtTest/qtest.h>

// The drawing and document formats through the shipped module: the limit
// of 1024 pixels on drawings read by path, the resolution that streams
// inherit from it, and images written as WMF, SVG and RTF read back.
class tst_VectorFormats : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row as well as each test function, so a resolution left
    // behind by one row can't reach the next.
    void init();
    void drawingsReadByPathKeepToTheLimit_data();
    void drawingsReadByPathKeepToTheLimit();
    void streamsInheritTheLastResolution_data();
    void streamsInheritTheLastResolution();
    void writtenImagesReadBack_data();
    void writtenImagesReadBack();

private:
    // Shared by all rows. Files of the same name are overwritten, and the folder goes when the
    // test object does.
    QTemporaryDir m_dir;
};

namespace {

// Blue covers the whole drawing and red is painted over its left half, so the order of the
// rectangles matters.
QByteArray svgDrawing(int width, int height)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + QByteArray::number(width) + "\" height=\""
        + QByteArray::number(height) + "\"><rect width=\"100%\" height=\"100%\" fill=\"#0000ff\"/>"
        "<rect width=\"50%\" height=\"100%\" fill=\"#ff0000\"/></svg>";
}

// Expects the name in lower case; anything but svg and wmf gives an EMF. The callers pass the
// upper-case name to moduleio.
QByteArray drawing(const QByteArray &format, int width, int height)
{
    if (format == "svg")
        return svgDrawing(width, height);
    if (format == "wmf")
        return halfRedWmf(width, height, 96);
    return halfRedEmf(width, height);
}

// Returns the full path, or an empty string when the file can't be opened or is written short. The
// file is closed on return, so the caller can read it at once.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}

int dotsPerMetre(int dpi)
{
    return int(dpi * 39.37007874015748);
}

// Alpha rounds through premultiplied pixels on the SVG route.
int largestPremultipliedDifference(const QImage &a, const QImage &b)
{
    // One more than the largest possible difference, so images of unequal size fail any tolerance
    // used here.
    if (a.size() != b.size())
        return 256;
    const QImage left = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int largest = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y);
            const QRgb q = right.pixel(x, y);
            largest = qMax(largest, qAbs(qRed(p) - qRed(q)));
            largest = qMax(largest, qAbs(qGreen(p) - qGreen(q)));
            largest = qMax(largest, qAbs(qBlue(p) - qBlue(q)));
            largest = qMax(largest, qAbs(qAlpha(p) - qAlpha(q)));
        }
    }
    return largest;
}

// Red stays at 208 or below and green at 240 or below, while blue wraps. Alpha runs from 64 to at
// most 255, so no pixel is fully transparent and loses its colour. A mono row of 53 pixels ends in
// a partly used byte.
QImage madeImage(bool alpha)
{
    QImage image(53, 31, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 4, y * 8, (x * y) & 0xFF, alpha ? 64 + ((x + y) * 3 & 0xBF) : 255));
    }
    return image;
}

} // namespace

void tst_VectorFormats::init()
{
    // A small drawing read by path leaves the engine at each drawing's own size.
    QVERIFY(m_dir.isValid());
    // Only the effect of the read matters here; the picture itself is dropped.
    QImage image;
    QVERIFY(moduleio::readPath(writeFile(m_dir, QStringLiteral("reset.wmf"), halfRedWmf(10, 10, 96)), "WMF", image));
}

void tst_VectorFormats::drawingsReadByPathKeepToTheLimit_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("drawing");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("dpi");

    // The limit is the plug-in's for WMF and EMF alone: SVG keeps its size.
    QTest::newRow("large SVG") << QByteArray("svg") << QSize(2048, 1024) << QSize(2048, 1024) << 96;
    QTest::newRow("small SVG") << QByteArray("svg") << QSize(300, 200) << QSize(300, 200) << 96;
    // The resolution falls from 96 to a whole number of DPI that keeps the longer side within
    // 1024: 96 * 1024 / 2048 is 48, which halves both sides.
    QTest::newRow("large WMF") << QByteArray("wmf") << QSize(2048, 1024) << QSize(1024, 512) << 48;
    // 96 * 1024 / 2000 is 49.15, so 49 DPI. The sides become 510.4 and 1020.8 and are expected
    // rounded down.
    QTest::newRow("tall WMF") << QByteArray("wmf") << QSize(1000, 2000) << QSize(510, 1020) << 49;
    QTest::newRow("small WMF") << QByteArray("wmf") << QSize(300, 200) << QSize(300, 200) << 96;
    QTest::newRow("large EMF") << QByteArray("emf") << QSize(2016, 1008) << QSize(1008, 504) << 48;
    // 96 * 1024 / 4104 is 23.95, so 23 DPI. The sides become 983.25 and 120.75, and here the
    // expected size is rounded up.
    QTest::newRow("wide EMF") << QByteArray("emf") << QSize(4104, 504) << QSize(984, 121) << 23;
    QTest::newRow("small EMF") << QByteArray("emf") << QSize(480, 240) << QSize(480, 240) << 96;
}

void tst_VectorFormats::drawingsReadByPathKeepToTheLimit()
{
    QFETCH(QByteArray, format);
    QFETCH(QSize, drawing);
    QFETCH(QSize, size);
    QFETCH(int, dpi);

    // The fetched variable drawing hides the function of that name, hence the leading colons.
    const QString fileName = writeFile(m_dir, QStringLiteral("drawing.") + QString::fromLatin1(format),
                                       ::drawing(format, drawing.width(), drawing.height()));
    QImage image;
    QVERIFY(moduleio::readPath(fileName, format.toUpper(), image));
    QCOMPARE(image.size(), size);
    QCOMPARE(image.format(), QImage::Format_ARGB32);
    QCOMPARE(image.dotsPerMeterX(), dotsPerMetre(dpi));
    // The points lie in the middle of each half, away from the seam, where scaling could mix the
    // colours. qRgb() also demands full alpha.
    QCOMPARE(image.pixel(size.width() / 4, size.height() / 2), qRgb(255, 0, 0));
    QCOMPARE(image.pixel(size.width() * 3 / 4, size.height() / 2), qRgb(0, 0, 255));
}

void tst_VectorFormats::streamsInheritTheLastResolution_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("small");
    QTest::addColumn<QSize>("size");

    // At 48 DPI instead of 96 a drawing of 192 x 96 comes out at 96 x 48.
    QTest::newRow("SVG") << QByteArray("svg") << QSize(192, 96) << QSize(96, 48);
    QTest::newRow("WMF") << QByteArray("wmf") << QSize(192, 96) << QSize(96, 48);
    QTest::newRow("EMF") << QByteArray("emf") << QSize(192, 96) << QSize(96, 48);
}

void tst_VectorFormats::streamsInheritTheLastResolution()
{
    QFETCH(QByteArray, format);
    QFETCH(QSize, small);
    QFETCH(QSize, size);

    QImage image;
    // Read before the large drawing, the stream must come at its own size; this relies on the
    // small read in init().
    QVERIFY(moduleio::readBytes(drawing(format, small.width(), small.height()), format.toUpper(), image));
    QCOMPARE(image.size(), small);

    // 2048 pixels wide by path: 48 DPI, which the stream then keeps.
    QVERIFY(moduleio::readPath(writeFile(m_dir, QStringLiteral("large.wmf"), halfRedWmf(2048, 256, 96)), "WMF",
                               image));
    // Shows that the limit took effect. The drawing read by path is a WMF in every row, so the SVG
    // and EMF rows also check that the resolution passes from one format to another.
    QCOMPARE(image.width(), 1024);
    QVERIFY(moduleio::readBytes(drawing(format, small.width(), small.height()), format.toUpper(), image));
    QCOMPARE(image.size(), size);
    QCOMPARE(image.dotsPerMeterX(), dotsPerMetre(48));
}

void tst_VectorFormats::writtenImagesReadBack_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("tolerance");

    const QImage colour = madeImage(false);
    const QImage alpha = madeImage(true);
    QTest::newRow("WMF") << QByteArray("WMF") << colour << 0;
    QTest::newRow("WMF, grey") << QByteArray("WMF") << colour.convertToFormat(QImage::Format_Grayscale8) << 0;
    // Thresholding gives plain black and white without a dither pattern; the three mono rows share
    // this image.
    const QImage mono = colour.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    QTest::newRow("WMF, mono") << QByteArray("WMF") << mono << 0;
    QTest::newRow("RTF, mono") << QByteArray("RTF") << mono << 0;
    QTest::newRow("SVG, mono") << QByteArray("SVG") << mono << 0;
    QTest::newRow("SVG") << QByteArray("SVG") << colour << 0;
    QTest::newRow("SVG, alpha") << QByteArray("SVG") << alpha << 2;
    QTest::newRow("RTF") << QByteArray("RTF") << colour << 0;
    QTest::newRow("RTF, alpha") << QByteArray("RTF") << alpha << 0;
}

void tst_VectorFormats::writtenImagesReadBack()
{
    QFETCH(QByteArray, format);
    QFETCH(QImage, image);
    QFETCH(int, tolerance);

    QByteArray bytes;
    // The same bytes are read back by both routes below. At 53 x 31 the picture is far below the
    // limit of 1024, so the read by path has no cause to shrink it.
    QVERIFY(moduleio::writeBytes(image, format, bytes));
    const QString fileName = writeFile(m_dir, QStringLiteral("written.") + QString::fromLatin1(format.toLower()),
                                       bytes);
    QImage byPath;
    QVERIFY(moduleio::readPath(fileName, format, byPath));
    QImage fromStream;
    QVERIFY(moduleio::readBytes(bytes, format, fromStream));
    // The two routes must agree exactly, even in the row where the written image may differ by 2.
    QCOMPARE(fromStream, byPath);
    QVERIFY(largestPremultipliedDifference(byPath, image) <= tolerance);
}

QTEST_GUILESS_MAIN(tst_VectorFormats)
#include "tst_vectorformats.moc"
