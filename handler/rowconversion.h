#ifndef ROWCONVERSION_H
#define ROWCONVERSION_H

#include "enginerecords.h"

#include <QtGui/qimage.h>

// Copies and converts the rows of an engine bitmap into an image allocated
// with its size. Begins row access on the bitmap (and the alpha bitmap, if
// any) and leaves it open for the caller to end.
bool fillImageRows(EngineBitmap *bitmap, EngineBitmap *alpha, int16_t photometric, QImage &image);

#endif // ROWCONVERSION_H
