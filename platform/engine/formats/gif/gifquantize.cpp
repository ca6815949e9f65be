// SPDX-License-Identifier: LGPL-2.1-or-later
#include "gifquantize.h"

#include <algorithm>
#include <cstring>

namespace vyengine {

namespace {

// Reduces a raster to palette indices in two steps: prepare scans the whole image, fixes the
// palette and picks a mode, then mapRow turns rows into indices by that mode. True-colour images
// go through a hash table of exact colours first; when that overflows, a histogram of coarse
// colour cells is split into boxes whose averages become the palette. The mapping step relies on
// what prepare left behind: the image pointer, the hash table, or the nearest-colour cache and the
// error rows. Dithering also carries state from one row to the next.
constexpr int MaxColours = 256;
// 1024 slots for at most 256 colours keep the table no more than a quarter full, so a probe for a
// new colour always reaches an empty slot.
constexpr int HashBits = 10;
constexpr uint32_t HashMask = (1u << HashBits) - 1;
// Bit 24 lies above the RGB bits, so even black gets a non-zero key and 0 can mean an empty slot.
constexpr uint32_t Occupied = 0x1000000u;
constexpr int CellBits = 6;
constexpr int CellCount = 1 << (3 * CellBits);

// Pixels are stored blue, green, red; the key puts red highest, as the palette does.
uint32_t keyAt(const uint8_t *pixel)
{
    return Occupied | uint32_t(pixel[2]) << 16 | uint32_t(pixel[1]) << 8 | pixel[0];
}

// Multiplicative hashing: the product wraps at 32 bits and its top HashBits bits give a slot from
// 0 to 1023.
uint32_t hashSlot(uint32_t key)
{
    return (key * 2654435761u) >> (32 - HashBits);
}

// Keeps the top 6 bits of each channel, red highest. For example (255, 128, 3) gives 63, 32 and 0,
// so cell 63 * 4096 + 32 * 64 = 260096.
int cellOf(int r, int g, int b)
{
    constexpr int shift = 8 - CellBits;
    return (r >> shift) << (2 * CellBits) | (g >> shift) << CellBits | (b >> shift);
}

// Undoes cellOf for one channel: axis 0 is red, 1 green, 2 blue, each from 0 to 63.
int cellAxis(uint32_t cell, int axis)
{
    return int(cell >> ((2 - axis) * CellBits)) & ((1 << CellBits) - 1);
}

int clampByte(int value)
{
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

struct Cell
{
    uint32_t id;
    uint32_t count;
};

// Weighted moments of a run of cells, in cell coordinates.
struct Moments
{
    double count = 0;
    double sum[3] = {};
    double squares = 0;

    void add(const Cell &cell)
    {
        const double n = cell.count;
        count += n;
        for (int axis = 0; axis < 3; ++axis) {
            const double c = cellAxis(cell.id, axis);
            sum[axis] += n * c;
            squares += n * c * c;
        }
    }

    // Gives the moments of the right-hand part from the total and the left, so medianCut can try
    // each cut without summing the cells again.
    Moments minus(const Moments &other) const
    {
        Moments rest;
        rest.count = count - other.count;
        for (int axis = 0; axis < 3; ++axis)
            rest.sum[axis] = sum[axis] - other.sum[axis];
        rest.squares = squares - other.squares;
        return rest;
    }

    // Sum of squared distances to the weighted mean. One pixel each at red 0 and red 2 gives
    // squares 4 and sum 2, so 4 - 4 / 2 = 2: each lies 1 from the mean.
    double error() const
    {
        if (count <= 0)
            return 0;
        return squares - (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / count;
    }
};

// A half-open range of the shared cell array, with its error kept so that choosing the next box to
// split needs no new sums.
struct Box
{
    size_t begin;
    size_t end;
    double error;
};

Moments momentsOf(const std::vector<Cell> &cells, size_t begin, size_t end)
{
    Moments moments;
    for (size_t i = begin; i < end; ++i)
        moments.add(cells[i]);
    return moments;
}

// Compares the spread per channel, weighted by pixel count; on a tie the earlier axis wins. The
// box must hold cells, as the sums are divided by their count.
int widestAxis(const std::vector<Cell> &cells, const Box &box)
{
    double count = 0, sum[3] = {}, squares[3] = {};
    for (size_t i = box.begin; i < box.end; ++i) {
        const double n = cells[i].count;
        count += n;
        for (int axis = 0; axis < 3; ++axis) {
            const double c = cellAxis(cells[i].id, axis);
            sum[axis] += n * c;
            squares[axis] += n * c * c;
        }
    }
    int widest = 0;
    double widestSpread = -1;
    for (int axis = 0; axis < 3; ++axis) {
        const double spread = squares[axis] - sum[axis] * sum[axis] / count;
        if (spread > widestSpread) {
            widestSpread = spread;
            widest = axis;
        }
    }
    return widest;
}

// Splits the box of largest error along its widest axis where the two
// halves' summed error is least, until limit boxes or nothing to split.
std::vector<Box> medianCut(std::vector<Cell> &cells, int limit)
{
    std::vector<Box> boxes;
    boxes.push_back({0, cells.size(), momentsOf(cells, 0, cells.size()).error()});
    while (int(boxes.size()) < limit) {
        // boxes.size() stands for no choice. A box of one cell or of zero error can't be improved
        // by splitting and is passed over.
        size_t chosen = boxes.size();
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].end - boxes[i].begin > 1 && boxes[i].error > 0
                && (chosen == boxes.size() || boxes[i].error > boxes[chosen].error))
                chosen = i;
        }
        if (chosen == boxes.size())
            break;
        // A copy, because the entry is overwritten with the left half before box.end is used for
        // the right one.
        const Box box = boxes[chosen];
        const int axis = widestAxis(cells, box);
        // Sorting stays inside this box's range, so the ranges held by the other boxes remain
        // valid.
        std::sort(cells.begin() + box.begin, cells.begin() + box.end,
                  [axis](const Cell &a, const Cell &b) { return cellAxis(a.id, axis) < cellAxis(b.id, axis); });
        const Moments total = momentsOf(cells, box.begin, box.end);
        Moments left;
        size_t cut = box.begin + 1;
        double best = -1;
        // Stops one short of the end so that the right half keeps at least one cell.
        for (size_t i = box.begin; i + 1 < box.end; ++i) {
            left.add(cells[i]);
            const double error = left.error() + total.minus(left).error();
            if (best < 0 || error < best) {
                best = error;
                cut = i + 1;
            }
        }
        boxes[chosen] = {box.begin, cut, momentsOf(cells, box.begin, cut).error()};
        boxes.push_back({cut, box.end, momentsOf(cells, cut, box.end).error()});
    }
    return boxes;
}

} // namespace

