#include "qleadtoolsplugin.h"

QImageIOPlugin::Capabilities QLeadtoolsPlugin::capabilities(QIODevice *, const QByteArray &) const
{
    return {};
}
