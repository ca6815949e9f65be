// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYDEMO_CONTACTSHEET_H
#define VYDEMO_CONTACTSHEET_H

#include "roundtrip.h"

#include <QtCore/qvector.h>

struct SampleRow
{
    QString sample;
    QImage original;
    QVector<RoundTrip> trips;
};

// One picture of every result: a row a sample, its original first, then
// what came back from each format, each over a checkerboard so that alpha
// shows.
QImage drawContactSheet(const QVector<SampleRow> &rows);

#endif // VYDEMO_CONTACTSHEET_H
