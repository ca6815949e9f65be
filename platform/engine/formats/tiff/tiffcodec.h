// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYENGINE_TIFFCODEC_H
#define VYENGINE_TIFFCODEC_H

#include "format.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <tiffio.h>

namespace vyengine {

struct TiffCloser
{
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// The cursors libtiff reads and writes through; each must outlive its handle.
struct TiffReadSource
{
    const Input *input = nullptr;
    uint64_t position = 0;
};

struct TiffWriteSink
{
    std::vector<uint8_t> *bytes = nullptr;
    uint64_t position = 0;
};

// Handles that never print and read the first directory only; reading
// ones decode straight from the input's bytes, which must not move.
TiffHandle openTiffForReading(TiffReadSource &source);
TiffHandle openTiffForWriting(TiffWriteSink &sink);

Status probeTiff(const Input &input, ProbeResult &result);
Status decodeTiff(const Input &input, const DecodeRequest &request, DecodeResult &result);
Status encodeTiff(const Raster &image, int32_t code, std::vector<uint8_t> &out);

// Turns a raster decoded in stored order upright for TIFF orientation 1 to 8.
Status orientRaster(Raster &raster, uint16_t orientation);

} // namespace vyengine

#endif // VYENGINE_TIFFCODEC_H
