/*
 * Reads a TIFF through libtiff, either just its header or the whole picture as a raster. Both
 * entry points open the input and fill a Directory from the tags; decoding then turns that into a
 * Plan, which fixes the route and raster depth before anything is allocated. On the routes for
 * bits and samples, strips or tiles are gathered into whole rows and a RowConverter turns those
 * into raster rows, while the remaining layouts go through libtiff's RGBA interface. Orientation
 * is applied last, to the finished raster, so the readers work in stored row order throughout.
 */
#include "tiffcodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace vyengine {

namespace {

constexpr int32_t TiffCode = 3;
// 512 MiB. The limit applies separately to a scanline, a tile and a band with all its planes, and
// does not cover the raster itself.
constexpr uint64_t MaxScratchBytes = uint64_t(512) << 20;
// 16 MiB. Single-plane strips above this are decoded row by row instead of being buffered whole.
constexpr uint64_t LargeStripBytes = uint64_t(16) << 20;
constexpr uint32_t Opaque = 0xFF000000u;

// The tags that decoding depends on, as stored in the file: width and height are those before
// orientation is applied. readDirectory fills it and refuses zero sizes and zero samples, which
// later divisions and loops rely on.
struct Directory
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t planarConfig = PLANARCONFIG_CONTIG;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    // The first extra sample alone decides whether colours are treated as premultiplied.
    uint16_t firstExtraSample = EXTRASAMPLE_UNSPECIFIED;
    bool tiled = false;
    int32_t dpiX = 0;
    int32_t dpiY = 0;

    // Orientations 5 to 8 exchange rows and columns, so the upright picture has width and height
    // swapped.
    bool transposed() const { return orientation >= ORIENTATION_LEFTTOP; }
    // With one sample a pixel, separate and contiguous storage are the same, so such files count
    // as one plane and can take the simpler paths.
    uint16_t planes() const
    {
        return planarConfig == PLANARCONFIG_SEPARATE && samplesPerPixel > 1 ? samplesPerPixel : 1;
    }
};

// Zero stands for an unknown resolution. Writing the test as not greater than zero also rejects
// NaN, and the upper limit keeps the rounded value within int32_t. For example, 118.11 per
// centimetre times 2.54 is 299.9994, which gives 300.
int32_t toDpi(float resolution, uint16_t unit)
{
    if (!(resolution > 0.0f) || (unit != RESUNIT_INCH && unit != RESUNIT_CENTIMETER))
        return 0;
    const double dpi = unit == RESUNIT_CENTIMETER ? resolution * 2.54 : resolution;
    return dpi < 1e6 ? int32_t(std::lround(dpi)) : 0;
}

uint16_t guessedPhotometric(const Directory &dir)
{
    if (dir.samplesPerPixel >= 3)
        return PHOTOMETRIC_RGB;
    return dir.bitsPerSample == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
}

bool readDirectory(TIFF *tiff, Directory &dir)
{
    // Sizes above INT32_MAX are refused because raster rows and results use int32_t.
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &dir.width)
        || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &dir.height)
        || dir.width == 0 || dir.height == 0 || dir.width > INT32_MAX || dir.height > INT32_MAX)
        return false;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &dir.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &dir.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &dir.sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &dir.planarConfig);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &dir.compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &dir.orientation);
    // An orientation outside 1 to 8 is read as upright instead of failing the file.
    if (dir.orientation < ORIENTATION_TOPLEFT || dir.orientation > ORIENTATION_LEFTBOT)
        dir.orientation = ORIENTATION_TOPLEFT;
    if (dir.samplesPerPixel == 0)
        return false;
    uint16_t extraCount = 0;
    const uint16_t *extraTypes = nullptr;
    if (TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes)
        && extraCount > 0 && extraTypes)
        dir.firstExtraSample = extraTypes[0];
    // The plain getter is used so that a missing tag is noticed. The guess needs the sample count
    // and depth, which is why they are read first.
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &dir.photometric))
        dir.photometric = guessedPhotometric(dir);
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    float resolution = 0.0f;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resolution))
        dir.dpiX = toDpi(resolution, unit);
    if (TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &resolution))
        dir.dpiY = toDpi(resolution, unit);
    dir.tiled = TIFFIsTiled(tiff);
    return true;
}

