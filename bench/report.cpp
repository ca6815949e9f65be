// SPDX-License-Identifier: LGPL-2.1-or-later
#include "report.h"

#include <QtCore/qfile.h>
#include <QtCore/qtextstream.h>
#include <QtGui/qfont.h>
#include <QtGui/qimage.h>
#include <QtGui/qpainter.h>

#include <algorithm>

namespace {

// Turns result rows into an aligned text table, a CSV file and a PNG bar chart. The table and the
// CSV both take their cells from one function, whose order has to match the headers, while the
// chart reads the rows directly. A negative number means not measured: it becomes a dash in the
// text forms, and a negative ratio keeps the row out of the chart.
QString number(double value, int precision = -1)
{
    if (value < 0)
        return QStringLiteral("-");
    // Small values keep more digits: 9.5 gives 9.500, while 12.34 gives 12.3.
    if (precision < 0)
        precision = value < 10 ? 3 : 1;
    return QString::number(value, 'f', precision);
}

QString verdict(const ResultRow &row)
{
    // met() also returns true for a row without a target, so this test has to come first or such
    // rows would read as met. A row with a target but no measured ratio counts as MISSED.
    if (row.target < 0)
        return QString();
    return row.met() ? QStringLiteral("met") : QStringLiteral("MISSED");
}

// Gives eleven cells in the order of headers. formatTable sizes its widths from headers, so a cell
// added here needs a header too, or the index runs past the end.
QStringList cells(const ResultRow &row)
{
    return {row.group, row.label, row.reference, number(row.ours), number(row.oursStream),
            number(row.engine), number(row.peer), number(row.ratio, 2), number(row.streamRatio, 2),
            row.target < 0 ? QStringLiteral("-") : QStringLiteral("<= ") + number(row.target, 2),
            verdict(row)};
}

// The last entry stands over the verdict column; writeCsv leaves it out and writes its own name
// for that column.
const QStringList headers = {
    QStringLiteral("group"), QStringLiteral("file"), QStringLiteral("reference"),
    QStringLiteral("ours (path)"), QStringLiteral("ours (stream)"), QStringLiteral("engine alone"),
    QStringLiteral("reference value"), QStringLiteral("ratio"), QStringLiteral("stream ratio"),
    QStringLiteral("target"), QStringLiteral("")};

// Quotes a field only if it holds a comma or a quote, and doubles the inner quotes: a"b becomes
// "a""b". The field is taken by value because replace() changes it in place.
QString csvField(QString field)
{
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')))
        return field;
    return QLatin1Char('"') + field.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
}

QString csvLine(const QStringList &fields)
{
    QStringList quoted;
    for (const QString &field : fields)
        quoted.append(csvField(field));
    return quoted.join(QLatin1Char(','));
}

} // namespace

QString formatTable(const QVector<ResultRow> &rows)
{
    // The headers go in as the first line, so they count towards the column widths like any row.
    QVector<QStringList> table{headers};
    for (const ResultRow &row : rows)
        table.append(cells(row));
    QVector<int> widths(headers.size(), 0);
    for (const QStringList &line : table) {
        for (int i = 0; i < line.size(); ++i)
            widths[i] = std::max(widths[i], int(line[i].size()));
    }
    QString text;
    for (const QStringList &line : table) {
        // The first three columns are text and align left; the others align right so that digits
        // line up.
        for (int i = 0; i < line.size(); ++i)
            text += (i < 3 ? line[i].leftJustified(widths[i]) : line[i].rightJustified(widths[i])) + QStringLiteral("  ");
        text = text.trimmed() + QLatin1Char('\n');
    }
    return text;
}

bool writeCsv(const QVector<ResultRow> &rows, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << csvLine(headers.mid(0, headers.size() - 1)) << ",verdict\n";
    for (const ResultRow &row : rows)
        out << csvLine(cells(row)) << '\n';
    return out.status() == QTextStream::Ok;
}

