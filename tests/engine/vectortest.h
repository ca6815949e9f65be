#ifndef VECTORTEST_H
#define VECTORTEST_H

#include "enginebitmap.h"

#include <QtCore/qdir.h>
#include <QtCore/qfile.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qprocess.h>
#include <QtCore/qstandardpaths.h>
#include <QtCore/qtemporarydir.h>
#include <QtCore/qtemporaryfile.h>
#include <QtGui/qimage.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

// What the vector formats' tests share: the path route as the plug-in
// takes it, and a look at what the engine prints.

inline std::u16string nativePath(const QString &fileName)
{
    return QDir::toNativeSeparators(fileName).toStdU16String();
}

// The resolution the plug-in asks for before decoding a drawing of this
// probed size by its path.
inline int32_t limitedResolution(const EngineFileInfo &probed)
{
    if (probed.pixelWidth > probed.pixelHeight && probed.pixelWidth > 1024)
        return probed.dpiX * 1024 / probed.pixelWidth;
    if (probed.pixelHeight > 1024)
        return probed.dpiY * 1024 / probed.pixelHeight;
    return 0;
}

// Probes and decodes a file the way the plug-in's path route does, the
// vector limit included.
inline EngineStatus decodeDrawingFile(const QString &fileName, OwnedBitmap &bitmap,
                                      EngineFileInfo &probed, EngineFileInfo *decoded = nullptr)
{
    const std::u16string path = nativePath(fileName);
    SetVectorLoadResolution(0, 0);
    probed = emptyFileInfo();
    const EngineStatus status = ProbeFile(path.c_str(), &probed, sizeof probed, 0, nullptr);
    if (status != EngineSuccess)
        return status;
    const int32_t resolution = limitedResolution(probed);
    SetVectorLoadResolution(resolution, resolution);
    EngineFileInfo info = probed;
    const EngineStatus decodedStatus = bitmap.take(DecodeFile(path.c_str(), &bitmap.record, sizeof bitmap.record,
                                                              0, 1, 3, nullptr, nullptr, nullptr, &info));
    if (decoded)
        *decoded = info;
    return decodedStatus;
}

// The file's name, or an empty string when it cannot be written.
inline QString writeTemporary(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString fileName = dir.filePath(name);
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return fileName;
}

// Everything written to the standard error stream while body runs.
inline QByteArray standardErrorDuring(const std::function<void()> &body)
{
    QTemporaryFile capture;
    if (!capture.open())
        return QByteArrayLiteral("cannot capture");
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(capture.handle(), STDERR_FILENO);
    body();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    capture.seek(0);
    return capture.readAll();
}

// LibreOffice's headless conversion of a file to PNG, for checking that
// another program opens what we write; null when it is not installed or
// the conversion fails.
inline QImage convertedByLibreOffice(const QString &fileName, const QTemporaryDir &dir)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        return QImage();
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.setProgram(soffice);
    process.setArguments({ QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                           QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("png"),
                           QStringLiteral("--outdir"), dir.filePath(QStringLiteral("converted")), fileName });
    process.start();
    if (!process.waitForFinished(180000) || process.exitCode() != 0)
        return QImage();
    const QString stem = QFileInfo(fileName).completeBaseName();
    return QImage(dir.filePath(QStringLiteral("converted/") + stem + QStringLiteral(".png")));
}

#endif // VECTORTEST_H
