// SPDX-License-Identifier: LGPL-2.1-or-later
#include "qvyimagingplugin.h"

#include "formatcatalogue.h"
#include "qvyimaginghandler.h"

QVyImagingPlugin::QVyImagingPlugin()
    : QImageIOPlugin(nullptr)
    , m_formats(buildFormatCatalogue())
{
}

QVyImagingPlugin::~QVyImagingPlugin() = default;

// Returns a new handler that the caller owns. The device is neither opened nor examined here, so a
// wrong one shows only when the handler is used.
QImageIOHandler *QVyImagingPlugin::create(QIODevice *device, const QByteArray &format) const
{
    QImageIOHandler *handler = new QVyImagingHandler;
    handler->setDevice(device);
    handler->setFormat(format);
    return handler;
}
