// SPDX-License-Identifier: LGPL-2.1-or-later
#include "qvyimaginghandler.h"

#include <QtCore/qvariant.h>

QVyImagingHandler::QVyImagingHandler() = default;

QVyImagingHandler::~QVyImagingHandler() = default;

QByteArray QVyImagingHandler::name() const
{
    return QByteArrayLiteral("VyImaging processor");
}

bool QVyImagingHandler::canRead() const
{
    return true;
}

QVariant QVyImagingHandler::option(ImageOption) const
{
    return QVariant();
}

void QVyImagingHandler::setOption(ImageOption, const QVariant &)
{
}

bool QVyImagingHandler::supportsOption(ImageOption) const
{
    return false;
}
