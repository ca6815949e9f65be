#include "qleadtoolshandler.h"

#include <QtCore/qvariant.h>

QLeadtoolsHandler::QLeadtoolsHandler() = default;

QLeadtoolsHandler::~QLeadtoolsHandler() = default;

QByteArray QLeadtoolsHandler::name() const
{
    return QByteArrayLiteral("LeadTools processor");
}

bool QLeadtoolsHandler::canRead() const
{
    return true;
}

QVariant QLeadtoolsHandler::option(ImageOption) const
{
    return QVariant();
}

void QLeadtoolsHandler::setOption(ImageOption, const QVariant &)
{
}

bool QLeadtoolsHandler::supportsOption(ImageOption) const
{
    return false;
}
