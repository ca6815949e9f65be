// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYBENCH_REPORT_H
#define VYBENCH_REPORT_H

#include <QtCore/qstring.h>
#include <QtCore/qvector.h>

// One line of the results: times in milliseconds (bytes in MiB for the
// memory group); ratio is ours by path against the reference, which the
// target bounds. Values below 0 were not measured.
struct ResultRow
{
    QString group;
    QString label;
    QString reference;
    double ours = -1;
    double oursStream = -1;
    double engine = -1;
    double peer = -1;
    double ratio = -1;
    double streamRatio = -1;
    double target = -1;

    bool met() const { return target < 0 || (ratio >= 0 && ratio <= target); }
};

QString formatTable(const QVector<ResultRow> &rows);
bool writeCsv(const QVector<ResultRow> &rows, const QString &path);
bool drawChart(const QVector<ResultRow> &rows, const QString &title, const QString &path);

#endif // VYBENCH_REPORT_H
