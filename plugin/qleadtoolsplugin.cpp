/*
 * Builds the list of format names once, when the plug-in object is constructed, and gives each
 * create() call a new handler with device and format set.
 */
#include "qleadtoolsplugin.h"

#include "formatcatalogue.h"
#include "qleadtoolshandler.h"

QLeadtoolsPlugin::QLeadtoolsPlugin()
    : QImageIOPlugin(nullptr)
    , m_formats(buildFormatCatalogue())
{
}

QLeadtoolsPlugin::~QLeadtoolsPlugin() = default;

QImageIOHandler *QLeadtoolsPlugin::create(QIODevice *device, const QByteArray &format) const
{
    QImageIOHandler *handler = new QLeadtoolsHandler;
    handler->setDevice(device);
    handler->setFormat(format);
    return handler;
}
