// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYIMAGE_FORMATSNIFF_H
#define VYIMAGE_FORMATSNIFF_H

#include <QtCore/qstring.h>

// The format of a file for display: told by its first bytes where they are
// distinctive, else by its suffix. The plug-in itself needs no name to read.
QString displayFormat(const QString &path);

#endif // VYIMAGE_FORMATSNIFF_H
