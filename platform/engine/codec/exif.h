// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYENGINE_EXIF_H
#define VYENGINE_EXIF_H

#include <cstddef>
#include <cstdint>

namespace vyengine {

// The Orientation (tag 274) of the first IFD of a TIFF-structured EXIF
// block, 1 to 8; 1 (upright) when the block has none or is malformed.
uint16_t exifOrientation(const uint8_t *tiff, size_t size);

// The same, for a block that may start with the "Exif\0\0" header that JPEG
// APP1 segments and some containers put before the TIFF header.
uint16_t exifOrientationAfterHeader(const uint8_t *data, size_t size);

} // namespace vyengine

#endif // VYENGINE_EXIF_H
