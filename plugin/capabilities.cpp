#include "qvyimagingplugin.h"

#include "formatname.h"
#include "hbkernel.h"

QImageIOPlugin::Capabilities QVyImagingPlugin::capabilities(QIODevice *, const QByteArray &format) const
{
    if (const CVyResources *resources = GetVyResources()) {
        if (!resources->isAvailable())
            return {};
    }

    const QString name = upperCaseFormatName(format);
    if (name == QLatin1String("JPG") || name == QLatin1String("JPEG"))
        return CanRead;
    if (m_formats.contains(name, Qt::CaseSensitive))
        return CanRead | CanWrite;
    return {};
}
