#ifndef VYENGINE_FORMAT_H
#define VYENGINE_FORMAT_H

#include "raster.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vyengine {

// Bytes of one encoded file, whole in memory (a mapped file or the caller's
// buffer). Decoders never read outside [data, data + size).
struct Input
{
    const uint8_t *data = nullptr;
    size_t size = 0;
};

class MappedFile;

// Rows a decoder gives on demand, behind a bitmap that holds no pixels.
// readRow writes bytesPerLine bytes, row padding zeroed. Rows are asked for
// top-down; a source that is not seekable may be slow, never wrong, for a
// row asked out of order.
class RowSource
{
public:
    virtual ~RowSource() = default;
    virtual Status readRow(int32_t y, uint8_t *out) = 0;
    virtual bool seekable() const { return false; }
};

struct ProbeResult
{
    int32_t formatCode = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t dpiX = 0;
    int32_t dpiY = 0;
    int16_t photometric = 2;
};

struct DecodeRequest
{
    // Engine-wide vector resolution at the time of the decode; 0 means the
    // drawing's own.
    int32_t vectorDpiX = 0;
    int32_t vectorDpiY = 0;
    // The mapping the input lies in, null for the caller's memory, which
    // lives only for the call: see holdInput().
    std::shared_ptr<const MappedFile> file;
    // The caller reads rows through the engine's row access and takes a
    // row source in place of pixels.
    bool rowsOnDemand = false;
};

struct DecodeResult
{
    int32_t formatCode = 0;
    int64_t encodedLength = 0;     // bytes the image occupies in the input
    Raster raster;                 // with rows set: the fields, no pixels
    std::unique_ptr<RowSource> rows;
};

struct Format
{
    int32_t code;
    const char16_t *extensions;    // comma-separated, lower case
    bool (*sniff)(const Input &input);
    Status (*probe)(const Input &input, ProbeResult &result);
    Status (*decode)(const Input &input, const DecodeRequest &request, DecodeResult &result);
    // Encodes 1-, 8-, 24- or 32-bit pixels; code is the one asked for (for
    // example 29 instead of 3).
    Status (*encode)(const Raster &image, int32_t code, std::vector<uint8_t> &out);
    const int32_t *extraCodes;     // further codes encode answers to, 0-terminated; may be null
};

// Each format file defines "extern const Format <name>Format" and adds one
// line to the table in formats.cpp.

// The one table of formats: the format list, the probe and the dispatch.
const std::vector<Format> &formats();
const Format *formatForCode(int32_t code);
const Format *sniffFormat(const Input &input);

// Encodes with the format of the given code, for documents that embed a
// picture in another format.
Status encodeAs(int32_t code, const Raster &image, std::vector<uint8_t> &out);

} // namespace vyengine

#endif // VYENGINE_FORMAT_H
