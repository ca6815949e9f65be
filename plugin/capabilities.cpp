#include "qleadtoolsplugin.h"

#include "hbkernel.h"

QImageIOPlugin::Capabilities QLeadtoolsPlugin::capabilities(QIODevice *, const QByteArray &format) const
{
    if (const CVyResources *resources = GetVyResources()) {
        if (!resources->isAvailable())
            return {};
    }

    const int length = int(qstrnlen(format.constData(), uint(format.size())));
    const QString name = QString::fromLatin1(format.constData(), length).toUpper();
    if (name == QLatin1String("JPG") || name == QLatin1String("JPEG"))
        return CanRead;
    if (m_formats.contains(name, Qt::CaseSensitive))
        return CanRead | CanWrite;
    return {};
}
