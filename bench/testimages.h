// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYBENCH_TESTIMAGES_H
#define VYBENCH_TESTIMAGES_H

#include <QtCore/qstring.h>
#include <QtGui/qimage.h>

#include <cstdint>

// Deterministic test images: smooth fields with fine grain, compressing
// about as a photograph does, and a page of text-like marks.
QImage photoImage(int width, int height);
QImage documentImage(int width, int height);

enum class TiffLayout { Strips, Tiles };

// RGB at 8 bits a sample, 64 rows a strip or 256 x 256 tiles, with the
// horizontal predictor for LZW and deflate; 1-bit images go out as Group 4.
bool writeTiff(const QImage &image, const QString &path, uint16_t compression,
               TiffLayout layout = TiffLayout::Strips);

// JPEG 2000 at rate 20 through OpenJPEG's own encoder program.
bool writeJp2(const QImage &image, const QString &path);

#endif // VYBENCH_TESTIMAGES_H
