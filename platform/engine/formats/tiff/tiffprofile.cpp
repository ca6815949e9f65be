// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tiffdecode.h"

#include "bytes.h"

#include <cstdlib>
#include <cstring>

namespace vyengine {

namespace {

constexpr uint32_t HeaderBytes = 128;
constexpr uint32_t TagBytes = 12;
constexpr uint32_t UnitGamma = 0x100;       // u8Fixed8Number 1.0
constexpr uint32_t UnitExponent = 0x10000;  // s15Fixed16Number 1.0

bool sampledCurveIsLinear(const uint8_t *entries, uint32_t count)
{
    // A few points of a table are enough to tell a straight line from a
    // transfer curve, which bends by a tenth of the range or more.
    for (uint32_t quarter = 1; quarter < 4; ++quarter) {
        const uint64_t index = uint64_t(count - 1) * quarter / 4;
        const int64_t expected = int64_t(65535 * index / (count - 1));
        if (std::llabs(int64_t(be16(entries + 2 * index)) - expected) > 655)
            return false;
    }
    return true;
}

// 'curv' and 'para' tone curves; true, with encodes set, when understood.
bool readCurve(const uint8_t *curve, uint32_t size, bool &encodes)
{
    if (size >= 12 && std::memcmp(curve, "curv", 4) == 0) {
        const uint32_t count = be32(curve + 8);
        if (count == 0) {
            encodes = false;
            return true;
        }
        if (count > (size - 12) / 2)
            return false;
        encodes = count == 1 ? be16(curve + 12) != UnitGamma : !sampledCurveIsLinear(curve + 12, count);
        return true;
    }
    if (size >= 16 && std::memcmp(curve, "para", 4) == 0) {
        encodes = be32(curve + 12) != UnitExponent;
        return true;
    }
    return false;
}

} // namespace

bool profileEncodesLevels(const uint8_t *profile, uint32_t size, bool grey)
{
    if (!profile || size < HeaderBytes + 4)
        return false;
    const char *wanted = grey ? "kTRC" : "rTRC";
    const uint32_t tags = be32(profile + HeaderBytes);
    if (tags > (size - HeaderBytes - 4) / TagBytes)
        return false;
    for (uint32_t t = 0; t < tags; ++t) {
        const uint8_t *entry = profile + HeaderBytes + 4 + t * TagBytes;
        if (std::memcmp(entry, wanted, 4) != 0)
            continue;
        const uint32_t offset = be32(entry + 4);
        const uint32_t length = be32(entry + 8);
        if (offset > size || length > size - offset)
            return false;
        bool encodes = false;
        return readCurve(profile + offset, length, encodes) && encodes;
    }
    return false;
}

} // namespace vyengine