// Keeps a pointer to the image, which must outlive the mapRow calls. State from an earlier image
// is reset here, so one reducer can serve several images in turn.
Status PaletteReducer::prepare(const Raster &image)
{
    m_image = &image;
    m_palette.clear();
    m_transparent = -1;
    m_secondErrorRow = false;
    m_alpha = image.bitsPerPixel == 32 && image.hasAlpha;
    m_bytesPerPixel = image.bitsPerPixel / 8;
    switch (image.bitsPerPixel) {
    case 1:
    case 8:
        prepareIndexed(image);
        return Success;
    case 24:
    case 32:
        if (collectExactColours(image)) {
            m_mode = Mode::Exact;
        } else {
            buildMedianCut(image);
            m_mode = Mode::Dithered;
        }
        return Success;
    default:
        return Unsupported;
    }
}

void PaletteReducer::prepareIndexed(const Raster &image)
{
    if (image.bitsPerPixel == 1) {
        m_mode = Mode::Bits;
        if (image.palette.size() >= 2)
            m_palette.assign(image.palette.begin(), image.palette.begin() + 2);
        else
            m_palette = {0xFFFFFFFFu, 0xFF000000u};
    } else {
        m_mode = Mode::Indexed;
        if (image.palette.empty()) {
            // Without a palette the value is taken as a grey level: 0x80 becomes 0x808080.
            for (uint32_t grey = 0; grey < MaxColours; ++grey)
                m_palette.push_back(0xFF000000u | grey * 0x010101u);
        } else {
            m_palette.assign(image.palette.begin(),
                             image.palette.begin() + std::min<size_t>(image.palette.size(), MaxColours));
            // Pixels may use indices past the palette's end. Black entries are added up to the
            // highest one used, so 16 colours and a pixel of 20 give 21 entries, and mapRow can
            // copy rows unchanged.
            uint8_t highest = 0;
            for (int32_t y = 0; y < image.height; ++y) {
                const uint8_t *row = image.row(y);
                highest = std::max(highest, *std::max_element(row, row + image.width));
            }
            if (highest >= m_palette.size())
                m_palette.resize(size_t(highest) + 1, 0xFF000000u);
        }
    }
    for (uint32_t &colour : m_palette)
        colour |= 0xFF000000u;
}

