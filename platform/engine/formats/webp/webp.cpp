/*
 * WebP through libwebp: lossy and lossless files, with or without alpha.
 * Still images come out at 24 bits, or 32 with alpha when the file has
 * it; an animation gives its first frame composed on the canvas, at 32
 * bits. ICC profiles and EXIF are not applied; probes report the EXIF
 * orientation for the caller to apply. Writing gives a lossy file
 * at the library's default quality, 75, with alpha kept losslessly when the
 * pixels have any that is not opaque.
 */

#include "bytes.h"
#include "exif.h"
#include "format.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace vyengine {

namespace {

bool isWebp(const Input &input)
{
    return input.size >= 12 && std::memcmp(input.data, "RIFF", 4) == 0 && std::memcmp(input.data + 8, "WEBP", 4) == 0;
}

Status statusOf(VP8StatusCode code)
{
    switch (code) {
    case VP8_STATUS_OK:
        return Success;
    case VP8_STATUS_OUT_OF_MEMORY:
        return NoMemory;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return Unsupported;
    default:
        return BadData;
    }
}

Status featuresOf(const Input &input, WebPBitstreamFeatures &features)
{
    if (!isWebp(input))
        return BadData;
    const Status status = statusOf(WebPGetFeatures(input.data, input.size, &features));
    if (status != Success)
        return status;
    return features.width > 0 && features.height > 0 ? Success : BadData;
}

struct AnimDecoderDeleter { void operator()(WebPAnimDecoder *decoder) const { WebPAnimDecoderDelete(decoder); } };

Status decodeFirstFrame(const Input &input, const WebPBitstreamFeatures &features, Raster &raster)
{
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return Failure;
    options.color_mode = MODE_BGRA;
    options.use_threads = 1;
    const WebPData data = {input.data, input.size};
    const std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
    WebPAnimInfo info;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info))
        return BadData;
    if (int32_t(info.canvas_width) != features.width || int32_t(info.canvas_height) != features.height)
        return BadData;
    uint8_t *canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas)
        return BadData;
    const Status status = raster.allocateForOverwrite(features.width, features.height, 32);
    if (status != Success)
        return status;
    const size_t rowBytes = size_t(features.width) * 4;
    bool opaque = true;
    for (int32_t y = 0; y < features.height; ++y) {
        const uint8_t *from = canvas + rowBytes * size_t(y);
        std::memcpy(raster.row(y), from, rowBytes);
        for (size_t x = 3; x < rowBytes && opaque; x += 4)
            opaque = from[x] == 0xFF;
    }
    raster.hasAlpha = !opaque;
    return Success;
}

Status decodeStill(const Input &input, const WebPBitstreamFeatures &features, Raster &raster)
{
    const bool alpha = features.has_alpha != 0;
    Status status = raster.allocateForOverwrite(features.width, features.height, alpha ? 32 : 24);
    if (status != Success)
        return status;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return Failure;
    config.options.use_threads = 1;
    config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = raster.data;
    config.output.u.RGBA.stride = int(raster.bytesPerLine);
    config.output.u.RGBA.size = raster.storage.size();
    status = statusOf(WebPDecode(input.data, input.size, &config));
    WebPFreeDecBuffer(&config.output);
    if (status != Success)
        return status;
    // The library leaves the padding of 24-bit rows as it found it.
    const size_t used = size_t(features.width) * 3;
    if (!alpha && raster.bytesPerLine > used) {
        for (int32_t y = 0; y < raster.height; ++y)
            std::memset(raster.row(y) + used, 0, raster.bytesPerLine - used);
    }
    raster.hasAlpha = alpha;
    return Success;
}

// The orientation of the EXIF chunk, found by walking the RIFF chunks.
uint16_t exifOrientationOf(const Input &input)
{
    constexpr size_t ChunkHeader = 8;
    size_t pos = 12;
    while (pos <= input.size && input.size - pos >= ChunkHeader) {
        const uint32_t length = le32(input.data + pos + 4);
        const size_t body = pos + ChunkHeader;
        if (length > input.size - body)
            break;
        if (std::memcmp(input.data + pos, "EXIF", 4) == 0)
            return exifOrientationAfterHeader(input.data + body, length);
        pos = body + length + (length & 1);
    }
    return UprightOrientation;
}

Status probeWebp(const Input &input, ProbeResult &result)
{
    WebPBitstreamFeatures features;
    const Status status = featuresOf(input, features);
    if (status != Success)
        return status;
    result = ProbeResult();
    result.formatCode = WebpFormatCode;
    result.width = features.width;
    result.height = features.height;
    result.photometric = RgbPhotometric;
    result.orientation = exifOrientationOf(input);
    return Success;
}

