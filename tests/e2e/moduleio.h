// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef MODULEIO_H
#define MODULEIO_H

#include <QtCore/qbuffer.h>
#include <QtCore/qfile.h>
#include <QtCore/qpluginloader.h>
#include <QtGui/qimage.h>
#include <QtGui/qimageiohandler.h>

#include <memory>

// Reading and writing through the built module's own plug-in object, the
// way a program that loads it directly does.
namespace moduleio {

// The loader is static, so the module is loaded on the first call and later calls get the same
// object. The result is null if loading fails or the object is no QImageIOPlugin.
inline QImageIOPlugin *plugin()
{
    static QPluginLoader loader(QStringLiteral(VY_PLUGIN_PATH));
    return qobject_cast<QImageIOPlugin *>(loader.instance());
}

inline bool read(QIODevice *device, const QByteArray &format, QImage &image)
{
    // The handler goes away before this function returns, so the device only has to live as long
    // as the call.
    const std::unique_ptr<QImageIOHandler> handler(plugin()->create(device, format));
    return handler && handler->read(&image);
}

inline bool readPath(const QString &path, const QByteArray &format, QImage &image)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && read(&file, format, image);
}

inline bool readBytes(const QByteArray &bytes, const QByteArray &format, QImage &image)
{
    QBuffer buffer;
    buffer.setData(bytes);
    return buffer.open(QIODevice::ReadOnly) && read(&buffer, format, image);
}

inline bool writeBytes(const QImage &image, const QByteArray &format, QByteArray &bytes)
{
    // The buffer writes straight into bytes, so after a failed write bytes may hold part of a
    // file.
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return false;
    const std::unique_ptr<QImageIOHandler> handler(plugin()->create(&buffer, format));
    return handler && handler->write(image);
}

} // namespace moduleio

#endif // MODULEIO_H