// Collects distinct colours in order of first appearance and returns false as soon as a 257th
// entry would be needed, counting the transparent one. The palette is then left half filled, which
// is why buildMedianCut clears it.
bool PaletteReducer::collectExactColours(const Raster &image)
{
    m_slotColour.assign(size_t(1) << HashBits, 0);
    m_slotIndex.assign(size_t(1) << HashBits, -1);
    bool transparentSeen = false;
    uint32_t previous = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t *pixel = image.row(y);
        for (int32_t x = 0; x < image.width; ++x, pixel += m_bytesPerPixel) {
            if (m_alpha && pixel[3] < 128) {
                if (!transparentSeen && m_palette.size() >= MaxColours)
                    return false;
                transparentSeen = true;
                continue;
            }
            const uint32_t key = keyAt(pixel);
            // Runs of one colour skip the table; the starting 0 equals no key, since keys carry
            // the Occupied bit.
            if (key == previous)
                continue;
            previous = key;
            uint32_t slot = hashSlot(key);
            while (m_slotColour[slot] != 0 && m_slotColour[slot] != key)
                slot = (slot + 1) & HashMask;
            if (m_slotColour[slot] == 0) {
                if (m_palette.size() + (transparentSeen ? 1 : 0) >= MaxColours)
                    return false;
                m_slotColour[slot] = key;
                m_slotIndex[slot] = int16_t(m_palette.size());
                m_palette.push_back(0xFF000000u | (key & 0xFFFFFFu));
            }
        }
    }
    // The transparent entry goes last, after the opaque colours have taken their indices; the
    // checks above kept room for it.
    if (transparentSeen) {
        m_transparent = int(m_palette.size());
        m_palette.push_back(0);
    }
    return true;
}

void PaletteReducer::buildMedianCut(const Raster &image)
{
    m_palette.clear();
    std::vector<uint32_t> histogram(CellCount, 0);
    // Full 8-bit sums per cell, so that palette entries become averages of the real pixels rather
    // than of cell centres.
    std::vector<uint64_t> sums(size_t(CellCount) * 3, 0);
    bool transparentSeen = false;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t *pixel = image.row(y);
        for (int32_t x = 0; x < image.width; ++x, pixel += m_bytesPerPixel) {
            if (m_alpha && pixel[3] < 128) {
                transparentSeen = true;
                continue;
            }
            const int cell = cellOf(pixel[2], pixel[1], pixel[0]);
            ++histogram[cell];
            sums[size_t(cell) * 3] += pixel[2];
            sums[size_t(cell) * 3 + 1] += pixel[1];
            sums[size_t(cell) * 3 + 2] += pixel[0];
        }
    }

    std::vector<Cell> cells;
    for (uint32_t id = 0; id < uint32_t(CellCount); ++id) {
        if (histogram[id])
            cells.push_back({id, histogram[id]});
    }
    // One entry is held back when there are transparent pixels, keeping the total within 256.
    for (const Box &box : medianCut(cells, transparentSeen ? MaxColours - 1 : MaxColours)) {
        uint64_t count = 0, r = 0, g = 0, b = 0;
        for (size_t i = box.begin; i < box.end; ++i) {
            count += cells[i].count;
            r += sums[size_t(cells[i].id) * 3];
            g += sums[size_t(cells[i].id) * 3 + 1];
            b += sums[size_t(cells[i].id) * 3 + 2];
        }
        if (count == 0)
            continue;
        // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 =
        // 3.
        m_palette.push_back(0xFF000000u | uint32_t((r + count / 2) / count) << 16
                            | uint32_t((g + count / 2) / count) << 8 | uint32_t((b + count / 2) / count));
    }
    if (transparentSeen) {
        m_transparent = int(m_palette.size());
        m_palette.push_back(0);
    }
    // Cached answers are palette indices, so they must be dropped whenever the palette is rebuilt.
    m_nearestCache.assign(CellCount, -1);
    // Two rows with a spare pixel at either end, so that diffusion can write left and right of the
    // row without edge checks.
    m_error.assign((size_t(image.width) + 2) * 3 * 2, 0);
}

