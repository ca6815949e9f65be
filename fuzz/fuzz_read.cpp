// SPDX-License-Identifier: LGPL-2.1-or-later
// Reads the input with every format of this target's group that recognises
// it: probe, then decode, whole or, for inputs of odd length, a row at a
// time as a caller reading rows on demand does.

#include "dispatch.h"
#include "format.h"
#include "rowsource.h"

#include <cstddef>
#include <cstdint>

namespace vyengine {
#define VY_FUZZ_FAMILY(family) extern const Format family##Format;
#include VY_FUZZ_GROUP
#undef VY_FUZZ_FAMILY
} // namespace vyengine

namespace {

const vyengine::Format *const group[] = {
#define VY_FUZZ_FAMILY(family) &vyengine::family##Format,
#include VY_FUZZ_GROUP
#undef VY_FUZZ_FAMILY
};

void readWith(const vyengine::Format &format, const vyengine::Input &input, bool rowsOnDemand)
{
    vyengine::ProbeResult probe;
    vyengine::probeWith(format, input, probe);
    vyengine::DecodeRequest request;
    request.rowsOnDemand = rowsOnDemand;
    vyengine::DecodeResult result;
    if (vyengine::decodeWith(format, input, request, result) != vyengine::Success || !result.rows)
        return;
    vyengine::Raster &raster = result.raster;
    if (raster.allocate(raster.width, raster.height, raster.bitsPerPixel) == vyengine::Success)
        vyengine::readAllRows(*result.rows, raster);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const vyengine::Input input{data, size};
    for (const vyengine::Format *format : group) {
        if (vyengine::sniffStrength(*format, input) != vyengine::NoMatch)
            readWith(*format, input, size % 2 == 1);
    }
    return 0;
}
