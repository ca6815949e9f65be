// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYENGINE_ZIPMERGED_H
#define VYENGINE_ZIPMERGED_H

#include "dispatch.h"
#include "format.h"

#include <zip.h>

#include <cstring>
#include <memory>
#include <vector>

namespace vyengine {

// Krita and OpenRaster documents are ZIP archives whose first entry,
// "mimetype", names the kind, and which keep the flattened picture as
// mergedimage.png. Shared by both families.

// Merged images larger than this unpacked are refused before unpacking.
constexpr zip_uint64_t MaxMergedImageBytes = zip_uint64_t(256) << 20;

// The archive's first entry, stored uncompressed, is the mimetype. The
// archive's own signature is part of the test: other files, such as an
// uncompressed picture of the right bytes, may hold the text at offset 30.
inline bool startsWithMimetype(const Input &input, const char *mimetype)
{
    const size_t length = std::strlen(mimetype);
    return input.data && input.size >= 38 + length && std::memcmp(input.data, "PK\x03\x04", 4) == 0
           && std::memcmp(input.data + 30, "mimetype", 8) == 0
           && std::memcmp(input.data + 38, mimetype, length) == 0;
}

struct ZipArchiveCloser
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};

struct ZipFileCloser
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

// The bytes of mergedimage.png, its unpacked size checked first.
inline Status unpackMergedImage(const Input &input, std::vector<uint8_t> &bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(input.data, input.size, 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return NoMemory;
    }
    std::unique_ptr<zip_t, ZipArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        return BadData;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive.get(), "mergedimage.png", 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return Unsupported;
    if (stat.size == 0)
        return BadData;
    if (stat.size > MaxMergedImageBytes)
        return TooLarge;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), stat.index, 0));
    if (!file)
        return BadData;
    bytes.resize(size_t(stat.size));
    if (zip_fread(file.get(), bytes.data(), stat.size) != zip_int64_t(stat.size))
        return BadData;
    uint8_t extra;
    return zip_fread(file.get(), &extra, 1) == 0 ? Success : BadData;
}

// The merged image through the PNG codec, reported as the document's format.
inline Status decodeMergedImage(const Input &input, int32_t formatCode, DecodeResult &result)
{
    const Format *png = formatForCode(PngFormatCode);
    if (!png)
        return Unsupported;
    std::vector<uint8_t> bytes;
    Status status = unpackMergedImage(input, bytes);
    if (status != Success)
        return status;
    status = decodeWith(*png, Input{bytes.data(), bytes.size()}, DecodeRequest(), result);
    if (status != Success)
        return status;
    result.formatCode = formatCode;
    result.encodedLength = int64_t(input.size);
    return Success;
}

inline Status probeMergedImage(const Input &input, int32_t formatCode, ProbeResult &result)
{
    const Format *png = formatForCode(PngFormatCode);
    if (!png)
        return Unsupported;
    std::vector<uint8_t> bytes;
    Status status = unpackMergedImage(input, bytes);
    if (status != Success)
        return status;
    status = probeWith(*png, Input{bytes.data(), bytes.size()}, result);
    if (status == Success)
        result.formatCode = formatCode;
    return status;
}

} // namespace vyengine

#endif // VYENGINE_ZIPMERGED_H
