// SPDX-License-Identifier: LGPL-2.1-or-later
#include "qvyimagingplugin.h"

#include "formatname.h"
#include "hbkernel.h"
#include "savetable.h"

QImageIOPlugin::Capabilities QVyImagingPlugin::capabilities(QIODevice *, const QByteArray &format) const
{
    if (const CVyResources *resources = GetVyResources()) {
        if (!resources->isAvailable())
            return {};
    }

    const QString name = upperCaseFormatName(format);
    // Both JPEG names answer here, before the catalogue is consulted, so reading is offered even
    // if the engine lists neither name, and writing is not offered for them even if a save code
    // exists.
    if (name == QLatin1String("JPG") || name == QLatin1String("JPEG"))
        return CanRead;
    // Writing is offered only where the handler can keep the offer.
    if (m_formats.contains(name, Qt::CaseSensitive))
        return engineSaveCode(format) ? CanRead | CanWrite : CanRead;
    return {};
}
