// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef DOCUMENTS_H
#define DOCUMENTS_H

#include "toolpipeline.h"

#include <QtCore/qbytearray.h>
#include <QtCore/qbytearraylist.h>
#include <QtCore/qdir.h>
#include <QtGui/qimage.h>
#include <QtGui/qpainter.h>

// Pages made in the tests: PDF written object by object, and what the
// families' own programs make of them.
namespace documents {

// A one-page PDF: the catalogue (1), its pages (2), the page (3) with its
// box and further entries, the page's content (4) and further objects
// from 5 on, each given as its dictionary or stream.
inline QByteArray pdf(const QByteArray &content, const QByteArray &mediaBox, const QByteArray &pageEntries = QByteArray(),
                      const QByteArrayList &moreObjects = QByteArrayList(), const QByteArray &catalogEntries = QByteArray())
{
    QByteArrayList objects = {
        "<< /Type /Catalog /Pages 2 0 R " + catalogEntries + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + mediaBox + "] /Contents 4 0 R " + pageEntries + " >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    objects += moreObjects;
    QByteArray file = "%PDF-1.4\n";
    QList<int> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << file.size();
        file += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const int table = file.size();
    file += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (int offset : offsets)
        file += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    file += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(table) + "\n%%EOF\n";
    return file;
}

// Filled rectangles in points, in the content syntax of PDF and of
// PostScript: red, green or blue at x, y, width, height.
inline QByteArray pdfRectangle(const char *colour, double x, double y, double width, double height)
{
    return QByteArray(colour) + " rg " + QByteArray::number(x) + " " + QByteArray::number(y) + " "
        + QByteArray::number(width) + " " + QByteArray::number(height) + " re f\n";
}

inline QByteArray psRectangle(const char *colour, double x, double y, double width, double height)
{
    return QByteArray(colour) + " setrgbcolor " + QByteArray::number(x) + " " + QByteArray::number(y) + " "
        + QByteArray::number(width) + " " + QByteArray::number(height) + " rectfill\n";
}

constexpr char Red[] = "1 0 0";
constexpr char Green[] = "0 1 0";
constexpr char Blue[] = "0 0 1";

// The image laid on white paper, as renderers that know no transparency
// show it.
inline QImage onWhite(const QImage &image)
{
    QImage paper(image.size(), QImage::Format_RGB32);
    paper.fill(Qt::white);
    QPainter painter(&paper);
    painter.drawImage(0, 0, image);
    painter.end();
    return paper;
}

inline QImage fromPng(const QByteArray &png)
{
    return QImage::fromData(png, "PNG");
}

// pdftoppm's first page at 96 DPI, from the crop box, on white.
inline QImage byPdftoppm(const QByteArray &pdf)
{
    return fromPng(toolpipeline::run({ { QStringLiteral("pdftoppm"), QStringLiteral("-r"), QStringLiteral("96"),
                                         QStringLiteral("-cropbox"), QStringLiteral("-singlefile"),
                                         QStringLiteral("-png"), QStringLiteral("-") } },
                                     pdf));
}

// Ghostscript's first page of an EPS file cropped to its bounding box by
// Ghostscript itself, at 96 DPI, on white.
inline QImage byGhostscript(const QByteArray &eps, const QStringList &extra = QStringList())
{
    QStringList command = { QStringLiteral("gs"), QStringLiteral("-q"), QStringLiteral("-dSAFER"),
                            QStringLiteral("-dBATCH"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dLastPage=1"),
                            QStringLiteral("-sDEVICE=png16m"), QStringLiteral("-r96"),
                            QStringLiteral("-dTextAlphaBits=4"), QStringLiteral("-dGraphicsAlphaBits=4"),
                            QStringLiteral("-sOutputFile=-") };
    command += extra;
    command << QStringLiteral("-");
    return fromPng(toolpipeline::run({ command }, eps));
}

// ddjvu's first page at the given size, read from a file.
inline QImage byDdjvu(const QByteArray &djvu, const QSize &size)
{
    const QByteArray ppm = toolpipeline::runOnFiles(
        QStringLiteral("ddjvu"),
        { QStringLiteral("-format=ppm"), QStringLiteral("-page=1"),
          QStringLiteral("-size=%1x%2").arg(size.width()).arg(size.height()), QStringLiteral("-aspect=no"),
          QStringLiteral("%in"), QStringLiteral("%out") },
        djvu, QStringLiteral(".djvu"), QStringLiteral(".ppm"));
    return QImage::fromData(ppm, "PPM");
}

// The processes this one started that are still there, reaped or not.
inline QByteArray childrenOfThisProcess()
{
    QByteArray children;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile file(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (file.open(QIODevice::ReadOnly))
            children += file.readAll().trimmed();
    }
    return children;
}

} // namespace documents

#endif // DOCUMENTS_H
