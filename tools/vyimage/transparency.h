// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYIMAGE_TRANSPARENCY_H
#define VYIMAGE_TRANSPARENCY_H

#include <QtGui/qimage.h>

// Whether some pixel is not fully opaque: an alpha channel of 255 throughout
// does not count.
bool hasTransparency(const QImage &image);

#endif // VYIMAGE_TRANSPARENCY_H