// Where the pixels come from: the file's 1-bit rows kept as they are, our
// own conversion of the samples, or libtiff's RGBA interface for the rest.
enum class Route { Bits, Samples, Rgba };

// What choosePlan decides and the later steps follow. bitsPerPixel is the depth of the raster, not
// of the file, so 16-bit grey gives 8 and grey with alpha gives 32.
struct Plan
{
    Route route = Route::Samples;
    int32_t bitsPerPixel = 0;
    // 1 for grey and palette images, 3 for RGB, 4 for CMYK; an alpha sample is not counted.
    uint16_t colourChannels = 1;
    bool alpha = false;
    bool premultiplied = false;
    bool invert = false;
    bool palette = false;
    // Colours as 0xAARRGGBB, indexed by sample value. At 8 bits a pixel or less they become the
    // raster's palette; deeper rasters use them to build lookup tables.
    std::vector<uint32_t> colours;
};

uint8_t colormapLevel(uint16_t value, bool eightBit)
{
    // Adding half the divisor rounds to nearest: 32768 gives 8388607 / 65535, which is 128, and
    // 65535 gives 255.
    return uint8_t(eightBit ? value : (uint32_t(value) * 255 + 32767) / 65535);
}

bool loadColormap(TIFF *tiff, uint16_t bitsPerSample, std::vector<uint32_t> &colours)
{
    const uint16_t *red = nullptr;
    const uint16_t *green = nullptr;
    const uint16_t *blue = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
        return false;
    const size_t count = size_t(1) << bitsPerSample;
    // Some writers store 8-bit levels in the 16-bit entries.
    bool eightBit = true;
    // The choice is made for the whole map: a single entry of 256 or more in any of the three
    // arrays means that all of them are 16-bit.
    for (size_t i = 0; i < count && eightBit; ++i)
        eightBit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
    colours.resize(count);
    for (size_t i = 0; i < count; ++i) {
        colours[i] = Opaque | uint32_t(colormapLevel(red[i], eightBit)) << 16
            | uint32_t(colormapLevel(green[i], eightBit)) << 8 | colormapLevel(blue[i], eightBit);
    }
    return true;
}

bool unsignedSamples(const Directory &dir)
{
    // Samples of undefined type are taken as unsigned integers.
    return dir.sampleFormat == SAMPLEFORMAT_UINT || dir.sampleFormat == SAMPLEFORMAT_VOID;
}

Status planRgba(TIFF *tiff, const Directory &dir, Plan &plan)
{
    // The LogL and LogLuv encodings skip the test for unsigned samples, because libtiff turns them
    // into displayable colours itself.
    const bool logLuminance = dir.photometric == PHOTOMETRIC_LOGL || dir.photometric == PHOTOMETRIC_LOGLUV;
    char message[1024] = {};
    if ((!logLuminance && !unsignedSamples(dir)) || !TIFFRGBAImageOK(tiff, message))
        return Unsupported;
    plan.route = Route::Rgba;
    plan.bitsPerPixel = 32;
    return Success;
}

// Tiles are copied into whole rows byte by byte, so each tile column must
// start on a byte.
bool tileColumnsOnBytes(TIFF *tiff, const Directory &dir)
{
    uint32_t tileWidth = 0;
    if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) || tileWidth == 0)
        return false;
    const uint64_t samples = dir.planes() > 1 ? 1 : dir.samplesPerPixel;
    // A 1-bit tile 10 pixels wide would put the second column at bit 10, in the middle of a byte.
    // Separate planes hold one sample a pixel, so the other samples do not count.
    return uint64_t(tileWidth) * samples * dir.bitsPerSample % 8 == 0;
}

