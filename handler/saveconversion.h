// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef SAVECONVERSION_H
#define SAVECONVERSION_H

#include <QtGui/qimage.h>

// The image in a layout the engine reads from memory without a colour
// table: RGB32, ARGB32, Grayscale8, or Mono with 0 white and 1 black.
// An image already in one of those is returned shared, not converted.
QImage engineReadableImage(const QImage &image);

#endif // SAVECONVERSION_H
