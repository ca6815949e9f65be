// SPDX-License-Identifier: LGPL-2.1-or-later
#include "spareblocks.h"

#include <atomic>
#include <utility>

namespace vyengine {

namespace {

// A few reads at once, each a file and its pixels.
std::atomic<uint8_t *> g_spares[4];

void giveBack(uint8_t *block)
{
    for (std::atomic<uint8_t *> &slot : g_spares) {
        // A failed exchange overwrites empty with the slot's pointer, so it has to be null again
        // for each slot.
        uint8_t *empty = nullptr;
        if (slot.compare_exchange_strong(empty, block, std::memory_order_release))
            return;
    }
    delete[] block;
}

} // namespace

SpareBlock::~SpareBlock()
{
    if (m_data)
        giveBack(m_data);
}

SpareBlock &SpareBlock::operator=(SpareBlock &&other) noexcept
{
    // The old block moves into other, whose destructor gives it back.
    std::swap(m_data, other.m_data);
    return *this;
}

SpareBlock SpareBlock::take()
{
    SpareBlock block;
    // The exchange empties the slot in one step, so two threads cannot take the same block.
    for (std::atomic<uint8_t *> &slot : g_spares) {
        block.m_data = slot.exchange(nullptr, std::memory_order_acquire);
        if (block.m_data)
            return block;
    }
    block.m_data = new uint8_t[Bytes];
    return block;
}

} // namespace vyengine
