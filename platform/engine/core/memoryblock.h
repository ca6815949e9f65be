// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYENGINE_MEMORYBLOCK_H
#define VYENGINE_MEMORYBLOCK_H

#include "engineoperations.h"

#include <cstdint>
#include <vector>

namespace vyengine {

// The block EncodeToMemory hands out, reached through GlobalLock and
// released with GlobalFree. Null when the block cannot be allocated.
EngineMemoryHandle newMemoryBlock(std::vector<uint8_t> &&bytes);

} // namespace vyengine

#endif // VYENGINE_MEMORYBLOCK_H
