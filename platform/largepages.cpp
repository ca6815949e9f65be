// SPDX-License-Identifier: LGPL-2.1-or-later
#include "largepages.h"

#include "workers.h"

#if defined(_WIN32)
#  include <windows.h>
#  include <cstring>
#else
#  include <sys/mman.h>
#  include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>

namespace vyplatform {

namespace {

constexpr size_t BytesPerToucher = size_t(8) << 20;

// Faults in the pages of [begin, end) without changing a byte.
void populate(char *begin, char *end)
{
#if defined(MADV_POPULATE_WRITE)
    static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(begin) / page * page;
    if (::madvise(reinterpret_cast<void *>(first), size_t(end - reinterpret_cast<char *>(first)),
                  MADV_POPULATE_WRITE) == 0)
        return;
#endif
    constexpr size_t Step = 4096;
    for (volatile char *at = begin; at < end; at += Step)
        *at = *at;
}

} // namespace

void touchPages(void *address, size_t size) noexcept
{
    if (!address || size < LargeBufferBytes)
        return;
    char *bytes = static_cast<char *>(address);
    const int parts = int(std::min<size_t>(size_t(workerCount()), size / BytesPerToucher + 1));
    forEachPart(parts, [&](int part) {
        populate(bytes + size / size_t(parts) * size_t(part),
                 part + 1 == parts ? bytes + size : bytes + size / size_t(parts) * size_t(part + 1));
    });
}

#if defined(_WIN32)

// Large pages there need a privilege few processes hold: ordinary pages.
void adviseLargePages(void *, size_t) noexcept
{
}

void *allocateLarge(size_t size) noexcept
{
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void releaseLarge(void *address, size_t) noexcept
{
    if (address)
        VirtualFree(address, 0, MEM_RELEASE);
}

void *resizeLarge(void *address, size_t size, size_t newSize) noexcept
{
    void *moved = allocateLarge(newSize);
    if (!moved)
        return nullptr;
    std::memcpy(moved, address, size < newSize ? size : newSize);
    releaseLarge(address, size);
    return moved;
}

#else

namespace {

constexpr size_t HugePage = size_t(2) << 20;

size_t pageSize()
{
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    return page;
}

size_t roundUp(size_t size, size_t unit)
{
    return (size + unit - 1) / unit * unit;
}

void advise(void *address, size_t size)
{
#if defined(MADV_HUGEPAGE)
    const uintptr_t begin = roundUp(reinterpret_cast<uintptr_t>(address), HugePage);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size) / HugePage * HugePage;
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)address;
    (void)size;
#endif
}

} // namespace

void adviseLargePages(void *address, size_t size) noexcept
{
    if (address && size >= LargeBufferBytes)
        advise(address, size);
}

// Mapped a huge page wider than asked and trimmed to start on a huge page,
// so that every part of it may be one.
void *allocateLarge(size_t size) noexcept
{
    if (size == 0 || size > SIZE_MAX - 2 * HugePage)
        return nullptr;
    const size_t length = roundUp(size, pageSize());
    void *mapped = ::mmap(nullptr, length + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                          -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = roundUp(start, HugePage);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    const size_t tail = start + length + HugePage - (aligned + length);
    if (tail)
        ::munmap(reinterpret_cast<void *>(aligned + length), tail);
    void *block = reinterpret_cast<void *>(aligned);
    advise(block, length);
    touchPages(block, length);
    return block;
}

void releaseLarge(void *address, size_t size) noexcept
{
    if (address && size)
        ::munmap(address, roundUp(size, pageSize()));
}

void *resizeLarge(void *address, size_t size, size_t newSize) noexcept
{
    if (!address || newSize == 0 || newSize > SIZE_MAX - 2 * HugePage)
        return nullptr;
    const size_t length = roundUp(size, pageSize());
    const size_t newLength = roundUp(newSize, pageSize());
    if (newLength == length)
        return address;
    void *moved = ::mremap(address, length, newLength, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED)
        return nullptr;
    advise(moved, newLength);
    return moved;
}

#endif

} // namespace vyplatform
