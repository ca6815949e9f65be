// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tiffcodec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vyengine {

namespace {

// Presents a TIFF held in memory to libtiff through read, write, seek and size callbacks over a
// TiffReadSource or TiffWriteSink. The cursor in that object is what links one callback to the
// next. Reading also maps the input, so libtiff can decode from its bytes directly, while writing
// grows the sink's vector. Both ways of opening go through openClient, which silences messages and
// limits allocations. A reading handle is then checked for Group 3 rows without EOL codes, because
// the decoder must be switched before the first strip is decoded.
constexpr tmsize_t MaxSingleAllocation = tmsize_t(1) << 30;
constexpr uint64_t MaxWrittenBytes = uint64_t(1) << 40;

// Returning 1 tells libtiff the message has been dealt with, so its global handler, which would
// print, is not called.
int ignoreMessage(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// Works out where a seek lands without moving anything, so a refused seek leaves the caller's
// position as it was.
bool seekTarget(uint64_t position, uint64_t size, toff_t offset, int whence, uint64_t &target)
{
    // toff_t is unsigned, so a backward seek arrives wrapped around; the cast brings its sign
    // back.
    const int64_t delta = int64_t(offset);
    uint64_t base = 0;
    switch (whence) {
    case SEEK_SET:
        target = offset;
        return true;
    case SEEK_CUR:
        base = position;
        break;
    case SEEK_END:
        base = size;
        break;
    default:
        return false;
    }
    // Refuses to land before byte 0. Adding one before negating keeps the least int64_t from
    // overflowing: with base 10, a delta of -10 gives 9 and passes to target 0, while -11 gives 10
    // and is refused.
    if (delta < 0 && uint64_t(-(delta + 1)) >= base)
        return false;
    target = base + uint64_t(delta);
    return true;
}

// Shared by both read callbacks. At or past the end it gives 0 bytes, near the end a short count,
// and the position moves by what was copied.
tmsize_t copyOut(const uint8_t *data, uint64_t size, uint64_t &position, void *buffer,
                 tmsize_t count)
{
    if (count <= 0 || position >= size)
        return 0;
    const uint64_t taken = std::min<uint64_t>(uint64_t(count), size - position);
    std::memcpy(buffer, data + position, size_t(taken));
    position += taken;
    return tmsize_t(taken);
}

tmsize_t readInput(thandle_t handle, void *buffer, tmsize_t count)
{
    auto *source = static_cast<TiffReadSource *>(handle);
    return copyOut(source->input->data, source->input->size, source->position, buffer, count);
}

tmsize_t refuseWrite(thandle_t, void *, tmsize_t)
{
    return -1;
}

toff_t seekInput(thandle_t handle, toff_t offset, int whence)
{
    auto *source = static_cast<TiffReadSource *>(handle);
    uint64_t target = 0;
    if (!seekTarget(source->position, source->input->size, offset, whence, target))
        return toff_t(-1);
    // The new position may lie past the end; the next read then returns 0 bytes.
    source->position = target;
    return target;
}

toff_t inputSize(thandle_t handle)
{
    return static_cast<TiffReadSource *>(handle)->input->size;
}

tmsize_t readWritten(thandle_t handle, void *buffer, tmsize_t count)
{
    auto *sink = static_cast<TiffWriteSink *>(handle);
    return copyOut(sink->bytes->data(), sink->bytes->size(), sink->position, buffer, count);
}

tmsize_t writeBytes(thandle_t handle, void *buffer, tmsize_t count)
{
    auto *sink = static_cast<TiffWriteSink *>(handle);
    std::vector<uint8_t> &bytes = *sink->bytes;
    // Both operands are limited before they are added, so the sum below cannot wrap.
    if (count < 0 || sink->position > MaxWrittenBytes || uint64_t(count) > MaxWrittenBytes)
        return -1;
    const auto *from = static_cast<const uint8_t *>(buffer);
    const uint64_t end = sink->position + uint64_t(count);
    if (end > MaxWrittenBytes)
        return -1;
    try {
        // The usual case, appending at the end, lets the vector grow without zeroing bytes that
        // are overwritten at once.
        if (sink->position == bytes.size()) {
            bytes.insert(bytes.end(), from, from + count);
        } else {
            // libtiff also goes back to patch earlier bytes, so the vector grows only when the
            // write passes its end. With 100 bytes held, 8 bytes at position 96 make it 104; a gap
            // left by a seek past the end is filled with zeros.
            if (end > bytes.size())
                bytes.resize(size_t(end));
            std::memcpy(bytes.data() + sink->position, from, size_t(count));
        }
    } catch (...) {
        // Nothing may unwind through libtiff's frames.
        return -1;
    }
    sink->position = end;
    return count;
}

toff_t seekWritten(thandle_t handle, toff_t offset, int whence)
{
    auto *sink = static_cast<TiffWriteSink *>(handle);
    uint64_t target = 0;
    if (!seekTarget(sink->position, sink->bytes->size(), offset, whence, target)
        || target > MaxWrittenBytes)
        return toff_t(-1);
    sink->position = target;
    return target;
}

toff_t writtenSize(thandle_t handle)
{
    return static_cast<TiffWriteSink *>(handle)->bytes->size();
}

// The bytes belong to the caller and outlive the handle, so closing releases nothing.
int closeNothing(thandle_t)
{
    return 0;
}

// Returning 0 says there is no mapping, so libtiff uses the read callback.
int mapNothing(thandle_t, void **, toff_t *)
{
    return 0;
}

// libtiff decodes strips and tiles where they lie in the input, which its
// codecs only read, instead of copying each into a buffer of its own.
int mapInput(thandle_t handle, void **base, toff_t *size)
{
    const Input &input = *static_cast<TiffReadSource *>(handle)->input;
    *base = const_cast<uint8_t *>(input.data);
    *size = input.size;
    return 1;
}

void unmapNothing(thandle_t, void *, toff_t)
{
}

struct OptionsDeleter
{
    void operator()(TIFFOpenOptions *options) const { TIFFOpenOptionsFree(options); }
};

TiffHandle openClient(const char *mode, thandle_t handle, TIFFReadWriteProc read,
                      TIFFReadWriteProc write, TIFFSeekProc seek, TIFFSizeProc size,
                      TIFFMapFileProc map)
{
    // The options serve only the open call and are freed on return, whether or not it succeeded.
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ignoreMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreMessage, nullptr);
    // A damaged directory can ask for huge buffers; a single request above 1 GiB fails inside
    // libtiff instead.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), MaxSingleAllocation);
    return TiffHandle(TIFFClientOpenExt("memory", mode, handle, read, write, seek, closeNothing,
                                        size, map, unmapNothing, options.get()));
}

// An EOL code is eleven zero bits and a one; no run of modified Huffman
// codes holds more than ten zeros.
bool holdsEolCode(const uint8_t *data, uint64_t size, bool lowBitFirst)
{
    // The run of zeros carries over byte borders: 0x00 then 0x10, high bit first, is eleven zeros
    // and a one, hence an EOL code.
    unsigned zeros = 0;
    for (uint64_t i = 0; i < size; ++i) {
        for (int k = 0; k < 8; ++k) {
            const bool one = data[i] >> (lowBitFirst ? k : 7 - k) & 1;
            if (one && zeros >= 11)
                return true;
            zeros = one ? 0 : zeros + 1;
        }
    }
    return false;
}

// One-dimensional Group 3 strips without EOL codes are modified Huffman rows
// that do not start on bytes, which libtiff's modified Huffman decoder reads
// when told so; its Group 3 decoder finds no row in them.
void readRowsWithoutEols(TIFF *tiff, const Input &input)
{
    uint16_t compression = COMPRESSION_NONE;
    uint32_t options = 0;
    if (!TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression) || compression != COMPRESSION_CCITTFAX3)
        return;
    TIFFGetField(tiff, TIFFTAG_GROUP3OPTIONS, &options);
    int error = 0;
    // Only the first strip or tile is examined, and its answer decides for the whole image.
    const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, 0, &error);
    const uint64_t count = TIFFGetStrileByteCountWithErr(tiff, 0, &error);
    if ((options & GROUP3OPT_2DENCODING) || error || count == 0 || offset >= input.size)
        return;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
    if (holdsEolCode(input.data + offset, std::min<uint64_t>(count, input.size - offset),
                     fillOrder == FILLORDER_LSB2MSB))
        return;
    // The order matters: switching the compression sets up the new codec with a fax mode of its
    // own, which aligns rows to bytes, so the mode without alignment has to be set afterwards.
    if (TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTRLE))
        TIFFSetField(tiff, TIFFTAG_FAXMODE, FAXMODE_NORTC | FAXMODE_NOEOL);
}

} // namespace

TiffHandle openTiffForReading(TiffReadSource &source)
{
    if (!source.input || !source.input->data)
        return nullptr;
    TiffHandle tiff = openClient("r", &source, readInput, refuseWrite, seekInput, inputSize, mapInput);
    if (tiff)
        readRowsWithoutEols(tiff.get(), *source.input);
    return tiff;
}

TiffHandle openTiffForWriting(TiffWriteSink &sink)
{
    if (!sink.bytes)
        return nullptr;
    // The m in the mode turns memory mapping off, as the vector may move whenever it grows.
    return openClient("wm", &sink, readWritten, writeBytes, seekWritten, writtenSize, mapNothing);
}

} // namespace vyengine
