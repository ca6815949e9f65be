// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef QVYIMAGINGCOMPANIONPLUGIN_H
#define QVYIMAGINGCOMPANIONPLUGIN_H

#include <QtCore/qset.h>
#include <QtCore/qstringlist.h>
#include <QtGui/qimageiohandler.h>

// The module viewers find: it declares as keys, with their MIME types, the
// names no other installed plug-in declares, recognises those formats by
// content, and hands out handlers that answer the size and orientation
// questions viewers ask. Every other name stays with its own plug-in.
class QVyImagingCompanionPlugin : public QImageIOPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "vyqtimagecompanion.json")

public:
    QVyImagingCompanionPlugin();
    ~QVyImagingCompanionPlugin() override;

    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override;
    QImageIOHandler *create(QIODevice *device, const QByteArray &format = QByteArray()) const override;

private:
    bool recognises(QIODevice &device) const;

    QStringList m_formats;
    // The entries of the engine's format list whose every name is ours.
    QSet<uint32_t> m_ownEntries;
};

#endif // QVYIMAGINGCOMPANIONPLUGIN_H
