// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef ROWCONVERSION_H
#define ROWCONVERSION_H

#include "enginerecords.h"

#include <QtGui/qimage.h>

// Copies and converts the rows of an engine bitmap into an image allocated
// with its size. Begins row access on the bitmap (and the alpha bitmap, if
// any) and leaves it open for the caller to end. Large images are split
// over the worker threads where the engine lets its rows be read in any
// order.
bool fillImageRows(EngineBitmap *bitmap, EngineBitmap *alpha, int16_t photometric, QImage &image);

// The same on at most maxThreads threads; the image comes out the same for
// every count.
bool fillImageRows(EngineBitmap *bitmap, EngineBitmap *alpha, int16_t photometric, QImage &image,
                   int maxThreads);

#endif // ROWCONVERSION_H
