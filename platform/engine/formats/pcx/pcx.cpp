// SPDX-License-Identifier: LGPL-2.1-or-later
/*
    PCX, versions 0 to 5, RLE or uncompressed.
    Reads 1-bit black and white, 1-bit in 2 to 4 planes (colours from the
    header palette), 2- and 4-bit in one plane, 8-bit with the 256-colour
    palette behind 0x0C at the end (grey without one), 24-bit in 3 planes and
    32-bit with alpha in 4 planes.
    Writes RLE: 1-bit black and white, 8-bit with a 256-colour palette (other
    two-colour images too), 24 and 32 bits in 3 planes; alpha is dropped.
    Refuses other depth and plane mixes, lines shorter than the width and
    truncated pixel data.
*/

#include "bytes.h"
#include "format.h"
#include "rowsource.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vyengine {

namespace {

constexpr size_t HeaderSize = 128;
constexpr size_t VgaPaletteSize = 769;
constexpr uint8_t VgaPaletteMarker = 0x0C;

uint32_t rgb(const uint8_t *p)
{
    return 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

enum class Layout { Mono, Planar, Packed, Indexed, Rgb, Rgba };

struct Header
{
    int version = 0;
    bool rle = false;
    int bits = 0;
    int planes = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t planeBytes = 0;
    int32_t dpiX = 0;
    int32_t dpiY = 0;
    Layout layout = Layout::Mono;
    const uint8_t *vgaPalette = nullptr;   // the 768 bytes behind the marker
    bool grey = false;                     // 8 bits without a palette or with a grey ramp
};

bool layoutFor(int bits, int planes, Layout &layout)
{
    if (bits == 1 && planes == 1)
        layout = Layout::Mono;
    else if (bits == 1 && planes <= 4)
        layout = Layout::Planar;
    else if ((bits == 2 || bits == 4) && planes == 1)
        layout = Layout::Packed;
    else if (bits == 8 && planes == 1)
        layout = Layout::Indexed;
    else if (bits == 8 && planes == 3)
        layout = Layout::Rgb;
    else if (bits == 8 && planes == 4)
        layout = Layout::Rgba;
    else
        return false;
    return true;
}

bool plausibleHeader(const Input &input)
{
    if (input.size < HeaderSize || !input.data)
        return false;
    const uint8_t *h = input.data;
    const int version = h[1];
    Layout layout;
    return h[0] == 0x0A && (version == 0 || (version >= 2 && version <= 5)) && h[2] <= 1
           && layoutFor(h[3], h[65], layout) && le16(h + 8) >= le16(h + 4)
           && le16(h + 10) >= le16(h + 6) && le16(h + 66) != 0;
}

bool isGreyRamp(const uint8_t *palette)
{
    for (int i = 0; i < 256; ++i) {
        const uint8_t *p = palette + 3 * i;
        if (p[0] != i || p[1] != i || p[2] != i)
            return false;
    }
    return true;
}

int32_t outputDepth(Layout layout)
{
    switch (layout) {
    case Layout::Mono:
        return 1;
    case Layout::Rgb:
        return 24;
    case Layout::Rgba:
        return 32;
    default:
        return 8;
    }
}

Status parseHeader(const Input &input, Header &header)
{
    if (!plausibleHeader(input))
        return BadData;
    const uint8_t *h = input.data;
    header.version = h[1];
    header.rle = h[2] == 1;
    header.bits = h[3];
    header.planes = h[65];
    header.width = int32_t(le16(h + 8)) - le16(h + 4) + 1;
    header.height = int32_t(le16(h + 10)) - le16(h + 6) + 1;
    header.dpiX = le16(h + 12);
    header.dpiY = le16(h + 14);
    header.planeBytes = le16(h + 66);
    layoutFor(header.bits, header.planes, header.layout);
    // A size past the ceiling is refused as such, whatever else is wrong.
    if (header.planeBytes < (uint32_t(header.width) * uint32_t(header.bits) + 7) / 8)
        return withinPixelCeiling(header.width, header.height, outputDepth(header.layout)) ? BadData : TooLarge;
    if (header.layout == Layout::Indexed && input.size >= HeaderSize + VgaPaletteSize
        && input.data[input.size - VgaPaletteSize] == VgaPaletteMarker)
        header.vgaPalette = input.data + input.size - VgaPaletteSize + 1;
    header.grey = header.layout == Layout::Indexed && (!header.vgaPalette || isGreyRamp(header.vgaPalette));
    return Success;
}

int16_t photometricFor(const Header &header)
{
    if (header.layout == Layout::Rgb || header.layout == Layout::Rgba)
        return RgbPhotometric;
    if (header.grey)
        return BlackIsZeroPhotometric;
    return PalettePhotometric;
}

std::vector<uint32_t> paletteFor(const Header &header, const uint8_t *headerPalette)
{
    std::vector<uint32_t> colors;
    switch (header.layout) {
    case Layout::Mono:
        colors = { 0xFF000000u, 0xFFFFFFFFu };
        break;
    case Layout::Planar:
    case Layout::Packed:
        colors.resize(size_t(1) << (header.bits * header.planes));
        for (size_t i = 0; i < colors.size(); ++i)
            colors[i] = rgb(headerPalette + 3 * i);
        break;
    case Layout::Indexed:
        if (!header.grey) {
            colors.resize(256);
            for (size_t i = 0; i < 256; ++i)
                colors[i] = rgb(header.vgaPalette + 3 * i);
        }
        break;
    default:
        break;
    }
    return colors;
}

// Produces the decoded scanlines one after another; a run may carry over
// from one line into the next.
class LineReader
{
public:
    LineReader(const uint8_t *begin, const uint8_t *end, bool rle)
        : m_p(begin), m_end(end), m_rle(rle) {}

    const uint8_t *position() const { return m_p; }

    bool read(uint8_t *out, size_t length)
    {
        if (!m_rle) {
            if (!length)
                return true;
            if (size_t(m_end - m_p) < length)
                return false;
            std::memcpy(out, m_p, length);
            m_p += length;
            return true;
        }
        while (length) {
            if (m_runLeft) {
                const size_t n = std::min<size_t>(m_runLeft, length);
                std::memset(out, m_runValue, n);
                out += n;
                length -= n;
                m_runLeft -= uint32_t(n);
                continue;
            }
            const uint8_t *literal = m_p;
            const uint8_t *limit = m_p + std::min<size_t>(length, size_t(m_end - m_p));
            while (literal < limit && *literal < 0xC0)
                *out++ = *literal++;
            length -= size_t(literal - m_p);
            m_p = literal;
            if (!length)
                break;
            if (m_end - m_p < 2)
                return false;
            m_runLeft = m_p[0] & 0x3F;
            m_runValue = m_p[1];
            m_p += 2;
        }
        return true;
    }

private:
    const uint8_t *m_p;
    const uint8_t *m_end;
    bool m_rle;
    uint32_t m_runLeft = 0;
    uint8_t m_runValue = 0;
};

void planarToIndexed(const uint8_t *line, uint32_t planeBytes, int planes, int32_t width, uint8_t *out)
{
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t byte = uint32_t(x) >> 3;
        const int shift = 7 - (x & 7);
        uint8_t index = 0;
        for (int plane = 0; plane < planes; ++plane)
            index |= uint8_t(((line[plane * planeBytes + byte] >> shift) & 1) << plane);
        out[x] = index;
    }
}

void packedToIndexed(const uint8_t *line, int bits, int32_t width, uint8_t *out)
{
    const int perByte = 8 / bits;
    const uint8_t mask = uint8_t((1 << bits) - 1);
    for (int32_t x = 0; x < width; ++x) {
        const int shift = 8 - bits * (1 + x % perByte);
        out[x] = (line[x / perByte] >> shift) & mask;
    }
}

void planesToPixels(const uint8_t *line, uint32_t planeBytes, int planes, int32_t width, uint8_t *out)
{
    const uint8_t *red = line;
    const uint8_t *green = line + planeBytes;
    const uint8_t *blue = line + 2 * planeBytes;
    if (planes == 3) {
        for (int32_t x = 0; x < width; ++x, out += 3) {
            out[0] = blue[x];
            out[1] = green[x];
            out[2] = red[x];
        }
        return;
    }
    const uint8_t *alpha = line + 3 * planeBytes;
    for (int32_t x = 0; x < width; ++x, out += 4) {
        out[0] = blue[x];
        out[1] = green[x];
        out[2] = red[x];
        out[3] = alpha[x];
    }
}

const uint8_t *pixelEnd(const Input &input, const Header &header)
{
    return header.vgaPalette ? header.vgaPalette - 1 : input.data + input.size;
}

// Before allocating: uncompressed lines must all be there, and two bytes of
// RLE give at most 63.
bool mayHoldPixels(const Input &input, const Header &header)
{
    const uint64_t available = uint64_t(pixelEnd(input, header) - (input.data + HeaderSize));
    const uint64_t total = uint64_t(header.planeBytes) * uint64_t(header.planes) * uint64_t(header.height);
    return header.rle ? available * 63 >= total * 2 : available >= total;
}

// Lines decoded one after another into the caller's rows; a row asked for
// again starts the reading over.
class PcxRows : public RowSource
{
public:
    PcxRows(const Input &input, const DecodeRequest &request, const Header &header, uint32_t bytesPerLine)
        : m_held(input, request), m_header(header), m_bytesPerLine(bytesPerLine),
          m_end(size_t(pixelEnd(input, header) - input.data)),
          m_lineLength(size_t(header.planeBytes) * size_t(header.planes)),
          m_direct(header.layout == Layout::Mono || header.layout == Layout::Indexed),
          m_hasPalette(header.vgaPalette != nullptr), m_line(m_direct ? 0 : m_lineLength),
          m_padding(m_direct && m_lineLength > bytesPerLine ? m_lineLength - bytesPerLine : 0),
          m_written(m_direct ? std::min<size_t>(m_lineLength, bytesPerLine)
                             : size_t(header.width) * size_t(outputDepth(header.layout) / 8))
    {
        m_header.vgaPalette = nullptr;
        restart();
    }

