// SPDX-License-Identifier: LGPL-2.1-or-later
#include "engineoperations.h"
#include "format.h"
#include "guarded.h"

using namespace vyengine;

namespace {

// Tells which format a memory buffer holds and how firm the evidence is. The format is found by
// sniffing, turned into its position in the formats() table, and its sniff strength is mapped to a
// detection code, with any unlisted strength counting as a full signature.
int32_t detectionOf(SniffStrength strength)
{
    switch (strength) {
    case StructureGuess:
        return GuessedFromStructure;
    case WeakSignature:
        return WeakSignatureFound;
    default:
        return SignatureFound;
    }
}

} // namespace

extern "C" {

EngineStatus IdentifyMemory(const void *data, int64_t dataSize, uint32_t *formatIndex, int32_t *detection)
{
    if (!data || dataSize <= 0 || !formatIndex || !detection)
        return BadArgument;
    return guarded([&]() -> Status {
        const Input input{static_cast<const uint8_t *>(data), size_t(dataSize)};
        const Format *format = sniffFormat(input);
        if (!format)
            return Unsupported;
        const std::vector<const Format *> &table = formats();
        for (size_t i = 0; i < table.size(); ++i) {
            // Compared by address, so a format outside the table ends in Failure with both outputs
            // untouched.
            if (table[i] == format) {
                *formatIndex = uint32_t(i);
                *detection = detectionOf(sniffStrength(*format, input));
                return Success;
            }
        }
        return Failure;
    });
}

}
