#include "tiffdecode.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VY_HAVE_SSSE3_PATH 1
#endif

namespace vyengine {

namespace {

// Brings one channel of a row of samples to 8 bits a pixel through a table
// indexed by the sample (its top 16 bits past 16 bits a sample).
void unpackChannel(const uint8_t *row, uint16_t bits, size_t first, size_t step, uint32_t count,
                   const uint8_t *table, uint8_t *out)
{
    switch (bits) {
    case 8:
        for (uint32_t x = 0; x < count; ++x)
            out[x] = table[row[first + x * step]];
        return;
    case 16:
        for (uint32_t x = 0; x < count; ++x) {
            uint16_t value;
            std::memcpy(&value, row + 2 * (first + x * step), 2);
            out[x] = table[value];
        }
        return;
    case 32:
        for (uint32_t x = 0; x < count; ++x) {
            uint32_t value;
            std::memcpy(&value, row + 4 * (first + x * step), 4);
            out[x] = table[value >> 16];
        }
        return;
    default:
        break;
    }
    // Samples of other sizes are packed with the first bit highest; libtiff
    // leaves 24-bit samples in host order, which packing order matches only
    // on big-endian hosts.
    const bool hostOrder24 = bits == 24 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    const unsigned drop = bits > 16 ? bits - 16 : 0;
    for (uint32_t x = 0; x < count; ++x) {
        const uint64_t bit = uint64_t(first + x * step) * bits;
        const uint8_t *at = row + bit / 8;
        uint64_t value = 0;
        if (hostOrder24) {
            value = at[0] | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16;
        } else {
            const unsigned needed = unsigned(bit % 8) + bits;
            const unsigned bytes = (needed + 7) / 8;
            for (unsigned i = 0; i < bytes; ++i)
                value = value << 8 | at[i];
            value = (value >> (bytes * 8 - needed)) & ((uint64_t(1) << bits) - 1);
        }
        out[x] = table[value >> drop];
    }
}

std::vector<uint8_t> identityTable(unsigned levels)
{
    std::vector<uint8_t> table(levels);
    for (unsigned i = 0; i < levels; ++i)
        table[i] = uint8_t(i);
    return table;
}

std::vector<uint8_t> scaleTable(unsigned levels, bool inverted)
{
    std::vector<uint8_t> table(levels);
    const uint64_t top = levels - 1;
    for (unsigned i = 0; i < levels; ++i) {
        const uint8_t level = top ? uint8_t((uint64_t(i) * 255 + top / 2) / top) : 0;
        table[i] = inverted ? uint8_t(255 - level) : level;
    }
    return table;
}

bool isIdentity(const std::vector<uint8_t> &table)
{
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i] != i)
            return false;
    }
    return table.size() == 256;
}

#ifdef VY_HAVE_SSSE3_PATH
// Byte picks for sixteen pixels in three registers: output register r takes
// lane l of input register i where masks[r][i][l] is below 16.
struct SwapMasks
{
    alignas(16) uint8_t masks[3][3][16];

    SwapMasks()
    {
        for (int j = 0; j < 48; ++j) {
            const int source = 3 * (j / 3) + 2 - j % 3;
            for (int i = 0; i < 3; ++i)
                masks[j / 16][i][j % 16] = source / 16 == i ? uint8_t(source % 16) : 0x80;
        }
    }

    __attribute__((target("ssse3"))) __m128i pick(int r, int i, __m128i v) const
    {
        return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i *>(masks[r][i])));
    }
};