    Status readRow(int32_t y, uint8_t *out) override
    {
        if (y < m_next)
            restart();
        while (m_next <= y) {
            if (!readLine(out))
                return BadData;
            ++m_next;
        }
        std::memset(out + m_written, 0, m_bytesPerLine - m_written);
        m_held.consumedUpTo(size_t(m_reader.position() - m_held.input().data));
        if (m_next == m_header.height && cutPalette())
            return BadData;
        return Success;
    }

private:
    void restart()
    {
        const uint8_t *data = m_held.input().data;
        m_reader = LineReader(data + HeaderSize, data + m_end, m_header.rle);
        m_next = 0;
    }

    bool readLine(uint8_t *row)
    {
        if (m_direct)
            return m_reader.read(row, m_written) && m_reader.read(m_padding.data(), m_padding.size());
        if (!m_reader.read(m_line.data(), m_lineLength))
            return false;
        switch (m_header.layout) {
        case Layout::Planar:
            planarToIndexed(m_line.data(), m_header.planeBytes, m_header.planes, m_header.width, row);
            break;
        case Layout::Packed:
            packedToIndexed(m_line.data(), m_header.bits, m_header.width, row);
            break;
        default:
            planesToPixels(m_line.data(), m_header.planeBytes, m_header.planes, m_header.width, row);
            break;
        }
        return true;
    }

