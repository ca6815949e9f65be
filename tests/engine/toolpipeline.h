// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef TOOLPIPELINE_H
#define TOOLPIPELINE_H

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

// Other programs run on bytes in memory: a file made by a command-line tool
// (ImageMagick, Netpbm, qoiconv, png2ff...) or its decoding of ours.
namespace toolpipeline {

inline bool have(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// Runs each command in turn, the bytes going to the first one's standard
// input and each one's output to the next; empty when a program is missing
// or fails.
inline QByteArray run(const QList<QStringList> &commands, const QByteArray &input)
{
    QByteArray bytes = input;
    for (const QStringList &command : commands) {
        if (command.isEmpty() || !have(command.first()))
            return QByteArray();
        QProcess process;
        process.start(command.first(), command.mid(1));
        if (!process.waitForStarted(30000))
            return QByteArray();
        process.write(bytes);
        process.closeWriteChannel();
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0)
            return QByteArray();
        bytes = process.readAllStandardOutput();
    }
    return bytes;
}

// For programs that want file names: "%in" in an argument is a file holding
// the bytes, "%out" one whose content after the run is the result.
inline QByteArray runOnFiles(const QString &program, QStringList args, const QByteArray &input,
                             const QString &inSuffix = QString(), const QString &outSuffix = QString())
{
    if (!have(program))
        return QByteArray();
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in") + inSuffix);
    const QString out = dir.filePath(QStringLiteral("out") + outSuffix);
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size())
        return QByteArray();
    file.close();
    for (QString &arg : args) {
        arg.replace(QLatin1String("%in"), in);
        arg.replace(QLatin1String("%out"), out);
    }
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QByteArray();
    QFile result(out);
    return result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray();
}

// Netpbm's decoding of any PNM or PAM, brought to maxval 255.
inline QImage byNetpbm(const QByteArray &bytes)
{
    const QByteArray png = run({{QStringLiteral("pamdepth"), QStringLiteral("255")},
                                {QStringLiteral("pamtopng")}},
                               bytes);
    return QImage::fromData(png, "png");
}

} // namespace toolpipeline

#endif // TOOLPIPELINE_H
