// SPDX-License-Identifier: LGPL-2.1-or-later
#include "commandline.h"
#include "formatnames.h"
#include "contactsheet.h"
#include "imageplugin.h"
#include "transparency.h"

#include <QtCore/qdir.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qthreadpool.h>
#include <QtGui/qguiapplication.h>
#include <QtGui/qimagewriter.h>

#include <cstdio>

namespace {

// Runs each readable sample through every format the plug-in can save, then reports the results as
// a text table and a contact sheet. main checks the arguments, loads the plug-in and probes the
// formats before it reads the samples. The round trips then run on a thread pool, each filling its
// own slot in rows, and the table and sheet are made only once the pool is done. The exit status
// is 2 for a bad command line or a plug-in that does not load, 1 when a sample, a trip or an
// output fails, and 0 otherwise.
const char usage[] = "usage: vydemo [--plugin PATH] --out DIR --sheet FILE SAMPLE...\n";

void print(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    // Flushing each time keeps messages on stdout and stderr in order when both go to the same
    // place.
    std::fflush(stream);
}

// A format the handler cannot save even a small plain image in is not
// offered at all; it is listed as skipped rather than failed.
bool handlerSaves(const ImagePlugin &plugin, const QByteArray &format)
{
    QImage probe(8, 8, QImage::Format_RGB32);
    probe.fill(qRgb(30, 90, 160));
    QByteArray bytes;
    // Only the success of the call counts; the encoded bytes are dropped.
    return plugin.encode(probe, format, &bytes);
}

QString sizeText(const QImage &image)
{
    return QStringLiteral("%1x%2").arg(image.width()).arg(image.height());
}

QString tableRow(const QString &sample, const QString &format, const QString &bytes, const QString &readBack,
                 const QString &size, const QString &difference, const QString &alpha)
{
    // The widths put the last column 73 characters in. leftJustified and rightJustified pad but do
    // not cut, so a sample name over 26 characters pushes the rest of its row to the right.
    return sample.leftJustified(26) + QLatin1Char(' ') + format.leftJustified(6) + bytes.rightJustified(9)
        + QLatin1String("  ") + readBack.leftJustified(10) + size.leftJustified(9) + difference.rightJustified(8)
        + QLatin1String("  ") + alpha + QLatin1Char('\n');
}

QString alphaText(const QImage &original, const QImage &readBack)
{
    if (!hasTransparency(original))
        return QStringLiteral("-");
    // "kept" says only that the image read back has transparency too; the amounts are not compared
    // here.
    return hasTransparency(readBack) ? QStringLiteral("kept") : QStringLiteral("dropped");
}

QString tripRow(const RoundTrip &trip, const QImage &original)
{
    const QString sample = QFileInfo(trip.sample).fileName();
    const QString format = QString::fromLatin1(trip.format);
    // A failed trip may still have a byte count, which is shown unless it is 0. The reason follows
    // on an indented line of its own.
    if (!trip.failure.isEmpty())
        return tableRow(sample, format, trip.bytes ? QString::number(trip.bytes) : QStringLiteral("-"),
                        QStringLiteral("FAILED"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"))
            + QStringLiteral("    %1\n").arg(trip.failure);
    return tableRow(sample, format, QString::number(trip.bytes), QStringLiteral("ok"), sizeText(trip.readBack),
                    trip.maxDifference < 0 ? QStringLiteral("resized") : QString::number(trip.maxDifference),
                    alphaText(original, trip.readBack));
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform while QGuiApplication is constructed, so this must come first. The
    // offscreen platform needs no display, and a value already set by the user is left alone.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    CommandSpec command = withCommonOptions({QStringLiteral("demo"), QString(), QString(),
                                          {{QStringLiteral("out"), QChar(), QStringLiteral("DIR"), QString()},
                                           {QStringLiteral("sheet"), QChar(), QStringLiteral("FILE"), QString()}}});
    ParsedArguments parsed;
    QString error;
    if (!parseArguments(command, QCoreApplication::arguments().mid(1), &parsed, &error)) {
        print(stderr, QStringLiteral("vydemo: %1\n").arg(error) + QLatin1String(usage));
        return 2;
    }
    // Tested before the required options, so that help on its own succeeds with status 0.
    if (parsed.isSet(QStringLiteral("help"))) {
        print(stdout, QLatin1String(usage));
        return 0;
    }
    if (!parsed.isSet(QStringLiteral("out")) || !parsed.isSet(QStringLiteral("sheet")) || parsed.positional.isEmpty()) {
        print(stderr, QStringLiteral("vydemo: expected --out DIR, --sheet FILE and at least one SAMPLE\n")
                          + QLatin1String(usage));
        return 2;
    }
    ImagePlugin plugin;
    if (!plugin.load(parsed.isSet(QStringLiteral("plugin")) ? parsed.value(QStringLiteral("plugin"))
                                                            : ImagePlugin::defaultModulePath(), &error)) {
        print(stderr, QStringLiteral("vydemo: %1\n").arg(error));
        return 2;
    }
    const QString outputFolder = parsed.value(QStringLiteral("out"));
    // mkpath also succeeds when the folder already exists, so a second run can use the same one.
    if (!QDir().mkpath(outputFolder)) {
        print(stderr, QStringLiteral("vydemo: cannot make the folder %1\n").arg(outputFolder));
        return 1;
    }

    QVector<QByteArray> formats;
    QStringList skipped;
    // The order found here becomes the order of the trips in every row, and so of the table lines
    // and the sheet columns.
    for (const char *name : vyFormatNames) {
        if (handlerSaves(plugin, name))
            formats.append(name);
        else
            skipped.append(QLatin1String(name));
    }

    bool failed = false;
    QVector<SampleRow> rows;
    for (const QString &sample : qAsConst(parsed.positional)) {
        SampleRow row;
        row.sample = sample;
        // An unreadable sample is reported and left out of rows, while the others go on; the flag
        // makes the final status 1.
        if (!plugin.readFile(sample, &row.original, &error)) {
            print(stderr, QStringLiteral("vydemo: %1\n").arg(error));
            failed = true;
            continue;
        }
        // Every slot must exist before the tasks start, since they assign by index and the vector
        // must not be resized while they run.
        row.trips.resize(formats.size());
        rows.append(row);
    }

    QThreadPool pool;
    for (SampleRow &row : rows) {
        for (int i = 0; i < formats.size(); ++i) {
            // Capturing row by reference binds to the element inside rows, not to the loop
            // variable, so it outlives the iteration; i changes, so it is copied. Neither rows nor
            // formats may be altered until the pool is done. Tasks share one plugin and may call
            // into it at the same time.
            pool.start([&plugin, &row, &formats, &outputFolder, i] {
                row.trips[i] = runRoundTrip(plugin, row.sample, row.original, formats.at(i), outputFolder);
            });
        }
    }
    // The tasks write into rows without a lock, so nothing may read the trips before this returns.
    pool.waitForDone();

    QString table = tableRow(QStringLiteral("sample"), QStringLiteral("format"), QStringLiteral("bytes"),
                             QStringLiteral("read back"), QStringLiteral("size"), QStringLiteral("max diff"),
                             QStringLiteral("alpha"));
    int trips = 0;
    int readBack = 0;
    for (const SampleRow &row : qAsConst(rows)) {
        table += tableRow(QFileInfo(row.sample).fileName(), QStringLiteral("-"),
                          QString::number(QFileInfo(row.sample).size()), QStringLiteral("original"),
                          sizeText(row.original), QStringLiteral("-"),
                          hasTransparency(row.original) ? QStringLiteral("yes") : QStringLiteral("-"));
        for (const RoundTrip &trip : row.trips) {
            table += tripRow(trip, row.original);
            ++trips;
            // A trip that came back in another size has no failure text and still counts as read
            // back.
            if (trip.failure.isEmpty())
                ++readBack;
        }
    }
    print(stdout, table);
    // No newline at the end, because the list of skipped formats may continue this line; the text
    // printed after it starts with one.
    print(stdout, QStringLiteral("\n%1 of %2 round trips read back").arg(readBack).arg(trips));
    if (!skipped.isEmpty())
        print(stdout, QStringLiteral("; not saved by the plug-in, skipped: %1").arg(skipped.join(QLatin1Char(' '))));
    print(stdout, QStringLiteral("\nmax diff: the largest difference of a colour channel (0-255) from the original, "
                                 "both laid over white;\nalpha: whether transparency in the original came back\n"));
    // Skipped formats have no trips, so they do not affect the status.
    failed = failed || readBack != trips;

    const QString sheetPath = parsed.value(QStringLiteral("sheet"));
    // The result is not checked, since a missing folder makes the write below fail with its own
    // message.
    QDir().mkpath(QFileInfo(sheetPath).absolutePath());
    // Naming the format makes the sheet a PNG whatever suffix the path has.
    QImageWriter writer(sheetPath, "png");
    // The sheet is drawn even after failures, as it shows them too.
    if (!writer.write(drawContactSheet(rows))) {
        print(stderr, QStringLiteral("vydemo: cannot write the contact sheet %1: %2\n").arg(sheetPath,
                                                                                           writer.errorString()));
        return 1;
    }
    print(stdout, QStringLiteral("contact sheet: %1\n").arg(QFileInfo(sheetPath).absoluteFilePath()));
    return failed ? 1 : 0;
}