// Decides how to decode without reading pixels. Photometric kinds that the converter does not
// handle go to libtiff early, so the checks further down apply just to grey, palette, RGB and
// CMYK.
Status choosePlan(TIFF *tiff, const Directory &dir, Plan &plan)
{
    if (!TIFFIsCODECConfigured(dir.compression))
        return Unsupported;
    const bool jpeg = dir.compression == COMPRESSION_JPEG || dir.compression == COMPRESSION_OJPEG;
    if (jpeg && dir.bitsPerSample != 8)
        return Unsupported;
    switch (dir.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        plan.invert = dir.photometric == PHOTOMETRIC_MINISWHITE;
        break;
    case PHOTOMETRIC_PALETTE:
        plan.palette = true;
        break;
    case PHOTOMETRIC_RGB:
        plan.colourChannels = 3;
        break;
    case PHOTOMETRIC_SEPARATED: {
        uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
        // Ink sets other than CMYK, or fewer than four inks, have no direct conversion here.
        if (inkSet != INKSET_CMYK || dir.samplesPerPixel < 4)
            return planRgba(tiff, dir, plan);
        plan.colourChannels = 4;
        break;
    }
    default:
        return planRgba(tiff, dir, plan);
    }
    if (dir.compression == COMPRESSION_OJPEG)
        return planRgba(tiff, dir, plan);
    // The converter unpacks samples of 1 to 32 bits. Palette indices stop at 16 because the lookup
    // tables have at most 65536 entries and an index cannot be shortened as a level can.
    if (!unsignedSamples(dir) || dir.bitsPerSample == 0 || dir.bitsPerSample > 32
        || (plan.palette && dir.bitsPerSample > 16))
        return Unsupported;
    // With fewer samples than channels, the converter would take colours from the neighbouring
    // pixel or from a plane that does not exist.
    if (dir.samplesPerPixel < plan.colourChannels)
        return BadData;
    if (dir.tiled && !tileColumnsOnBytes(tiff, dir))
        return planRgba(tiff, dir, plan);
    if (plan.palette && !loadColormap(tiff, dir.bitsPerSample, plan.colours))
        return BadData;
    // Any sample beyond the colours is used as alpha, even if its type is unspecified. Palette
    // images ignore extra samples.
    plan.alpha = !plan.palette && dir.samplesPerPixel > plan.colourChannels;
    plan.premultiplied = plan.alpha && dir.firstExtraSample == EXTRASAMPLE_ASSOCALPHA;
    if (dir.bitsPerSample == 1 && dir.samplesPerPixel == 1) {
        plan.route = Route::Bits;
        plan.bitsPerPixel = 1;
        // The rows are copied as they are, so white-is-zero is expressed by the order of the
        // palette: index 0 is white and index 1 black. The invert flag is then cleared because
        // nothing is left to flip.
        if (!plan.palette)
            plan.colours = plan.invert ? std::vector<uint32_t>{0xFFFFFFFFu, Opaque}
                                       : std::vector<uint32_t>{Opaque, 0xFFFFFFFFu};
        plan.invert = false;
        return Success;
    }
    // Palettes deeper than 8 bits are expanded to 24-bit colour, since their indices do not fit in
    // a byte.
    if (plan.alpha)
        plan.bitsPerPixel = 32;
    else if (plan.colourChannels > 1 || (plan.palette && dir.bitsPerSample > 8))
        plan.bitsPerPixel = 24;
    else
        plan.bitsPerPixel = 8;
    return Success;
}

