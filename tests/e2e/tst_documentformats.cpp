// SPDX-License-Identifier: LGPL-2.1-or-later
#include "moduleio.h"
#include "../engine/documents.h"
#include "../engine/referencetools.h"

#include <QtCore/qtemporarydir.h>
#include <QtTest/qtest.h>

// PDF, PostScript, EPS and DjVu through the shipped module, by path and
// by stream, against poppler's, Ghostscript's and DjVuLibre's own
// renderers; large pages read by path kept to 1024 pixels, and a renderer
// that never ends stopped.
class tst_DocumentFormats : public QObject
{
    Q_OBJECT

private slots:
    void readsByPathAndStreamLikeTheirRenderers_data();
    void readsByPathAndStreamLikeTheirRenderers();
    void largePagesReadByPathKeepToTheLimit_data();
    void largePagesReadByPathKeepToTheLimit();
    void streamsInheritTheLastResolution();
    void renderersThatNeverEndFailTheRead_data();
    void renderersThatNeverEndFailTheRead();

private:
    // Shared by the test functions for the life of the object. Names such as page.pdf are written
    // anew when used again.
    QTemporaryDir m_dir;
};

namespace {

// A fixture that cannot be opened gives an empty array, which the first test reports as a failure
// and not as a skip.
QByteArray djvuFixture(const QString &name)
{
    QFile file(QStringLiteral(VY_TEST_DATA "/djvu/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Red over the left half, blue in the top right corner, and a word.
QByteArray pdfPage(double width, double height)
{
    // The origin is the lower left corner, so the blue's y of height / 2 puts it at the top. On a
    // page of 150 x 75 points the red ends at 75, the blue starts at 112.5, and the word starts at
    // 82.5, on the paper between them.
    const QByteArray content = documents::pdfRectangle(documents::Red, 0, 0, width / 2, height)
        + documents::pdfRectangle(documents::Blue, width * 0.75, height / 2, width / 4, height / 2)
        + "0 g BT /F1 18 Tf " + QByteArray::number(width * 0.55) + " 10 Td (Vy) Tj ET\n";
    // The resources name the font as object 5, so the font given last must get that number. If
    // documents::pdf wrote another object before it, the reference would miss it.
    return documents::pdf(content, "0 0 " + QByteArray::number(width) + " " + QByteArray::number(height),
                          "/Resources << /Font << /F1 5 0 R >> >>",
                          { "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>" });
}

// The same drawing as pdfPage in PostScript, whose origin is also at the lower left, so both can
// be held to the same sizes. It has no showpage of its own.
QByteArray epsPage(double width, double height)
{
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 " + QByteArray::number(width) + " "
        + QByteArray::number(height) + "\n%%EndComments\n"
        + documents::psRectangle(documents::Red, 0, 0, width / 2, height)
        + documents::psRectangle(documents::Blue, width * 0.75, height / 2, width / 4, height / 2)
        + "/Helvetica findfont 18 scalefont setfont 0 setgray " + QByteArray::number(width * 0.55)
        + " 10 moveto (Vy) show\n%%EOF\n";
}

// Gives the full path, or an empty string if not every byte was written. The file is flushed and
// closed as the function returns, so the module can read it at once.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}

// PDF needs two poppler programs, and both must be there. Whatever is neither PDF nor DjVu falls
// to Ghostscript, so eps and ps share the last line.
bool haveRenderer(const QByteArray &format)
{
    if (format == "pdf")
        return toolpipeline::have(QStringLiteral("pdftocairo")) && toolpipeline::have(QStringLiteral("pdfinfo"));
    if (format == "djvu")
        return toolpipeline::have(QStringLiteral("ddjvu"));
    return toolpipeline::have(QStringLiteral("gs"));
}

} // namespace

void tst_DocumentFormats::readsByPathAndStreamLikeTheirRenderers_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("tolerance");     // mean, per channel, on white
    QTest::addColumn<QStringList>("ghostscriptPage");

    const QStringList crop = { QStringLiteral("-dEPSCrop") };
    // 150 x 75 points at 96 DPI, with 72 points to the inch, make 200 x 100 pixels.
    QTest::newRow("PDF") << QByteArray("pdf") << pdfPage(150, 75) << QSize(200, 100) << 1.5 << QStringList();
    QTest::newRow("EPS") << QByteArray("eps") << epsPage(150, 75) << QSize(200, 100) << 0.5 << crop;
    // Not EPS: Ghostscript crops nothing of its own.
    QByteArray postscript = epsPage(150, 75);
    // Without the EPSF mark the file is an ordinary PostScript page, and such a page is put out
    // only by showpage, so one is added before the end.
    postscript.replace(" EPSF-3.0", "").replace("%%EOF", "showpage\n%%EOF");
    QTest::newRow("PostScript") << QByteArray("ps") << postscript << QSize(200, 100) << 0.5
                                << QStringList { QStringLiteral("-dDEVICEWIDTHPOINTS=150"),
                                                 QStringLiteral("-dDEVICEHEIGHTPOINTS=75"),
                                                 QStringLiteral("-dFIXEDMEDIA") };
    // A tolerance of 0 asks for exactly the pixels that ddjvu gives.
    QTest::newRow("DjVu") << QByteArray("djvu") << djvuFixture(QStringLiteral("colour.djvu")) << QSize(77, 51) << 0.0
                          << QStringList();
}

void tst_DocumentFormats::readsByPathAndStreamLikeTheirRenderers()
{
    QFETCH(QByteArray, format);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(double, tolerance);
    QFETCH(QStringList, ghostscriptPage);
    if (!haveRenderer(format))
        QSKIP("the family's renderer is not installed");
    QVERIFY(!bytes.isEmpty());

    QImage reference;
    if (format == "pdf")
        reference = documents::byPdftoppm(bytes);
    else if (format == "djvu")
        reference = documents::byDdjvu(bytes, size);
    else
        reference = documents::byGhostscript(bytes, ghostscriptPage);
    // A renderer that failed leaves a null image of size 0 x 0 and stops the test here, before its
    // result is held against the module's.
    QCOMPARE(reference.size(), size);

    const QString path = writeFile(m_dir, QStringLiteral("page.") + QString::fromLatin1(format), bytes);
    QImage byPath;
    QVERIFY(moduleio::readPath(path, format.toUpper(), byPath));
    QImage byStream;
    QVERIFY(moduleio::readBytes(bytes, format.toUpper(), byStream));
    for (const QImage *image : { &byPath, &byStream }) {
        QCOMPARE(image->size(), size);
        // 96 DPI is 3779.5 dots a metre, and the conversion to int cuts it to 3779.
        QCOMPARE(image->dotsPerMeterX(), int(96 * 39.37007874015748));
        // The module leaves bare paper transparent while the renderers paint it white, so the
        // image is laid on white before the means are taken.
        const double mean = referencetools::meanDifference(documents::onWhite(*image), reference);
        QVERIFY2(mean <= tolerance, qPrintable(QString::number(mean)));
    }
    QCOMPARE(byPath, byStream);
    if (format != "djvu") {
        QCOMPARE(byPath.format(), QImage::Format_ARGB32);
        // Bare paper: the red ends at x = 100, and the blue covers x from 150 and y up to 50. DjVu
        // is left out of this check.
        QCOMPARE(qAlpha(byPath.pixel(125, 80)), 0);
    }
}

void tst_DocumentFormats::largePagesReadByPathKeepToTheLimit_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("streamSize");     // at 96 DPI, after a reset
    QTest::addColumn<QSize>("pathSize");       // at 96 x 1024 / 2048 = 48 DPI

    // 2048 x 1024 pixels at 96 DPI: 1536 x 768 points.
    QTest::newRow("PDF") << QByteArray("pdf") << pdfPage(1536, 768) << QSize(2048, 1024) << QSize(1024, 512);
    QTest::newRow("EPS") << QByteArray("eps") << epsPage(1536, 768) << QSize(2048, 1024) << QSize(1024, 512);
    // 6400 x 200 pixels at 300 DPI.
    QTest::newRow("DjVu") << QByteArray("djvu") << djvuFixture(QStringLiteral("wide.djvu")) << QSize(2048, 64)
                          << QSize(1024, 32);
}

void tst_DocumentFormats::largePagesReadByPathKeepToTheLimit()
{
    QFETCH(QByteArray, format);
    QFETCH(QByteArray, bytes);
    // For the DjVu row, 6400 x 200 pixels at 300 DPI come to 6400 * 96 / 300 = 2048 by 64 at 96
    // DPI.
    QFETCH(QSize, streamSize);
    QFETCH(QSize, pathSize);
    if (!haveRenderer(format))
        QSKIP("the family's renderer is not installed");

    // A small drawing read by path sets the resolution back to the
    // drawing's own.
    QImage small;
    // 15 points are 20 pixels at 96 DPI, far below the limit. Without this read, the EPS row would
    // inherit 48 DPI from the PDF row before it, and its stream would give 1024 x 512.
    QVERIFY(moduleio::readPath(writeFile(m_dir, QStringLiteral("small.eps"), epsPage(15, 15)), "EPS", small));
    QImage whole;
    // Must come before the large read by path below, which lowers the resolution for the streams
    // after it.
    QVERIFY(moduleio::readBytes(bytes, format.toUpper(), whole));
    QCOMPARE(whole.size(), streamSize);

    QImage limited;
    QVERIFY(moduleio::readPath(writeFile(m_dir, QStringLiteral("large.") + QString::fromLatin1(format), bytes),
                               format.toUpper(), limited));
    QCOMPARE(limited.size(), pathSize);
    // The lowered resolution is also recorded in the image: 48 DPI is 1889.8 dots a metre, cut to
    // 1889.
    QCOMPARE(limited.dotsPerMeterX(), int(48 * 39.37007874015748));
}

// Shows that the resolution outlives a read and crosses formats. The large PDF read by path leaves
// 48 DPI behind, and an EPS then read from a stream comes out at 150 * 48 / 72 = 100 pixels across
// where 96 DPI would give 200.
void tst_DocumentFormats::streamsInheritTheLastResolution()
{
    if (!haveRenderer("pdf") || !haveRenderer("eps"))
        QSKIP("poppler-utils or Ghostscript is not installed");
    QImage limited;
    QVERIFY(moduleio::readPath(writeFile(m_dir, QStringLiteral("large.pdf"), pdfPage(1536, 768)), "PDF", limited));
    QCOMPARE(limited.size(), QSize(1024, 512));
    QImage streamed;
    QVERIFY(moduleio::readBytes(epsPage(150, 75), "EPS", streamed));
    QCOMPARE(streamed.size(), QSize(100, 50));
}

void tst_DocumentFormats::renderersThatNeverEndFailTheRead_data()
{
    QTest::addColumn<bool>("byPath");
    QTest::newRow("by path") << true;
    QTest::newRow("by stream") << false;
}

// Ghostscript runs an endless loop until its time limit.
void tst_DocumentFormats::renderersThatNeverEndFailTheRead()
{
    QFETCH(bool, byPath);
    if (!haveRenderer("eps"))
        QSKIP("Ghostscript is not installed");
    const QByteArray endless = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 150 75\n%%EndComments\n{} loop\n";
    // Starts with pixels in it, so that a null image afterwards proves that the failed read
    // cleared it.
    QImage image(4, 4, QImage::Format_RGB32);
    const bool read = byPath ? moduleio::readPath(writeFile(m_dir, QStringLiteral("endless.eps"), endless), "EPS", image)
                             : moduleio::readBytes(endless, "EPS", image);
    QVERIFY(!read);
    QVERIFY(image.isNull());
    // An empty list means that no child process is left, so the stopped renderer was also waited
    // for.
    QCOMPARE(documents::childrenOfThisProcess(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_DocumentFormats)

#include "tst_documentformats.moc"
