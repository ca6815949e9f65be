// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VECTORTEST_H
#define VECTORTEST_H

#include "enginebitmap.h"
#include "rasterimage.h"

#include <QtCore/qdir.h>
#include <QtCore/qfile.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qprocess.h>
#include <QtCore/qregularexpression.h>
#include <QtCore/qstandardpaths.h>
#include <QtCore/qtemporarydir.h>
#include <QtCore/qtemporaryfile.h>
#include <QtCore/qendian.h>
#include <QtCore/qurl.h>
#include <QtGui/qimage.h>
#include <QtTest/qtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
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

enum class Limit { VectorCodes, EveryFormat };

// Probes and decodes a file the way the plug-in's path route does: the
// limit for the codes it treats as vector formats (WMF and EMF), or for
// every format to see how the engine answers it.
inline EngineStatus decodeDrawingFile(const QString &fileName, OwnedBitmap &bitmap, EngineFileInfo &probed,
                                      EngineFileInfo *decoded = nullptr, Limit limit = Limit::VectorCodes)
{
    const std::u16string path = nativePath(fileName);
    SetVectorLoadResolution(0, 0);
    probed = emptyFileInfo();
    const EngineStatus status = ProbeFile(path.c_str(), &probed, sizeof probed, 0, nullptr);
    if (status != EngineSuccess)
        return status;
    if (limit == Limit::EveryFormat || probed.formatCode == WmfFormatCode || probed.formatCode == EmfFormatCode) {
        const int32_t resolution = limitedResolution(probed);
        SetVectorLoadResolution(resolution, resolution);
    }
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

// A decode from memory, with what it printed.
struct WatchedDecode
{
    EngineStatus status = EngineSuccess;
    bool filled = false;
    QByteArray printed;
};

inline WatchedDecode decodeWatchingStandardError(const QByteArray &bytes)
{
    WatchedDecode decode;
    OwnedBitmap bitmap;
    decode.printed = standardErrorDuring([&] { decode.status = decodeBytes(bytes, bitmap); });
    decode.filled = bitmap.filled;
    return decode;
}

// An "image" row for each depth an embedded picture is written from; the
// translucent one is the caller's, as each format keeps alpha its own way.
inline void addWrittenImageRows(const QImage &translucent)
{
    QTest::addColumn<QImage>("image");

    QImage mono = patternImage(29, 13, QImage::Format_Mono);
    mono.setColorTable({ qRgb(10, 20, 200), qRgb(250, 240, 5) });
    QTest::newRow("RGB32") << patternImage(37, 21, QImage::Format_RGB32);
    QTest::newRow("ARGB32") << translucent;
    QTest::newRow("Indexed8") << patternImage(20, 11, QImage::Format_Indexed8);
    QTest::newRow("Grayscale8") << patternImage(19, 7, QImage::Format_Grayscale8);
    QTest::newRow("Mono") << mono;
}

// The drawing the metafile tests make: red on the left, blue on the right.
inline void compareHalves(const QImage &image)
{
    const QRgb left = image.pixel(image.width() / 4, image.height() / 2);
    const QRgb right = image.pixel(image.width() * 3 / 4, image.height() / 2);
    QCOMPARE(left, qRgb(255, 0, 0));
    QCOMPARE(right, qRgb(0, 0, 255));
}

inline bool isUniform(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != image.pixel(0, 0))
                return false;
        }
    }
    return true;
}

// The first picture of the PDF that LibreOffice makes of a document, as
// Flate-compressed RGB, for checking that another program reads what we
// write; null when LibreOffice is not installed or the picture is not
// there. Writer is enough: a document that refers to a picture brings it in.
inline QImage pictureInLibreOfficePdf(const QString &fileName, const QTemporaryDir &dir,
                                      const QString &inputFilter = QString())
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        return QImage();
    QStringList arguments = { QStringLiteral("-env:UserInstallation=")
                                  + QUrl::fromLocalFile(dir.filePath(QStringLiteral("profile"))).toString(),
                              QStringLiteral("--headless") };
    if (!inputFilter.isEmpty())
        arguments << QStringLiteral("--infilter=") + inputFilter;
    arguments << QStringLiteral("--convert-to") << QStringLiteral("pdf") << QStringLiteral("--outdir")
              << dir.filePath(QStringLiteral("converted")) << fileName;
    QProcess process;
    process.start(soffice, arguments);
    if (!process.waitForFinished(180000) || process.exitCode() != 0)
        return QImage();
    QFile pdf(dir.filePath(QStringLiteral("converted/") + QFileInfo(fileName).completeBaseName()
                           + QStringLiteral(".pdf")));
    if (!pdf.open(QIODevice::ReadOnly))
        return QImage();
    const QByteArray bytes = pdf.readAll();
    const int dictionary = bytes.indexOf("/Subtype/Image");
    const int streamStart = bytes.indexOf("stream\n", dictionary);
    const int streamEnd = bytes.indexOf("endstream", streamStart);
    if (dictionary < 0 || streamStart < 0 || streamEnd < 0)
        return QImage();
    const QByteArray entries = bytes.mid(dictionary, streamStart - dictionary);
    const QRegularExpression width(QStringLiteral("/Width (\\d+)"));
    const QRegularExpression height(QStringLiteral("/Height (\\d+)"));
    const int w = width.match(QString::fromLatin1(entries)).captured(1).toInt();
    const int h = height.match(QString::fromLatin1(entries)).captured(1).toInt();
    if (w <= 0 || h <= 0 || !entries.contains("/FlateDecode") || !entries.contains("/DeviceRGB"))
        return QImage();
    QByteArray compressed(4, '\0');
    qToBigEndian(quint32(w * h * 3), compressed.data());
    compressed += bytes.mid(streamStart + 7, streamEnd - streamStart - 7);
    const QByteArray pixels = qUncompress(compressed);
    if (pixels.size() < w * h * 3)
        return QImage();
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(y), pixels.constData() + y * w * 3, size_t(w) * 3);
    return image;
}

#endif // VECTORTEST_H