// Brings one channel of a row of samples to 8 bits a pixel through a table
// indexed by the sample (its top 16 bits past 16 bits a sample).
void unpackChannel(const uint8_t *row, uint16_t bits, size_t first, size_t step, uint32_t count,
                   const uint8_t *table, uint8_t *out)
{
    // Samples of 16 and 32 bits come from libtiff in host byte order, so they are loaded as
    // integers. memcpy is used because a row buffer position need not be aligned for them.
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
    // Shortens the value to the 16 bits the tables cover: a 24-bit sample loses its low 8 bits,
    // while 12-bit samples are used whole.
    const unsigned drop = bits > 16 ? bits - 16 : 0;
    for (uint32_t x = 0; x < count; ++x) {
        const uint64_t bit = uint64_t(first + x * step) * bits;
        const uint8_t *at = row + bit / 8;
        uint64_t value = 0;
        if (hostOrder24) {
            value = at[0] | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16;
        } else {
            // Just the bytes that the sample touches are read, so the last pixel does not run past
            // the row. Take 12-bit samples in bytes AB CD EF: the second starts at bit 12, so
            // reading begins at CD with 4 bits to skip; needed is 16, two bytes give CDEF, and the
            // mask leaves DEF.
            const unsigned needed = unsigned(bit % 8) + bits;
            const unsigned bytes = (needed + 7) / 8;
            for (unsigned i = 0; i < bytes; ++i)
                value = value << 8 | at[i];
            value = (value >> (bytes * 8 - needed)) & ((uint64_t(1) << bits) - 1);
        }
        out[x] = table[value >> drop];
    }
}