// Sixteen pixels a step, all loaded before any is stored, so a row may be
// converted in place. Returns the pixels done.
__attribute__((target("ssse3"))) uint32_t swapRedBlue24Ssse3(const uint8_t *in, uint8_t *out,
                                                           uint32_t width)
{
    static const SwapMasks swap;
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const auto *from = reinterpret_cast<const __m128i *>(in + 3 * size_t(x));
        const __m128i a = _mm_loadu_si128(from);
        const __m128i b = _mm_loadu_si128(from + 1);
        const __m128i c = _mm_loadu_si128(from + 2);
        const __m128i first = _mm_or_si128(swap.pick(0, 0, a), swap.pick(0, 1, b));
        const __m128i second = _mm_or_si128(_mm_or_si128(swap.pick(1, 0, a), swap.pick(1, 1, b)),
                                            swap.pick(1, 2, c));
        const __m128i third = _mm_or_si128(swap.pick(2, 1, b), swap.pick(2, 2, c));
        auto *to = reinterpret_cast<__m128i *>(out + 3 * size_t(x));
        _mm_storeu_si128(to, first);
        _mm_storeu_si128(to + 1, second);
        _mm_storeu_si128(to + 2, third);
    }
    return x;
}

bool hasSsse3()
{
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported;
}
#endif

} // namespace

void unpremultiply(uint8_t *row, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x, row += 4) {
        const unsigned alpha = row[3];
        if (alpha == 255)
            continue;
        for (int c = 0; c < 3; ++c)
            row[c] = alpha ? uint8_t(std::min(255u, (row[c] * 255u + alpha / 2) / alpha)) : 0;
    }
}

void swapRedBlue(const uint8_t *in, uint8_t *out, uint32_t width, int bytesPerPixel)
{
    uint32_t x = 0;
    if (bytesPerPixel == 4) {
        for (; x < width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, in + 4 * x, 4);
            pixel = (pixel & 0xFF00FF00u) | (pixel >> 16 & 0xFFu) | (pixel & 0xFFu) << 16;
            std::memcpy(out + 4 * x, &pixel, 4);
        }
        return;
    }
#ifdef VY_HAVE_SSSE3_PATH
    if (hasSsse3())
        x = swapRedBlue24Ssse3(in, out, width);
#endif
    for (; x < width; ++x) {
        const uint8_t red = in[3 * x];
        out[3 * x + 1] = in[3 * x + 1];
        out[3 * x] = in[3 * x + 2];
        out[3 * x + 2] = red;
    }
}

RowConverter::RowConverter(const Directory &dir, const Plan &plan)
    : m_width(dir.width), m_bits(dir.bitsPerSample), m_samples(dir.samplesPerPixel),
      m_separate(dir.planes() > 1), m_bitsPerPixel(plan.bitsPerPixel),
      m_premultiplied(plan.premultiplied), m_cmyk(plan.colourChannels == 4)
{
    if (plan.route == Route::Bits)
        return;
    const unsigned levels = 1u << std::min<unsigned>(m_bits, 16);
    if (plan.palette && m_bitsPerPixel == 8) {
        // Indices stay indices; 8-bit ones need no table.
        if (m_bits != 8)
            addChannel(0, identityTable(levels));
    } else if (plan.palette) {
        for (int shift : {16, 8, 0}) {
            std::vector<uint8_t> table(levels);
            for (unsigned i = 0; i < levels; ++i)
                table[i] = uint8_t(plan.colours[i] >> shift);
            addChannel(0, std::move(table));
        }
    } else {
        std::vector<uint8_t> levelTable = scaleTable(levels, false);
        const int colours = m_bitsPerPixel == 8 ? 1 : std::max<int>(3, plan.colourChannels);
        for (int c = 0; c < colours; ++c) {
            const uint16_t sample = plan.colourChannels > 1 ? uint16_t(c) : 0;
            addChannel(sample, plan.invert ? scaleTable(levels, true) : levelTable);
        }
        if (plan.alpha)
            addChannel(plan.colourChannels, levelTable);
    }
    for (Channel &channel : m_channels)
        channel.buffer.resize(m_width);
    m_plain = plainColour();
}

bool RowConverter::inPlace(uint64_t scanlineBytes, uint32_t bytesPerLine) const
{
    if (m_separate || scanlineBytes != bytesPerLine)
        return false;
    if (m_bitsPerPixel == 1)
        return true;
    // Each pixel's bytes are read before they are written over.
    return m_bits == 8 && uint64_t(m_samples) * 8 == uint64_t(m_bitsPerPixel);
}