    // A marker behind the pixels with less than a palette after it is a cut file.
    bool cutPalette() const
    {
        const size_t rest = size_t(m_held.input().data + m_end - m_reader.position());
        return m_header.layout == Layout::Indexed && !m_hasPalette && rest && rest < VgaPaletteSize
            && *m_reader.position() == VgaPaletteMarker;
    }

    HeldInput m_held;
    Header m_header;
    uint32_t m_bytesPerLine;
    size_t m_end;
    size_t m_lineLength;
    bool m_direct;
    bool m_hasPalette;
    std::vector<uint8_t> m_line;
    std::vector<uint8_t> m_padding;
    size_t m_written;
    LineReader m_reader{nullptr, nullptr, false};
    int32_t m_next = 0;
};

bool sniffPcx(const Input &input)
{
    return plausibleHeader(input);
}

Status probePcx(const Input &input, ProbeResult &result)
{
    Header header;
    const Status status = parseHeader(input, header);
    if (status != Success)
        return status;
    result.formatCode = PcxFormatCode;
    result.width = header.width;
    result.height = header.height;
    result.dpiX = header.dpiX;
    result.dpiY = header.dpiY;
    result.photometric = photometricFor(header);
    return Success;
}

Status decodePcx(const Input &input, const DecodeRequest &request, DecodeResult &result)
{
    Header header;
    Status status = parseHeader(input, header);
    if (status != Success)
        return status;
    if (!withinPixelCeiling(header.width, header.height, outputDepth(header.layout)))
        return TooLarge;
    if (!mayHoldPixels(input, header))
        return BadData;
    Raster &raster = result.raster;
    status = raster.describe(header.width, header.height, outputDepth(header.layout));
    if (status != Success)
        return status;
    raster.palette = paletteFor(header, input.data + 16);
    raster.photometric = photometricFor(header);
    raster.hasAlpha = header.layout == Layout::Rgba;
    raster.dpiX = header.dpiX;
    raster.dpiY = header.dpiY;
    result.formatCode = PcxFormatCode;
    result.encodedLength = int64_t(input.size);
    return finishWithRows(std::make_unique<PcxRows>(input, request, header, raster.bytesPerLine), request,
                          result);
}

// Appends one RLE-coded plane line; runs never cross into the next line.
uint8_t *encodeLine(const uint8_t *in, size_t length, uint8_t *out)
{
    const uint8_t *end = in + length;
    while (in < end) {
        const uint8_t value = *in;
        const uint8_t *run = in + 1;
        const uint8_t *limit = std::min(end, in + 63);
        while (run < limit && *run == value)
            ++run;
        const size_t count = size_t(run - in);
        if (count > 1 || value >= 0xC0)
            *out++ = uint8_t(0xC0 | count);
        *out++ = value;
        in = run;
    }
    return out;
}

bool isBlackAndWhite(const std::vector<uint32_t> &palette, bool &whiteIsZero)
{
    if (palette.size() != 2)
        return false;
    const uint32_t a = palette[0] | 0xFF000000u;
    const uint32_t b = palette[1] | 0xFF000000u;
    whiteIsZero = a == 0xFFFFFFFFu;
    return (a == 0xFF000000u && b == 0xFFFFFFFFu) || (a == 0xFFFFFFFFu && b == 0xFF000000u);
}

// The pixels of one row as the file's plane lines, padded to planeBytes.
class PlaneWriter
{
public:
    PlaneWriter(const Raster &image, int planes, uint32_t planeBytes, bool invert, bool expand)
        : m_image(image), m_planes(planes), m_planeBytes(planeBytes), m_invert(invert),
          m_expand(expand), m_line(size_t(planes) * planeBytes, 0) {}