// Turns rows of samples, one plane or one per sample, into raster rows.
class RowConverter
{
public:
    // Prepares the lookup tables once so that converting a row is mostly indexing. Channels are
    // added in the order red, green, blue, or cyan, magenta, yellow, black, with alpha last, and
    // convert picks them by that position.
    RowConverter(const Directory &dir, const Plan &plan)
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
            // The three channels read the same index sample, and each looks up one byte of the
            // colour: red at shift 16, green at 8, blue at 0.
            for (int shift : {16, 8, 0}) {
                std::vector<uint8_t> table(levels);
                for (unsigned i = 0; i < levels; ++i)
                    table[i] = uint8_t(plan.colours[i] >> shift);
                addChannel(0, std::move(table));
            }
        } else {
            std::vector<uint8_t> levelTable = scaleTable(levels, false);
            // Grey with alpha still needs three colour channels for a 32-bit raster, so sample 0
            // is used for all three.
            const int colours = m_bitsPerPixel == 8 ? 1 : std::max<int>(3, plan.colourChannels);
            for (int c = 0; c < colours; ++c) {
                const uint16_t sample = plan.colourChannels > 1 ? uint16_t(c) : 0;
                addChannel(sample, plan.invert ? scaleTable(levels, true) : levelTable);
            }
            // Alpha gets the table that is never inverted, so white-is-zero images keep their
            // opacity.
            if (plan.alpha)
                addChannel(plan.colourChannels, levelTable);
        }
        for (Channel &channel : m_channels)
            channel.buffer.resize(m_width);
    }

    // Layouts whose rows can be converted where libtiff left them.
    bool inPlace(uint64_t scanlineBytes, uint32_t bytesPerLine) const
    {
        // libtiff packs the rows of a strip one after another. If raster lines were longer than
        // scanlines, the second row would already land in the wrong place.
        if (m_separate || scanlineBytes != bytesPerLine)
            return false;
        if (m_bitsPerPixel == 1)
            return true;
        // Each pixel's bytes are read before they are written over.
        return m_bits == 8 && uint64_t(m_samples) * 8 == uint64_t(m_bitsPerPixel);
    }

    // Takes one pointer for each plane and writes one raster row. out may be the same memory as
    // planes[0] just for the layouts that inPlace accepts.
    void convert(const uint8_t *const *planes, uint8_t *out)
    {
        if (m_bitsPerPixel == 1) {
            if (planes[0] != out)
                std::memcpy(out, planes[0], (size_t(m_width) + 7) / 8);
            return;
        }
        // Five is the largest number of channels: four inks and alpha.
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
                // Raster pixels are stored blue first, so red and blue trade places.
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

    // Divides the colours by alpha, rounding to nearest: 64 at alpha 128 becomes 16384 / 128,
    // which is 128. The cap handles colours larger than their alpha, which would overflow a byte.
    // Fully transparent pixels become black, as nothing can be recovered from them.
    static void unpremultiply(uint8_t *row, uint32_t width)
    {
        for (uint32_t x = 0; x < width; ++x, row += 4) {
            const unsigned alpha = row[3];
            if (alpha == 255)
                continue;
            for (int c = 0; c < 3; ++c)
                row[c] = alpha ? uint8_t(std::min(255u, (row[c] * 255u + alpha / 2) / alpha)) : 0;
        }
    }

private:
    // The plain ink model libtiff's RGBA interface applies, at any depth.
    void fromCmyk(const uint8_t *const *source, const size_t *step, uint8_t *out) const
    {
        const int bytes = m_bitsPerPixel / 8;
        for (uint32_t x = 0; x < m_width; ++x, out += bytes) {
            // Black scales the light that the other inks let through. Black 128 leaves 127, and
            // magenta 55 then gives green 127 * 200 / 255, which is 99.
            const unsigned white = 255u - source[3][x * step[3]];
            out[0] = uint8_t(white * (255u - source[2][x * step[2]]) / 255);
            out[1] = uint8_t(white * (255u - source[1][x * step[1]]) / 255);
            out[2] = uint8_t(white * (255u - source[0][x * step[0]]) / 255);
            if (bytes == 4)
                out[3] = source[4][x * step[4]];
        }
        // The loop has moved out past the end of the row, so it is stepped back by four bytes a
        // pixel first.
        if (bytes == 4 && m_premultiplied)
            unpremultiply(out - size_t(m_width) * 4, m_width);
    }

    // One output channel: which sample it reads, how levels are mapped, and room for one mapped
    // row.
    struct Channel
    {
        uint16_t sample;
        std::vector<uint8_t> table;    // empty: 8-bit samples taken as they are
        std::vector<uint8_t> buffer;
    };

    void addChannel(uint16_t sample, std::vector<uint8_t> table)
    {
        // The scaling table for 8-bit samples maps each level to itself, so it is dropped and
        // locate can point straight into the source row.
        if (m_bits == 8 && isIdentity(table))
            table.clear();
        m_channels.push_back(Channel{sample, std::move(table), {}});
    }

    // Gives convert a pointer and a step for one channel. Without a table these lead into the
    // plane itself: green of contiguous 8-bit RGB is at offset 1 with step 3, while as a separate
    // plane it has offset 0 and step 1. With a table, the row is first mapped into the channel's
    // buffer, where the step is 1.
    void locate(Channel &channel, const uint8_t *const *planes, const uint8_t *&source,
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

    // Used for palette indices narrower than a byte, which are widened without being scaled so
    // that they still point at the same colour.
    static std::vector<uint8_t> identityTable(unsigned levels)
    {
        std::vector<uint8_t> table(levels);
        for (unsigned i = 0; i < levels; ++i)
            table[i] = uint8_t(i);
        return table;
    }

    static std::vector<uint8_t> scaleTable(unsigned levels, bool inverted)
    {
        std::vector<uint8_t> table(levels);
        const uint64_t top = levels - 1;
        for (unsigned i = 0; i < levels; ++i) {
            // Spreads the levels over 0 to 255 with rounding. Of 16 levels, level 7 gives (1785 +
            // 7) / 15, which is 119, or 136 when inverted.
            const uint8_t level = top ? uint8_t((uint64_t(i) * 255 + top / 2) / top) : 0;
            table[i] = inverted ? uint8_t(255 - level) : level;
        }
        return table;
    }

    static bool isIdentity(const std::vector<uint8_t> &table)
    {
        for (size_t i = 0; i < table.size(); ++i) {
            if (table[i] != i)
                return false;
        }
        // Smaller tables can map each index to itself as well, but just a full one covers all
        // values of a byte.
        return table.size() == 256;
    }

    uint32_t m_width;
    uint16_t m_bits;
    uint16_t m_samples;
    bool m_separate;
    int32_t m_bitsPerPixel;
    bool m_premultiplied;
    bool m_cmyk;
    std::vector<Channel> m_channels;
};

bool readBytes(tmsize_t got, uint64_t wanted)
{
    // The sign is tested first because libtiff reports errors as -1, which would turn into a huge
    // number when cast. A short read counts as a failure too.
    return got >= 0 && uint64_t(got) == wanted;
}

// Decodes each strip directly into the raster and then converts its rows over themselves, so no
// second buffer is needed. The caller must have checked inPlace.
Status readStripsInPlace(TIFF *tiff, const Directory &dir, uint32_t rowsPerStrip,
                         RowConverter &converter, Raster &raster)
{
    const uint64_t line = raster.bytesPerLine;
    for (uint32_t row = 0; row < dir.height; row += rowsPerStrip) {
        // The last strip may hold fewer rows, and asking for more would write past the end of the
        // raster.
        const uint32_t rows = std::min(rowsPerStrip, dir.height - row);
        const uint64_t bytes = rows * line;
        uint8_t *first = raster.row(int32_t(row));
        if (!readBytes(TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, row, 0), first,
                                            tmsize_t(bytes)), bytes))
            return BadData;
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t *at = first + r * line;
            converter.convert(&at, at);
        }
    }
    return Success;
}

