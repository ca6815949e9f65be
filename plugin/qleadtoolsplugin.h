/*
 * Declares a Qt image plug-in that keeps its format names from construction on and makes a
 * separate handler for each device it is asked about.
 */
#ifndef QLEADTOOLSPLUGIN_H
#define QLEADTOOLSPLUGIN_H

#include <QtCore/qstringlist.h>
#include <QtGui/qimageiohandler.h>

class QLeadtoolsPlugin : public QImageIOPlugin
{
    Q_OBJECT

public:
    QLeadtoolsPlugin();
    ~QLeadtoolsPlugin() override;

    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override;
    QImageIOHandler *create(QIODevice *device, const QByteArray &format = QByteArray()) const override;

private:
    QStringList m_formats;
};

#endif // QLEADTOOLSPLUGIN_H
