// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYENGINE_GIFQUANTIZE_H
#define VYENGINE_GIFQUANTIZE_H

#include "raster.h"

#include <cstdint>
#include <vector>

namespace vyengine {

// Brings 1-, 8-, 24- or 32-bit pixels to at most 256 palette indices: the
// image's own colours when they fit, otherwise a median-cut palette with
// Floyd-Steinberg error diffusion. With alpha, pixels below 128 share one
// transparent index. Rows are mapped in order, from 0.
class PaletteReducer
{
public:
    Status prepare(const Raster &image);

    const std::vector<uint32_t> &palette() const { return m_palette; }   // 0xAARRGGBB
    int transparentIndex() const { return m_transparent; }               // -1 when none
    void mapRow(int32_t y, uint8_t *indices);

private:
    void prepareIndexed(const Raster &image);
    bool collectExactColours(const Raster &image);
    void buildMedianCut(const Raster &image);
    uint8_t nearest(int r, int g, int b);
    void mapExactRow(const uint8_t *pixels, uint8_t *indices) const;
    void mapDitheredRow(const uint8_t *pixels, uint8_t *indices);

    enum class Mode { Bits, Indexed, Exact, Dithered };

    const Raster *m_image = nullptr;
    Mode m_mode = Mode::Indexed;
    bool m_alpha = false;
    int m_bytesPerPixel = 0;
    std::vector<uint32_t> m_palette;
    int m_transparent = -1;

    std::vector<uint32_t> m_slotColour;     // exact colours by hash slot
    std::vector<int16_t> m_slotIndex;

    std::vector<int16_t> m_nearestCache;    // by colour cell, -1 unknown
    std::vector<int32_t> m_error;           // this row and the next, 3 channels, 16ths
    bool m_secondErrorRow = false;
};

} // namespace vyengine

#endif // VYENGINE_GIFQUANTIZE_H
