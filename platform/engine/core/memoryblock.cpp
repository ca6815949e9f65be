// SPDX-License-Identifier: LGPL-2.1-or-later
#include "memoryblock.h"

#include "globalmemory.h"

#include <new>

namespace vyengine {

namespace {

// Hands out byte vectors as opaque handles that are locked for access, unlocked and freed. A
// handle is the address of a heap MemoryBlock, and each call on one goes through blockOf, which
// compares the key before the block is used. The lock count does not hold off GlobalFree, which
// ends the life of pointers from GlobalLock.
constexpr uint64_t BlockKey = 0x5679426c6f636b21ull;

struct MemoryBlock
{
    uint64_t key = BlockKey;
    int locks = 0;
    std::vector<uint8_t> bytes;
};

MemoryBlock *blockOf(EngineMemoryHandle handle)
{
    auto *block = static_cast<MemoryBlock *>(handle);
    return block && block->key == BlockKey ? block : nullptr;
}

} // namespace

EngineMemoryHandle newMemoryBlock(std::vector<uint8_t> &&bytes)
{
    auto *block = new (std::nothrow) MemoryBlock;
    // When allocation fails, bytes has not been moved from and stays with the caller.
    if (block)
        block->bytes = std::move(bytes);
    return block;
}

} // namespace vyengine

using namespace vyengine;

extern "C" {

void *GlobalLock(EngineMemoryHandle handle)
{
    MemoryBlock *block = blockOf(handle);
    if (!block || block->bytes.empty())
        return nullptr;
    ++block->locks;
    return block->bytes.data();
}

int GlobalUnlock(EngineMemoryHandle handle)
{
    MemoryBlock *block = blockOf(handle);
    if (!block)
        return 0;
    if (block->locks > 0)
        --block->locks;
    return block->locks;
}

EngineMemoryHandle GlobalFree(EngineMemoryHandle handle)
{
    MemoryBlock *block = blockOf(handle);
    if (!block)
        return handle;
    block->key = 0;
    delete block;
    return nullptr;
}

}