// 8-bit RGB or RGBA, interleaved as the raster's pixels are.
bool RowConverter::plainColour() const
{
    if (m_cmyk || m_separate || m_bits != 8 || m_bitsPerPixel < 24
        || uint64_t(m_samples) * 8 != uint64_t(m_bitsPerPixel))
        return false;
    for (size_t k = 0; k < m_channels.size(); ++k) {
        if (!m_channels[k].table.empty() || m_channels[k].sample != k)
            return false;
    }
    return true;
}

void RowConverter::convert(const uint8_t *const *planes, uint8_t *out)
{
    if (m_bitsPerPixel == 1) {
        if (planes[0] != out)
            std::memcpy(out, planes[0], (size_t(m_width) + 7) / 8);
        return;
    }
    if (m_plain) {
        swapRedBlue(planes[0], out, m_width, m_bitsPerPixel / 8);
        if (m_premultiplied)
            unpremultiply(out, m_width);
        return;
    }
    const uint8_t *source[5];
    size_t step[5];
    for (size_t k = 0; k < m_channels.size(); ++k)
        locate(m_channels[k], planes, source[k], step[k]);
    if (m_channels.empty()) {
        source[0] = planes[0];
        step[0] = 1;
    }
    if (m_cmyk) {
        fromCmyk(source, step, out);
        return;
    }
    switch (m_bitsPerPixel) {
    case 8:
        if (source[0] != out)
            std::memcpy(out, source[0], m_width);
        break;
    case 24:
        for (uint32_t x = 0; x < m_width; ++x) {
            const uint8_t red = source[0][x * step[0]];
            const uint8_t green = source[1][x * step[1]];
            const uint8_t blue = source[2][x * step[2]];
            out[3 * x] = blue;
            out[3 * x + 1] = green;
            out[3 * x + 2] = red;
        }
        break;
    case 32:
        for (uint32_t x = 0; x < m_width; ++x) {
            const uint8_t red = source[0][x * step[0]];
            const uint8_t green = source[1][x * step[1]];
            const uint8_t blue = source[2][x * step[2]];
            const uint8_t alpha = source[3][x * step[3]];
            out[4 * x] = blue;
            out[4 * x + 1] = green;
            out[4 * x + 2] = red;
            out[4 * x + 3] = alpha;
        }
        if (m_premultiplied)
            unpremultiply(out, m_width);
        break;
    default:
        break;
    }
}

// The plain ink model libtiff's RGBA interface applies, at any depth.
void RowConverter::fromCmyk(const uint8_t *const *source, const size_t *step, uint8_t *out) const
{
    const int bytes = m_bitsPerPixel / 8;
    uint8_t *pixel = out;
    for (uint32_t x = 0; x < m_width; ++x, pixel += bytes) {
        const unsigned white = 255u - source[3][x * step[3]];
        pixel[0] = uint8_t(white * (255u - source[2][x * step[2]]) / 255);
        pixel[1] = uint8_t(white * (255u - source[1][x * step[1]]) / 255);
        pixel[2] = uint8_t(white * (255u - source[0][x * step[0]]) / 255);
        if (bytes == 4)
            pixel[3] = source[4][x * step[4]];
    }
    if (bytes == 4 && m_premultiplied)
        unpremultiply(out, m_width);
}

void RowConverter::addChannel(uint16_t sample, std::vector<uint8_t> table)
{
    if (m_bits == 8 && isIdentity(table))
        table.clear();
    m_channels.push_back(Channel{sample, std::move(table), {}});
}

void RowConverter::locate(Channel &channel, const uint8_t *const *planes, const uint8_t *&source,
                          size_t &step)
{
    const uint8_t *plane = m_separate ? planes[channel.sample] : planes[0];
    const size_t first = m_separate ? 0 : channel.sample;
    const size_t stride = m_separate ? 1 : m_samples;
    if (channel.table.empty()) {
        source = plane + first;
        step = stride;
        return;
    }
    unpackChannel(plane, m_bits, first, stride, m_width, channel.table.data(),
                  channel.buffer.data());
    source = channel.buffer.data();
    step = 1;
}

} // namespace vyengine
