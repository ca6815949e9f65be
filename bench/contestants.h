// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYBENCH_CONTESTANTS_H
#define VYBENCH_CONTESTANTS_H

#include <QtCore/qbytearray.h>
#include <QtCore/qstring.h>
#include <QtGui/qimage.h>

class QImageIOPlugin;

// An image plug-in loaded from its file, ours or one of Qt's.
QImageIOPlugin *loadPlugin(const QString &file, QString *error);
QString qtPluginFile(const QString &name);
QString ourModuleFile();

// The handler of plugin for the file, as QImageReader would drive it.
bool readWithPlugin(QImageIOPlugin *plugin, const QString &path, const QByteArray &format, QImage *image);
// The same handler on a device that is not a file.
bool readStreamWithPlugin(QImageIOPlugin *plugin, const QByteArray &bytes, const QByteArray &format,
                          QImage *image);
// QImageReader with the handler Qt picks for the name (its built-in ones).
bool readWithReader(const QString &path, const QByteArray &format, QImage *image);
// The engine alone: decode and copy every row out, no QImage.
bool readWithEngine(const QString &path, int *bitsPerPixel = nullptr);
bool readWithOpenJpeg(const QString &path, int threads);

bool writeWithPlugin(QImageIOPlugin *plugin, const QImage &image, const QString &path,
                     const QByteArray &format);
bool writeWithWriter(const QImage &image, const QString &path, const QByteArray &format,
                     int quality, int compression);
// The same into a fresh QBuffer, as a program keeping the file in memory.
bool writeStreamWithPlugin(QImageIOPlugin *plugin, const QImage &image, const QByteArray &format);
bool writeStreamWithWriter(const QImage &image, const QByteArray &format, int quality, int compression);

// Milliseconds the handler's row conversion takes over a bitmap of that
// size and depth whose rows are already in memory.
double rowConversionMs(int width, int height, int bitsPerPixel);

#endif // VYBENCH_CONTESTANTS_H