// Needs memory for just one row. Rows are requested from top to bottom because compressed strips
// cannot be entered in the middle; the single plane pointer means this path is not for separate
// planes.
Status readScanlines(TIFF *tiff, const Directory &dir, uint64_t scanline, RowConverter &converter,
                     Raster &raster)
{
    std::vector<uint8_t> buffer(scanline);
    const uint8_t *planes[1] = {buffer.data()};
    for (uint32_t row = 0; row < dir.height; ++row) {
        if (TIFFReadScanline(tiff, buffer.data(), row, 0) < 0)
            return BadData;
        converter.convert(planes, raster.row(int32_t(row)));
    }
    return Success;
}

// A band of whole rows, one buffer a plane, filled from strips or tiles.
struct Band
{
    std::vector<std::vector<uint8_t>> planes;
    std::vector<const uint8_t *> rowPointers;

    bool allocate(uint16_t count, uint64_t rows, uint64_t scanline)
    {
        // The limits are tested by division so that the products cannot overflow. scanline must
        // not be zero, which readSamples has ruled out.
        if (rows > MaxScratchBytes / scanline || rows * scanline > MaxScratchBytes / count)
            return false;
        planes.assign(count, std::vector<uint8_t>(rows * scanline));
        rowPointers.resize(count);
        return true;
    }

    // Row 0 of the band goes to raster row first. The pointers are moved on in all planes
    // together, so the samples of one pixel stay matched.
    void convertRows(uint32_t first, uint32_t rows, uint64_t scanline, RowConverter &converter,
                     Raster &raster)
    {
        for (uint32_t r = 0; r < rows; ++r) {
            for (size_t p = 0; p < planes.size(); ++p)
                rowPointers[p] = planes[p].data() + r * scanline;
            converter.convert(rowPointers.data(), raster.row(int32_t(first + r)));
        }
    }
};

Status readStrips(TIFF *tiff, const Directory &dir, uint64_t scanline, RowConverter &converter,
                  Raster &raster)
{
    uint32_t rowsPerStrip = dir.height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // The tag may be zero or far larger than the image. Keeping it within 1 and the height makes
    // the loops advance and stops the row counter from wrapping.
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, dir.height);
    if (converter.inPlace(scanline, raster.bytesPerLine))
        return readStripsInPlace(tiff, dir, rowsPerStrip, converter, raster);
    const uint16_t planes = dir.planes();
    // Separate planes cannot be read this way, because a raster row needs the same row from all
    // planes at once.
    if (planes == 1 && rowsPerStrip * scanline > LargeStripBytes)
        return readScanlines(tiff, dir, scanline, converter, raster);
    Band band;
    if (!band.allocate(planes, rowsPerStrip, scanline))
        return TooLarge;
    for (uint32_t row = 0; row < dir.height; row += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, dir.height - row);
        const uint64_t bytes = rows * scanline;
        // All planes of the band must be filled before the rows are converted.
        for (uint16_t p = 0; p < planes; ++p) {
            const uint32_t strip = TIFFComputeStrip(tiff, row, p);
            if (!readBytes(TIFFReadEncodedStrip(tiff, strip, band.planes[p].data(), tmsize_t(bytes)),
                           bytes))
                return BadData;
        }
        band.convertRows(row, rows, scanline, converter, raster);
    }
    return Success;
}

