// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FORMATNAME_H
#define FORMATNAME_H

#include <QtCore/qbytearray.h>
#include <QtCore/qstring.h>

// A format name as Qt passes it, cut at its first NUL and upper-cased.
inline QString upperCaseFormatName(const QByteArray &format)
{
    const int length = int(qstrnlen(format.constData(), uint(format.size())));
    return QString::fromLatin1(format.constData(), length).toUpper();
}

#endif // FORMATNAME_H
