// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef REFERENCETOOLS_H
#define REFERENCETOOLS_H

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

#include <cstdio>
#include <functional>

// The families' own command-line decoders and what a call prints.
namespace referencetools {

inline bool have(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// Runs program with args, "%in" standing for a file holding the bytes and
// "%out" for the file it writes; the image is what Qt reads from that file.
// Null when the program is missing or fails.
inline QImage decoded(const QString &program, QStringList args, const QByteArray &bytes,
                      const QString &inputName, const QString &outputName)
{
    if (!have(program))
        return QImage();
    QTemporaryDir dir;
    const QString input = dir.filePath(inputName);
    const QString output = dir.filePath(outputName);
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QImage();
    file.close();
    for (QString &arg : args) {
        arg.replace(QLatin1String("%in"), input);
        arg.replace(QLatin1String("%out"), output);
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStandardPaths::findExecutable(program), args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QImage();
    return QImage(output);
}

// What the call wrote to standard error, through the file descriptor, so
// that libraries printing with fprintf are caught too.
inline QByteArray standardErrorOf(const std::function<void()> &call)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("stderr")));
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    FILE *capture = std::fopen(path.constData(), "w");
    if (saved < 0 || !capture)
        return QByteArray("could not capture standard error");
    dup2(fileno(capture), STDERR_FILENO);
    call();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(capture);
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Mean of the absolute differences of the colour channels, alpha
// weighted, for lossy coders whose worst pixel says little.
inline double meanDifference(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size() || actual.isNull())
        return 1000;
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *p = a.constScanLine(y);
        const uchar *q = b.constScanLine(y);
        for (int x = 0; x < a.width() * 4; ++x)
            sum += qAbs(int(p[x]) - int(q[x]));
    }
    return sum / (double(a.width()) * a.height() * 4);
}

} // namespace referencetools

#endif // REFERENCETOOLS_H
