// SPDX-License-Identifier: LGPL-2.1-or-later
#include "command.h"
#include "formatsniff.h"
#include "transparency.h"

#include <QtCore/qjsonarray.h>
#include <QtCore/qjsondocument.h>
#include <QtCore/qjsonobject.h>

namespace {

// Decodes files through the plug-in and reports each as a line of text or a JSON object. describe
// turns a path and its image into an object; runInfo either has line format that object and prints
// it at once, or collects the objects into an array printed at the end, so both forms show the
// same values. A file that cannot be read does not stop the rest.
int dotsPerInch(int dotsPerMeter)
{
    // An inch is 0.0254 metres: 2835 dots per metre give 72.009, rounded to 72. Zero stays zero.
    return qRound(dotsPerMeter * 0.0254);
}

// Size, depth and resolution come from the decoded image, but the format is found by opening the
// path again.
QJsonObject describe(const QString &path, const QImage &image)
{
    return {
        {QStringLiteral("file"), path},
        {QStringLiteral("format"), displayFormat(path)},
        {QStringLiteral("width"), image.width()},
        {QStringLiteral("height"), image.height()},
        {QStringLiteral("depth"), image.depth()},
        {QStringLiteral("dpiX"), dotsPerInch(image.dotsPerMeterX())},
        {QStringLiteral("dpiY"), dotsPerInch(image.dotsPerMeterY())},
        {QStringLiteral("alpha"), hasTransparency(image)},
    };
}

// Depends on the keys describe writes; a missing number would read as 0. Error objects do not come
// here.
QString line(const QJsonObject &info)
{
    const auto number = [&info](const char *key) { return QString::number(info.value(QLatin1String(key)).toInt()); };
    // One axis with a value is enough, so a file may show as 72x0 dpi.
    const bool hasResolution = info.value(QLatin1String("dpiX")).toInt() || info.value(QLatin1String("dpiY")).toInt();
    const QString resolution = hasResolution ? QStringLiteral("%1x%2 dpi").arg(number("dpiX"), number("dpiY"))
                                             : QStringLiteral("no resolution");
    // Passing the strings in one arg call replaces all the markers at once, so a file name
    // containing %2 is printed as it is.
    return QStringLiteral("%1: %2, %3x%4, %5-bit, %6, %7\n")
        .arg(info.value(QLatin1String("file")).toString(), info.value(QLatin1String("format")).toString(),
             number("width"), number("height"), number("depth"), resolution,
             info.value(QLatin1String("alpha")).toBool() ? QStringLiteral("alpha") : QStringLiteral("no alpha"));
}

} // namespace

int runInfo(const QStringList &args)
{
    CommandSpec command{
        QStringLiteral("info"), QStringLiteral("FILE..."),
        QStringLiteral("Reads each file through the plug-in and prints one line a file: its format\n"
                       "(told by its first bytes, else its suffix), size, the depth it decodes to,\n"
                       "resolution and whether it has alpha (some pixel not fully opaque)."),
        {{QStringLiteral("json"), QChar(), QString(),
          QStringLiteral("print a JSON array instead, one object a file (\"error\" for a file that failed)")}}};
    command = withCommonOptions(command);
    ParsedArguments parsed;
    ImagePlugin plugin;
    int exitCode = ExitSuccess;
    if (!startCommand(command, args, &parsed, &plugin, &exitCode))
        return exitCode;
    if (parsed.positional.isEmpty())
        return usageError(command, QStringLiteral("expected at least one FILE"));

    const bool json = parsed.isSet(QStringLiteral("json"));
    QJsonArray all;
    for (const QString &path : qAsConst(parsed.positional)) {
        QImage image;
        QString error;
        if (!plugin.readFile(path, &image, &error)) {
            printError(error);
            // The error goes to stderr in both modes; the object is added in both too, but the
            // array is printed only with --json.
            all.append(QJsonObject{{QStringLiteral("file"), path}, {QStringLiteral("error"), error}});
            // Later successes do not reset this, so one failed file decides the exit code.
            exitCode = ExitFileFailed;
            continue;
        }
        const QJsonObject info = describe(path, image);
        if (json)
            all.append(info);
        else
            printOut(line(info));
    }
    // The array keeps the order of the arguments and is printed even when every file failed.
    if (json)
        printOut(QString::fromUtf8(QJsonDocument(all).toJson()));
    return exitCode;
}
