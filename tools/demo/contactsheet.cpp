// SPDX-License-Identifier: LGPL-2.1-or-later
#include "contactsheet.h"

#include <QtCore/qfileinfo.h>
#include <QtGui/qpainter.h>

namespace {

// Paints one picture as a grid, a row for each sample, with the original in the first column and
// the images read back to its right. drawContactSheet works out the size of the sheet from the
// data, then walks down the rows and hands each image to drawCell, which puts a name and a note
// under the thumbnail. The helpers share one QPainter, so a pen set in one stays in force for the
// next. The constants are pixels and serve both the size sum and the placing, which keeps the two
// in step.
constexpr int Margin = 16;
constexpr int Thumb = 112;
constexpr int CellWidth = Thumb + 12;
constexpr int RowTitle = 22;
constexpr int Labels = 34;
constexpr int RowGap = 14;
constexpr int Title = 40;

void drawCheckerboard(QPainter &painter, const QRect &area)
{
    constexpr int square = 8;
    painter.save();
    // Squares advance by 8 whatever the area measures, so the last column and row may reach past
    // its edge; the clip cuts them off there.
    painter.setClipRect(area);
    for (int y = area.top(); y <= area.bottom(); y += square) {
        for (int x = area.left(); x <= area.right(); x += square) {
            // Counting from the corner of the area makes the top left square light wherever the
            // thumbnail sits. Its right neighbour gives 1 + 0, which is odd and so dark.
            const bool dark = (((x - area.left()) / square) + ((y - area.top()) / square)) % 2;
            painter.fillRect(QRect(x, y, square, square), dark ? QColor(204, 204, 204) : QColor(250, 250, 250));
        }
    }
    painter.restore();
}

void drawThumbnail(QPainter &painter, const QRect &box, const QImage &image)
{
    if (image.isNull()) {
        painter.fillRect(box, QColor(250, 220, 220));
        painter.setPen(QColor(180, 30, 30));
        painter.drawLine(box.topLeft(), box.bottomRight());
        painter.drawLine(box.topRight(), box.bottomLeft());
        return;
    }
    // Small images are enlarged by a whole factor so their pixels stay sharp.
    QSize size = image.size();
    // A 32x20 image in the 112 box gives min(3, 5) = 3 and is drawn at 96x60. A side longer than
    // the box makes its quotient 0, which the outer qMax lifts to 1, and the image is then shrunk
    // to fit instead. The inner qMax calls prevent a division by zero.
    const int factor = qMax(1, qMin(box.width() / qMax(1, size.width()), box.height() / qMax(1, size.height())));
    if (size.width() > box.width() || size.height() > box.height())
        size.scale(box.size(), Qt::KeepAspectRatio);
    else
        size *= factor;
    const QRect target(box.x() + (box.width() - size.width()) / 2, box.y() + (box.height() - size.height()) / 2,
                       size.width(), size.height());
    drawCheckerboard(painter, target);
    const Qt::TransformationMode mode = factor > 1 ? Qt::FastTransformation : Qt::SmoothTransformation;
    painter.drawImage(target, image.convertToFormat(QImage::Format_ARGB32).scaled(size, Qt::IgnoreAspectRatio, mode));
    painter.setPen(QColor(160, 160, 160));
    // With a one pixel pen drawRect reaches one pixel past the width and height it is given, hence
    // the -1 to keep the frame inside the box.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
}

void drawCell(QPainter &painter, int x, int y, const QImage &image, const QString &name, const QString &note,
              bool failed)
{
    drawThumbnail(painter, QRect(x, y, Thumb, Thumb), image);
    // drawThumbnail leaves its own pen colour set, so the name needs black again.
    painter.setPen(Qt::black);
    QFont bold = painter.font();
    bold.setBold(true);
    painter.save();
    painter.setFont(bold);
    painter.drawText(QRect(x, y + Thumb + 2, Thumb, 16), Qt::AlignHCenter | Qt::AlignTop, name);
    painter.restore();
    painter.setPen(failed ? QColor(180, 30, 30) : QColor(60, 60, 60));
    painter.drawText(QRect(x, y + Thumb + 17, Thumb, 16), Qt::AlignHCenter | Qt::AlignTop, note);
}

QString tripNote(const RoundTrip &trip)
{
    if (!trip.failure.isEmpty())
        return QStringLiteral("failed");
    // A negative difference means there is no channel value to show, so the size read back stands
    // in its place.
    if (trip.maxDifference < 0)
        return QStringLiteral("%1x%2").arg(trip.readBack.width()).arg(trip.readBack.height());
    return trip.maxDifference == 0 ? QStringLiteral("exact") : QStringLiteral("max diff %1").arg(trip.maxDifference);
}

} // namespace

QImage drawContactSheet(const QVector<SampleRow> &rows)
{
    // Starts at 1 for the original, so an empty list still yields a sheet one cell wide. Five
    // trips make 6 columns and a width of 2 * 16 + 6 * 124 = 776.
    int columns = 1;
    for (const SampleRow &row : rows)
        columns = qMax(columns, 1 + int(row.trips.size()));
    const int rowHeight = RowTitle + Thumb + Labels + RowGap;
    QImage sheet(2 * Margin + columns * CellWidth, Title + Margin + int(rows.size()) * rowHeight,
                 QImage::Format_RGB32);
    sheet.fill(Qt::white);

    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);
    QFont titleFont = font;
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    painter.save();
    painter.setFont(titleFont);
    painter.drawText(QRect(Margin, 8, sheet.width() - 2 * Margin, Title - 8), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("VyQtImagePlugin: each sample saved in every format and read back"));
    painter.restore();

    int y = Title + Margin;
    for (const SampleRow &row : rows) {
        painter.setPen(Qt::black);
        // One arg call with three strings fills the places in a single pass, so a percent sign and
        // digit in a file name is not taken for a place marker.
        painter.drawText(QRect(Margin, y, sheet.width() - 2 * Margin, RowTitle - 4), Qt::AlignLeft | Qt::AlignBottom,
                         QStringLiteral("%1  (%2x%3)").arg(QFileInfo(row.sample).fileName(),
                                                           QString::number(row.original.width()),
                                                           QString::number(row.original.height())));
        const int top = y + RowTitle;
        drawCell(painter, Margin, top, row.original, QStringLiteral("original"), QStringLiteral("as read"),
                 row.original.isNull());
        int x = Margin + CellWidth;
        for (const RoundTrip &trip : row.trips) {
            drawCell(painter, x, top, trip.readBack, QString::fromLatin1(trip.format), tripNote(trip),
                     !trip.failure.isEmpty());
            x += CellWidth;
        }
        y += rowHeight;
    }
    return sheet;
}