Status decodeWebp(const Input &input, const DecodeRequest &, DecodeResult &result)
{
    WebPBitstreamFeatures features;
    Status status = featuresOf(input, features);
    if (status != Success)
        return status;
    if (!withinPixelCeiling(features.width, features.height, 32))
        return TooLarge;
    status = features.has_animation ? decodeFirstFrame(input, features, result.raster)
                                    : decodeStill(input, features, result.raster);
    if (status != Success) {
        result.raster = Raster();
        return status;
    }
    result.raster.photometric = RgbPhotometric;
    result.formatCode = WebpFormatCode;
    result.encodedLength = int64_t(input.size);
    return Success;
}

int appendOutput(const uint8_t *data, size_t size, const WebPPicture *picture)
{
    auto *out = static_cast<std::vector<uint8_t> *>(picture->custom_ptr);
    try {
        out->insert(out->end(), data, data + size);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

struct PictureGuard
{
    WebPPicture *picture;
    ~PictureGuard() { WebPPictureFree(picture); }
};

uint32_t indexedColour(const Raster &raster, const uint8_t *row, int32_t x)
{
    if (raster.bitsPerPixel == 1) {
        const uint32_t bit = row[x >> 3] >> (7 - (x & 7)) & 1u;
        if (bit < raster.palette.size())
            return raster.palette[bit];
        const bool black = raster.photometric == WhiteIsZeroPhotometric ? bit : !bit;
        return black ? 0xFF000000u : 0xFFFFFFFFu;
    }
    const uint32_t index = row[x];
    if (raster.palette.empty())
        return 0xFF000000u | index * 0x010101u;
    return index < raster.palette.size() ? raster.palette[index] : 0xFF000000u;
}

// 1- and 8-bit pixels as BGRA for the library's import.
std::vector<uint8_t> expandedIndices(const Raster &raster)
{
    std::vector<uint8_t> pixels(size_t(raster.width) * size_t(raster.height) * 4);
    uint8_t *out = pixels.data();
    for (int32_t y = 0; y < raster.height; ++y) {
        const uint8_t *row = raster.row(y);
        for (int32_t x = 0; x < raster.width; ++x, out += 4) {
            const uint32_t colour = indexedColour(raster, row, x);
            out[0] = uint8_t(colour);
            out[1] = uint8_t(colour >> 8);
            out[2] = uint8_t(colour >> 16);
            out[3] = uint8_t(colour >> 24);
        }
    }
    return pixels;
}

Status encodeWebp(const Raster &raster, int32_t, std::vector<uint8_t> &out)
{
    const int32_t bits = raster.bitsPerPixel;
    if (!raster.data || raster.width <= 0 || raster.height <= 0
        || raster.bytesPerLine < (uint64_t(raster.width) * uint64_t(std::max(bits, 0)) + 7) / 8)
        return BadArgument;
    if (bits != 1 && bits != 8 && bits != 24 && bits != 32)
        return Unsupported;
    if (raster.width > WEBP_MAX_DIMENSION || raster.height > WEBP_MAX_DIMENSION)
        return Unsupported;

    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
        return Failure;
    config.thread_level = 1;
    picture.width = raster.width;
    picture.height = raster.height;
    const PictureGuard guard{&picture};
    const int stride = int(raster.bytesPerLine);
    int imported = 0;
    if (bits == 32 && raster.hasAlpha) {
        imported = WebPPictureImportBGRA(&picture, raster.data, stride);
    } else if (bits == 32) {
        imported = WebPPictureImportBGRX(&picture, raster.data, stride);
    } else if (bits == 24) {
        imported = WebPPictureImportBGR(&picture, raster.data, stride);
    } else {
        const std::vector<uint8_t> pixels = expandedIndices(raster);
        imported = WebPPictureImportBGRA(&picture, pixels.data(), raster.width * 4);
    }
    if (!imported)
        return NoMemory;

    out.clear();
    picture.writer = appendOutput;
    picture.custom_ptr = &out;
    if (WebPEncode(&config, &picture))
        return Success;
    out.clear();
    switch (picture.error_code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BAD_WRITE:
        return NoMemory;
    case VP8_ENC_ERROR_BAD_DIMENSION:
    case VP8_ENC_ERROR_FILE_TOO_BIG:
        return Unsupported;
    default:
        return Failure;
    }
}

} // namespace

const Signature webpSignatures[] = {{0, "RIFF", 4}, {8, "WEBP", 4}, {}};

extern const Format webpFormat = {
    WebpFormatCode, "WEBP", u"webp", webpSignatures, sniffAs<isWebp, FullSignature>,
    probeWebp, decodeWebp, encodeWebp, nullptr,
};

} // namespace vyengine
