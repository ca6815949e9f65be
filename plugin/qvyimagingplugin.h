// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef QVYIMAGINGPLUGIN_H
#define QVYIMAGINGPLUGIN_H

#include <QtCore/qstringlist.h>
#include <QtGui/qimageiohandler.h>

class QVyImagingPlugin : public QImageIOPlugin
{
    Q_OBJECT

public:
    QVyImagingPlugin();
    ~QVyImagingPlugin() override;

    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override;
    QImageIOHandler *create(QIODevice *device, const QByteArray &format = QByteArray()) const override;

private:
    // Filled by the constructor and then only searched. capabilities() looks up an upper-case name
    // with case taken into account, so entries must be in upper case.
    QStringList m_formats;
};

#endif // QVYIMAGINGPLUGIN_H
