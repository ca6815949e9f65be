// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FORMATTEST_H
#define FORMATTEST_H

#include "dispatch.h"
#include "rasterimage.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QtTest>

#include <vector>

// What the formats' tests share: one format's coder called as the engine
// calls it, sample files, and Qt's own writer for comparison.

// Fields of a file made in a test, written at a byte offset.
inline void putLe16(QByteArray &bytes, int at, uint32_t value)
{
    bytes[at] = char(value);
    bytes[at + 1] = char(value >> 8);
}

inline void putLe32(QByteArray &bytes, int at, uint32_t value)
{
    putLe16(bytes, at, value & 0xFFFF);
    putLe16(bytes, at + 2, value >> 16);
}

inline void putBe16(QByteArray &bytes, int at, uint32_t value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value);
}

inline void putBe32(QByteArray &bytes, int at, uint32_t value)
{
    putBe16(bytes, at, value >> 16);
    putBe16(bytes, at + 2, value & 0xFFFF);
}

// The table's row for a format's code.
inline const vyengine::Format &formatFor(int32_t code)
{
    return *vyengine::formatForCode(code);
}

// Empty when the encoder fails.
inline QByteArray encodeAs(int32_t code, const vyengine::Raster &raster, vyengine::Status *status = nullptr)
{
    std::vector<uint8_t> out;
    const vyengine::Status encoded = vyengine::encodeWith(formatFor(code), code, raster, out);
    if (status)
        *status = encoded;
    return encoded == vyengine::Success ? bytesOf(out) : QByteArray();
}

// A vectorDpi of 0 leaves a drawing at its own resolution.
inline vyengine::Status decodeAs(int32_t code, const QByteArray &bytes, vyengine::DecodeResult &result,
                                 int32_t vectorDpi = 0)
{
    vyengine::DecodeRequest request;
    request.vectorDpiX = vectorDpi;
    request.vectorDpiY = vectorDpi;
    return vyengine::decodeWith(formatFor(code), inputOf(bytes), request, result);
}

// A decode that gives rows on demand, as the engine's own callers ask for.
inline vyengine::Status decodeRowsAs(int32_t code, const QByteArray &bytes, vyengine::DecodeResult &result)
{
    vyengine::DecodeRequest request;
    request.rowsOnDemand = true;
    return vyengine::decodeWith(formatFor(code), inputOf(bytes), request, result);
}

inline vyengine::Status probeAs(int32_t code, const QByteArray &bytes, vyengine::ProbeResult &result)
{
    return vyengine::probeWith(formatFor(code), inputOf(bytes), result);
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray writtenByQt(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    return writer.write(image) ? bytes : QByteArray();
}

// A row "path" for each matching file below root, named by its path there,
// or one row "no corpus" with an empty path when root is not there.
inline void addCorpusRows(const QString &root, const QStringList &nameFilters)
{
    QTest::addColumn<QString>("path");
    if (!QFileInfo(root).isDir()) {
        QTest::newRow("no corpus") << QString();
        return;
    }
    QDirIterator files(root, nameFilters, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QTest::newRow(qPrintable(QDir(root).relativeFilePath(path))) << path;
    }
}

#endif // FORMATTEST_H