    const uint8_t *line(int32_t y)
    {
        const uint8_t *row = m_image.row(y);
        uint8_t *out = m_line.data();
        const int32_t width = m_image.width;
        if (m_expand) {
            for (int32_t x = 0; x < width; ++x)
                out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        } else if (m_planes == 1) {
            const uint32_t bytes = m_image.bitsPerPixel == 1 ? (uint32_t(width) + 7) / 8 : uint32_t(width);
            std::memcpy(out, row, bytes);
            if (m_invert) {
                for (uint32_t i = 0; i < bytes; ++i)
                    out[i] = uint8_t(~out[i]);
            }
            if (m_image.bitsPerPixel == 1 && (width & 7))
                out[bytes - 1] &= uint8_t(0xFF << (8 - (width & 7)));
        } else {
            const int step = m_image.bitsPerPixel / 8;
            uint8_t *red = out;
            uint8_t *green = out + m_planeBytes;
            uint8_t *blue = out + 2 * m_planeBytes;
            for (int32_t x = 0; x < width; ++x, row += step) {
                blue[x] = row[0];
                green[x] = row[1];
                red[x] = row[2];
            }
        }
        return out;
    }

private:
    const Raster &m_image;
    int m_planes;
    uint32_t m_planeBytes;
    bool m_invert;
    bool m_expand;
    std::vector<uint8_t> m_line;
};

Status encodePcx(const Raster &image, int32_t, std::vector<uint8_t> &out)
{
    if (!fitsSixteenBitHeader(image))
        return BadArgument;
    const std::vector<uint32_t> palette = image.bitsPerPixel == 1 && image.palette.empty()
                                              ? std::vector<uint32_t>{ 0xFFFFFFFFu, 0xFF000000u }
                                              : image.palette;
    bool whiteIsZero = false;
    const bool mono = image.bitsPerPixel == 1 && isBlackAndWhite(palette, whiteIsZero);
    const bool expand = image.bitsPerPixel == 1 && !mono;
    const int planes = image.bitsPerPixel > 8 ? 3 : 1;
    const uint32_t rowBytes = mono ? (uint32_t(image.width) + 7) / 8 : uint32_t(image.width);
    const uint32_t planeBytes = (rowBytes + 1) & ~1u;
    out.assign(HeaderSize, 0);
    uint8_t *h = out.data();
    h[0] = 0x0A;
    h[1] = 5;
    h[2] = 1;
    h[3] = mono ? 1 : 8;
    putLe16(h + 8, uint32_t(image.width - 1));
    putLe16(h + 10, uint32_t(image.height - 1));
    putLe16(h + 12, uint32_t(std::clamp(image.dpiX, 0, 65535)));
    putLe16(h + 14, uint32_t(std::clamp(image.dpiY, 0, 65535)));
    if (mono)
        std::memset(h + 19, 0xFF, 3);
    h[65] = uint8_t(planes);
    putLe16(h + 66, planeBytes);
    putLe16(h + 68, image.bitsPerPixel == 8 && palette.empty() ? 2 : 1);

    PlaneWriter writer(image, planes, planeBytes, mono && whiteIsZero, expand);
    const size_t worstLine = 2 * size_t(planeBytes) * size_t(planes);
    size_t used = out.size();
    for (int32_t y = 0; y < image.height; ++y) {
        out.resize(used + worstLine);
        const uint8_t *line = writer.line(y);
        uint8_t *p = out.data() + used;
        for (int plane = 0; plane < planes; ++plane)
            p = encodeLine(line + size_t(plane) * planeBytes, planeBytes, p);
        used = size_t(p - out.data());
    }
    out.resize(used);
    if (!mono && planes == 1) {
        out.push_back(VgaPaletteMarker);
        for (int i = 0; i < 256; ++i) {
            const uint32_t color = palette.empty() ? 0xFF000000u | uint32_t(i) * 0x010101u
                                   : size_t(i) < palette.size() ? palette[size_t(i)] : 0xFF000000u;
            out.push_back(uint8_t(color >> 16));
            out.push_back(uint8_t(color >> 8));
            out.push_back(uint8_t(color));
        }
    }
    return Success;
}

} // namespace

extern const Format pcxFormat = {
    PcxFormatCode, "PCX", u"pcx", nullptr, sniffAs<sniffPcx, WeakSignature>,
    probePcx, decodePcx, encodePcx, nullptr,
};

} // namespace vyengine