bool drawChart(const QVector<ResultRow> &rows, const QString &title, const QString &path)
{
    constexpr int LabelWidth = 330;
    constexpr int BarArea = 560;
    constexpr int RowHeight = 22;
    constexpr int Top = 56;
    constexpr double Scale = 2.0;
    // Rows are filtered before groups are counted, so a group with no measured ratio gets no
    // heading.
    QVector<ResultRow> shown;
    for (const ResultRow &row : rows) {
        if (row.ratio >= 0)
            shown.append(row);
    }
    int groups = 0;
    // Counts the places where the group changes, by the same test the drawing loop uses for
    // headings. Rows of one group must be adjacent, or its heading appears again.
    for (int i = 0; i < shown.size(); ++i)
        groups += i == 0 || shown[i].group != shown[i - 1].group;
    // Each heading takes a full row. Three rows in two groups need 56 + 5 * 22 + 40 = 206 pixels.
    const int height = Top + (shown.size() + groups) * RowHeight + 40;
    QImage chart(LabelWidth + BarArea + 90, height, QImage::Format_RGB32);
    chart.fill(Qt::white);
    QPainter painter(&chart);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("DejaVu Sans"), 9);
    painter.setFont(font);
    QFont bold = font;
    bold.setBold(true);

    // Maps a ratio to a pixel column and caps it at Scale: 1.0 lands at 330 + 280 = 610, and 3.0
    // stops at 890 like 2.0. There is no lower cap, so callers pass only values of 0 or more.
    const auto xOf = [&](double ratio) { return LabelWidth + int(std::min(ratio, Scale) / Scale * BarArea); };
    painter.setFont(bold);
    painter.drawText(QRect(10, 8, chart.width() - 20, 20), Qt::AlignLeft, title);
    painter.setFont(font);
    painter.drawText(QRect(10, 28, chart.width() - 20, 20), Qt::AlignLeft,
                     QStringLiteral("ours (path) / reference; lower is better; black tick: target; bars stop at %1x").arg(Scale));
    // Steps of 0.5 are exact in binary, so the comparison with 1.0, which draws the line of parity
    // darker, holds.
    for (double mark = 0; mark <= Scale; mark += 0.5) {
        painter.setPen(QColor(mark == 1.0 ? 120 : 215, mark == 1.0 ? 120 : 215, mark == 1.0 ? 120 : 215));
        painter.drawLine(xOf(mark), Top, xOf(mark), height - 30);
        painter.setPen(Qt::black);
        painter.drawText(QRect(xOf(mark) - 20, height - 28, 40, 16), Qt::AlignCenter, QString::number(mark, 'f', 1));
    }
    int y = Top;
    for (int i = 0; i < shown.size(); ++i) {
        const ResultRow &row = shown[i];
        if (i == 0 || row.group != shown[i - 1].group) {
            painter.setFont(bold);
            painter.setPen(Qt::black);
            painter.drawText(QRect(10, y, LabelWidth, RowHeight), Qt::AlignVCenter | Qt::AlignLeft, row.group);
            painter.setFont(font);
            y += RowHeight;
        }
        painter.setPen(Qt::black);
        painter.drawText(QRect(20, y, LabelWidth - 30, RowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                         row.label + QStringLiteral(" vs ") + row.reference);
        // Blue marks a row without a target, green a target met and red one missed.
        const QColor fill = row.target < 0 ? QColor(120, 140, 190) : row.met() ? QColor(80, 170, 90) : QColor(210, 80, 70);
        painter.fillRect(QRect(LabelWidth, y + 4, xOf(row.ratio) - LabelWidth, RowHeight - 8), fill);
        // The true ratio is printed even where the bar was capped. The 90 pixels to the right of
        // the bar area leave room for this text.
        painter.drawText(QRect(xOf(row.ratio) + 4, y, 80, RowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                         QString::number(row.ratio, 'f', 2));
        if (row.target >= 0) {
            painter.setPen(QPen(Qt::black, 2));
            painter.drawLine(xOf(row.target), y + 1, xOf(row.target), y + RowHeight - 1);
        }
        y += RowHeight;
    }
    // Painting has to end before the image is saved.
    painter.end();
    return chart.save(path, "PNG");
}
