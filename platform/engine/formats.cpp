/*
 * Keeps the formats in one ordered table and finds an entry by its code or by letting each sniffer
 * look at the bytes. The first entry that answers wins, so the order of the table decides between
 * overlapping sniffers. It is built on first use and never changed, so the pointers handed out
 * stay valid.
 */
#include "format.h"

namespace vyengine {

extern const Format pcxFormat;
extern const Format gifFormat;
extern const Format tiffFormat;
extern const Format tgaFormat;
extern const Format bmpFormat;
extern const Format jpegFormat;
extern const Format pngFormat;
extern const Format jp2Format;
extern const Format wmfFormat;
extern const Format emfFormat;
extern const Format rtfFormat;
extern const Format svgFormat;

const std::vector<Format> &formats()
{
    static const std::vector<Format> table = {
        tiffFormat, jpegFormat, pngFormat, gifFormat, bmpFormat,
        wmfFormat, emfFormat, rtfFormat, svgFormat,
        pcxFormat, jp2Format,
        tgaFormat, // no signature: tried last
    };
    return table;
}

const Format *formatForCode(int32_t code)
{
    for (const Format &format : formats()) {
        if (format.code == code)
            return &format;
        for (const int32_t *extra = format.extraCodes; extra && *extra; ++extra) {
            if (*extra == code)
                return &format;
        }
    }
    return nullptr;
}

const Format *sniffFormat(const Input &input)
{
    for (const Format &format : formats()) {
        if (format.sniff && format.sniff(input))
            return &format;
    }
    return nullptr;
}

Status encodeAs(int32_t code, const Raster &image, std::vector<uint8_t> &out)
{
    const Format *format = formatForCode(code);
    if (!format || !format->encode)
        return Unsupported;
    // The code asked for is passed on, not the entry's own, because one encoder may answer to
    // several.
    return format->encode(image, code, out);
}

} // namespace vyengine