Status readTiles(TIFF *tiff, const Directory &dir, uint64_t scanline, RowConverter &converter,
                 Raster &raster)
{
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth)
        || !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight) || tileWidth == 0 || tileHeight == 0)
        return BadData;
    // Rows of a tile below the image are never copied, so the band need not have space for them.
    // The tile buffer itself keeps its full size.
    tileHeight = std::min(tileHeight, dir.height);
    const uint64_t tileBytes = TIFFTileSize64(tiff);
    const uint64_t tileRowBytes = TIFFTileRowSize64(tiff);
    if (tileBytes == 0 || tileRowBytes == 0 || tileBytes > MaxScratchBytes)
        return tileBytes == 0 ? BadData : TooLarge;
    const uint16_t planes = dir.planes();
    const uint64_t pixelBits = uint64_t(dir.bitsPerSample) * (planes > 1 ? 1 : dir.samplesPerPixel);
    Band band;
    if (!band.allocate(planes, tileHeight, scanline))
        return TooLarge;
    std::vector<uint8_t> tile(tileBytes);
    for (uint32_t row = 0; row < dir.height; row += tileHeight) {
        const uint32_t rows = std::min(tileHeight, dir.height - row);
        for (uint16_t p = 0; p < planes; ++p) {
            for (uint32_t column = 0; column < dir.width; column += tileWidth) {
                const uint32_t index = TIFFComputeTile(tiff, column, row, 0, p);
                // Tiles at the right and bottom edges are stored padded to full size, so a whole
                // tile is expected there as well.
                if (!readBytes(TIFFReadEncodedTile(tiff, index, tile.data(), tmsize_t(tileBytes)),
                               tileBytes))
                    return BadData;
                const uint64_t offset = column * pixelBits / 8;
                // Cuts off the padding of the last column. With 8-bit RGB, 20 pixels wide in tiles
                // of 16, the second column starts at byte 48 of 60, so 12 of the tile's 48 bytes
                // are copied. The subtraction cannot wrap because readSamples requires a scanline
                // that covers the full width.
                const uint64_t copied = std::min(tileRowBytes, scanline - offset);
                for (uint32_t r = 0; r < rows; ++r) {
                    std::memcpy(band.planes[p].data() + r * scanline + offset,
                                tile.data() + r * tileRowBytes, copied);
                }
            }
        }
        band.convertRows(row, rows, scanline, converter, raster);
    }
    return Success;
}

Status readSamples(TIFF *tiff, const Directory &dir, const Plan &plan, Raster &raster)
{
    const uint64_t scanline = TIFFScanlineSize64(tiff);
    const uint64_t pixelBits = uint64_t(dir.bitsPerSample) * (dir.planes() > 1 ? 1 : dir.samplesPerPixel);
    // The converter trusts the width, so a scanline shorter than its pixels would be read past its
    // end.
    if (scanline == 0 || scanline < (uint64_t(dir.width) * pixelBits + 7) / 8)
        return BadData;
    if (scanline > MaxScratchBytes)
        return TooLarge;
    RowConverter converter(dir, plan);
    return dir.tiled ? readTiles(tiff, dir, scanline, converter, raster)
                     : readStrips(tiff, dir, scanline, converter, raster);
}

// Releases libtiff's image state on every return once it has been set up.
struct RgbaImageEnd
{
    TIFFRGBAImage *image;
    ~RgbaImageEnd() { TIFFRGBAImageEnd(image); }
};

