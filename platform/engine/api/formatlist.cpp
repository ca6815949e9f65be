// SPDX-License-Identifier: LGPL-2.1-or-later
#include "engineoperations.h"
#include "format.h"
#include "guarded.h"

#include <cstdlib>
#include <cstring>

// The format list is one block: a header, the entries, then a copy of every
// extension list, so a caller that edits the strings edits only its copy.

namespace vyengine {

namespace {

// Gives the caller an array with one entry per format in the table and later takes it back.
// ListFileFormats measures the strings in one pass, allocates once and fills the block in a second
// pass, then returns a pointer just past a header the caller does not see. DisposeFormatList steps
// back from that pointer to the header and checks its key before freeing. Entries and strings
// share one allocation, so they live and die together.
constexpr uint64_t ListKey = 0x56794c6973747321ull;

struct ListHeader
{
    uint64_t key;
    uint64_t count;
};

static_assert(sizeof(ListHeader) % alignof(char16_t) == 0, "entries follow the header");

// An empty text counts as 1 unit and u"bmp" as 4, so the same figure serves for sizing and for
// copying.
size_t unitsWithTerminator(const char16_t *text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n + 1;
}

// Valid only for the exact pointer ListFileFormats returned, not for one advanced into the array.
ListHeader *headerOf(EngineFormatEntry *entries)
{
    return reinterpret_cast<ListHeader *>(reinterpret_cast<uint8_t *>(entries) - sizeof(ListHeader));
}

} // namespace

} // namespace vyengine

using namespace vyengine;

extern "C" {

EngineStatus ListFileFormats(EngineFormatEntry **entries, uint32_t *count)
{
    if (!entries || !count)
        return BadArgument;
    return guarded([&]() -> Status {
        const std::vector<const Format *> &table = formats();
        size_t stringUnits = 0;
        for (const Format *format : table)
            stringUnits += format->extensions ? unitsWithTerminator(format->extensions) : 0;
        const size_t entryBytes = table.size() * sizeof(EngineFormatEntry);
        // Zero-filled because the loop below sets only the extensions field; the other fields of
        // each entry stay zero.
        void *block = std::calloc(1, sizeof(ListHeader) + entryBytes + stringUnits * sizeof(char16_t));
        if (!block)
            return NoMemory;
        auto *header = static_cast<ListHeader *>(block);
        header->key = ListKey;
        header->count = table.size();
        auto *first = reinterpret_cast<EngineFormatEntry *>(header + 1);
        auto *strings = reinterpret_cast<char16_t *>(reinterpret_cast<uint8_t *>(first) + entryBytes);
        for (size_t i = 0; i < table.size(); ++i) {
            const char16_t *extensions = nullptr;
            if (table[i]->extensions) {
                const size_t units = unitsWithTerminator(table[i]->extensions);
                std::memcpy(strings, table[i]->extensions, units * sizeof(char16_t));
                extensions = strings;
                strings += units;
            }
            // Copied as bytes, so the field need not be aligned for a pointer.
            std::memcpy(reinterpret_cast<uint8_t *>(&first[i]) + offsetof(EngineFormatEntry, extensions),
                        &extensions, sizeof extensions);
        }
        *entries = first;
        *count = uint32_t(table.size());
        return Success;
    });
}

EngineStatus DisposeFormatList(EngineFormatEntry *entries, uint32_t count, uint32_t)
{
    if (!entries)
        return BadArgument;
    ListHeader *header = headerOf(entries);
    if (header->key != ListKey)
        return BadArgument;
    // A wrong count is reported, but the block is freed all the same, so the caller must not try
    // again with another count.
    const bool sameCount = header->count == count;
    header->key = 0;
    std::free(header);
    return sameCount ? Success : BadArgument;
}

}