// Searches from the centre of the colour's cell, not the colour itself, so the answer holds for
// the whole cell and is worked out once. Red 200 falls in cell 50, whose centre is 50 * 4 + 2 =
// 202.
uint8_t PaletteReducer::nearest(int r, int g, int b)
{
    const int cell = cellOf(r, g, b);
    if (m_nearestCache[cell] >= 0)
        return uint8_t(m_nearestCache[cell]);
    constexpr int half = 1 << (7 - CellBits);
    const int cr = (cellAxis(cell, 0) << (8 - CellBits)) + half;
    const int cg = (cellAxis(cell, 1) << (8 - CellBits)) + half;
    const int cb = (cellAxis(cell, 2) << (8 - CellBits)) + half;
    int best = 0;
    int bestDistance = -1;
    for (int i = 0; i < int(m_palette.size()); ++i) {
        // The transparent entry is stored as 0 and would otherwise match dark opaque pixels as
        // black.
        if (i == m_transparent)
            continue;
        const uint32_t colour = m_palette[i];
        const int dr = int(colour >> 16 & 0xFF) - cr;
        const int dg = int(colour >> 8 & 0xFF) - cg;
        const int db = int(colour & 0xFF) - cb;
        const int distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    m_nearestCache[cell] = int16_t(best);
    return uint8_t(best);
}

void PaletteReducer::mapRow(int32_t y, uint8_t *indices)
{
    const uint8_t *row = m_image->row(y);
    switch (m_mode) {
    case Mode::Bits:
        // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
        for (int32_t x = 0; x < m_image->width; ++x)
            indices[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        break;
    case Mode::Indexed:
        std::memcpy(indices, row, size_t(m_image->width));
        break;
    case Mode::Exact:
        mapExactRow(row, indices);
        break;
    case Mode::Dithered:
        mapDitheredRow(row, indices);
        break;
    }
}

void PaletteReducer::mapExactRow(const uint8_t *pixel, uint8_t *indices) const
{
    uint32_t previous = 0;
    uint8_t previousIndex = 0;
    for (int32_t x = 0; x < m_image->width; ++x, pixel += m_bytesPerPixel) {
        if (m_alpha && pixel[3] < 128) {
            indices[x] = uint8_t(m_transparent);
            continue;
        }
        const uint32_t key = keyAt(pixel);
        if (key != previous) {
            uint32_t slot = hashSlot(key);
            // Stops at a match alone, with no test for an empty slot, so the pixels must still be
            // those collectExactColours saw.
            while (m_slotColour[slot] != key)
                slot = (slot + 1) & HashMask;
            previous = key;
            previousIndex = uint8_t(m_slotIndex[slot]);
        }
        indices[x] = previousIndex;
    }
}

void PaletteReducer::mapDitheredRow(const uint8_t *pixel, uint8_t *indices)
{
    const size_t stride = (size_t(m_image->width) + 2) * 3;
    // The two halves of m_error swap roles after each row: current holds what the row above passed
    // down, next is cleared to gather what this row passes on.
    int32_t *current = m_error.data() + (m_secondErrorRow ? stride : 0);
    int32_t *next = m_error.data() + (m_secondErrorRow ? 0 : stride);
    std::fill(next, next + stride, 0);
    for (int32_t x = 0; x < m_image->width; ++x, pixel += m_bytesPerPixel) {
        if (m_alpha && pixel[3] < 128) {
            indices[x] = uint8_t(m_transparent);
            // A transparent pixel passes no error on, and what had reached it is dropped.
            continue;
        }
        int32_t *here = current + (size_t(x) + 1) * 3;
        // Adding 8 before the shift rounds sixteenths to the nearest whole: 70 gives 4, -20 gives
        // -1. Clamping keeps the colour within the range cellOf can index.
        const int wanted[3] = {clampByte(pixel[2] + ((here[0] + 8) >> 4)),
                               clampByte(pixel[1] + ((here[1] + 8) >> 4)),
                               clampByte(pixel[0] + ((here[2] + 8) >> 4))};
        const uint8_t index = nearest(wanted[0], wanted[1], wanted[2]);
        indices[x] = index;
        const uint32_t colour = m_palette[index];
        const int got[3] = {int(colour >> 16 & 0xFF), int(colour >> 8 & 0xFF), int(colour & 0xFF)};
        // Pixel x sits at position x + 1 in the error rows, so this points at the pixel below and
        // to the left.
        int32_t *below = next + size_t(x) * 3;
        for (int channel = 0; channel < 3; ++channel) {
            const int error = wanted[channel] - got[channel];
            // The weights 7, 3, 5 and 1 add up to 16, so the error is handed on whole: right,
            // below left, below and below right.
            here[3 + channel] += error * 7;
            below[channel] += error * 3;
            below[3 + channel] += error * 5;
            below[6 + channel] += error;
        }
    }
    m_secondErrorRow = !m_secondErrorRow;
}

} // namespace vyengine