Status readRgba(TIFF *tiff, Raster &raster)
{
    TIFFRGBAImage image = {};
    char message[1024] = {};
    // The 1 tells libtiff to stop at the first read error instead of going on with damaged data.
    if (!TIFFRGBAImageBegin(&image, tiff, 1, message))
        return Unsupported;
    RgbaImageEnd end{&image};
    // libtiff writes width times height pixels straight into the raster, so its own idea of the
    // size must agree with the allocation.
    if (image.width != uint32_t(raster.width) || image.height != uint32_t(raster.height))
        return BadData;
    // Asking for the stored orientation keeps libtiff from flipping rows;
    // orientRaster turns every route upright alike.
    image.req_orientation = image.orientation;
    if (!TIFFRGBAImageGet(&image, reinterpret_cast<uint32_t *>(raster.data), image.width,
                          image.height))
        return BadData;
    // Pixels arrive as red, green, blue, alpha bytes with alpha multiplied in.
    for (int32_t y = 0; y < raster.height; ++y) {
        uint8_t *row = raster.row(y);
        for (int32_t x = 0; x < raster.width; ++x)
            std::swap(row[4 * x], row[4 * x + 2]);
        // Shares the converter's routine, so both routes give the caller colours that are not
        // multiplied by alpha.
        if (image.alpha)
            RowConverter::unpremultiply(row, uint32_t(raster.width));
    }
    raster.hasAlpha = image.alpha != 0;
    return Success;
}

Status decodeDirectory(TIFF *tiff, const Directory &dir, Raster &raster)
{
    Plan plan;
    Status status = choosePlan(tiff, dir, plan);
    if (status != Success)
        return status;
    // The depth comes from the plan, so a file that cannot be decoded is refused before memory is
    // taken.
    status = raster.allocate(int32_t(dir.width), int32_t(dir.height), plan.bitsPerPixel);
    if (status != Success)
        return status;
    if (plan.route == Route::Rgba) {
        status = readRgba(tiff, raster);
    } else {
        status = readSamples(tiff, dir, plan, raster);
        raster.hasAlpha = plan.alpha;
        // At 24 bits the colours are already in the pixels and no palette is passed on. For grey
        // images of 8 bits the list is empty, so the raster has none either.
        if (plan.bitsPerPixel <= 8)
            raster.palette = std::move(plan.colours);
    }
    if (status != Success)
        return status;
    raster.photometric = int16_t(dir.photometric);
    raster.dpiX = dir.dpiX;
    raster.dpiY = dir.dpiY;
    // Comes after the pixels, palette and resolution are in place, because it works on the
    // complete raster.
    return orientRaster(raster, dir.orientation);
}

} // namespace

// Reads tags alone and does not choose a plan, so it can succeed for a file that decoding then
// refuses as unsupported.
Status probeTiff(const Input &input, ProbeResult &result)
{
    TiffReadSource source{&input};
    TiffHandle tiff = openTiffForReading(source);
    Directory dir;
    if (!tiff || !readDirectory(tiff.get(), dir))
        return BadData;
    result.formatCode = TiffCode;
    // Reports the upright picture: 3000 by 2000 stored with orientation 6 is announced as 2000 by
    // 3000, with the two resolutions swapped as well.
    result.width = int32_t(dir.transposed() ? dir.height : dir.width);
    result.height = int32_t(dir.transposed() ? dir.width : dir.height);
    result.dpiX = dir.transposed() ? dir.dpiY : dir.dpiX;
    result.dpiY = dir.transposed() ? dir.dpiX : dir.dpiY;
    result.photometric = int16_t(dir.photometric);
    return Success;
}

Status decodeTiff(const Input &input, const DecodeRequest &, DecodeResult &result)
{
    TiffReadSource source{&input};
    TiffHandle tiff = openTiffForReading(source);
    Directory dir;
    if (!tiff || !readDirectory(tiff.get(), dir))
        return BadData;
    const Status status = decodeDirectory(tiff.get(), dir, result.raster);
    if (status != Success) {
        // A failure may come after some rows were written, so the raster is reset and the caller
        // never gets half a picture.
        result.raster = Raster();
        return status;
    }
    result.formatCode = TiffCode;
    result.encodedLength = int64_t(input.size);
    return Success;
}

} // namespace vyengine
