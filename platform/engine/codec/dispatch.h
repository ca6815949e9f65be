// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYENGINE_DISPATCH_H
#define VYENGINE_DISPATCH_H

#include "format.h"

namespace vyengine {

// Every call into a codec goes through these. They refuse empty input,
// turn running out of memory into NoMemory, leave the result empty when the
// codec fails and give a codec's bare Failure one meaning: BadData for what
// is read, Unsupported for what is written.
Status probeWith(const Format &format, const Input &input, ProbeResult &result);
Status decodeWith(const Format &format, const Input &input, const DecodeRequest &request,
                  DecodeResult &result);
Status encodeWith(const Format &format, int32_t code, const Raster &image, std::vector<uint8_t> &out);

// Recognises the format by its bytes and reads its header; formatCode is
// always set on success.
Status probeInput(const Input &input, ProbeResult &result);
// The first of the other formats whose sniffers take the bytes that
// probes them, for when the chosen one finds no header of its own there.
const Format *probeOthers(const Input &input, const Format *chosen, ProbeResult &result);

// Encodes with the format of the given code, for documents that embed a
// picture in another format.
Status encodeAs(int32_t code, const Raster &image, std::vector<uint8_t> &out);

} // namespace vyengine

#endif // VYENGINE_DISPATCH_H
