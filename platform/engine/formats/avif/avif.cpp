#include "../heif/heifcodec.h"

/*
 * AVIF (code 311), the HEIF box layout with AV1 images, through libheif and
 * libaom or dav1d: the primary image as displayed, with its alpha, at 24
 * or 32 bits; 10- and 12-bit images are rounded to 8 bits. Writing gives
 * AV1 at libaom's default quality through libheif, with alpha when a pixel
 * is translucent. Sides of 32768 pixels and more are refused both ways.
 */

namespace vyengine {

namespace {

SniffStrength sniffAvif(const Input &input)
{
    return sniffHeifBrands(input, HeifCoding::Av1);
}

Status probeAvif(const Input &input, ProbeResult &result)
{
    return probeHeifImage(input, AvifFormatCode, result);
}

Status decodeAvif(const Input &input, const DecodeRequest &, DecodeResult &result)
{
    return decodeHeifImage(input, AvifFormatCode, result);
}

Status encodeAvif(const Raster &image, int32_t, std::vector<uint8_t> &out)
{
    return encodeHeifImage(image, HeifCoding::Av1, out);
}

} // namespace

const Signature avifSignatures[] = {{4, "ftypavif", 8}, {4, "ftypavis", 8}, {}};

extern const Format avifFormat = {
    AvifFormatCode, "AVIF", u"avif,avifs", avifSignatures, sniffAvif,
    probeAvif, decodeAvif, encodeAvif, nullptr,
};

} // namespace vyengine
