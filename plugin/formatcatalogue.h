// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FORMATCATALOGUE_H
#define FORMATCATALOGUE_H

#include <QtCore/qstringlist.h>

// The upper-case format names the plug-in reads and writes, from the
// engine's format list.
QStringList buildFormatCatalogue();

#endif // FORMATCATALOGUE_H
