// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef LARGEPAGES_H
#define LARGEPAGES_H

#include "platformapi.h"

#include <cstddef>

// Buffers of a few MiB and more: an image's pixels, a decoded raster, an
// encoded file. Backed by large pages where the system offers them, which
// spares most of the page faults of their first touch; ordinary pages
// elsewhere.

namespace vyplatform {

constexpr size_t LargeBufferBytes = size_t(4) << 20;

// Asks for large pages under memory not yet touched; does nothing below
// LargeBufferBytes or where the system has none to give.
VY_PLATFORM_API void adviseLargePages(void *address, size_t size) noexcept;

// Faults in memory not touched yet on the worker threads, its bytes left
// as they are: a buffer that one thread then fills pays for its pages in
// parallel instead of one by one. Does nothing below LargeBufferBytes.
VY_PLATFORM_API void touchPages(void *address, size_t size) noexcept;

// Untouched memory of at least size bytes, null when there is none. Meant
// for sizes from LargeBufferBytes up; released with releaseLarge and the
// same size.
VY_PLATFORM_API void *allocateLarge(size_t size) noexcept;
VY_PLATFORM_API void releaseLarge(void *address, size_t size) noexcept;

// Grows or shrinks a block of allocateLarge, its bytes kept (moved by the
// system's page tables rather than copied where it can). Null on failure,
// the block then left as it was.
VY_PLATFORM_API void *resizeLarge(void *address, size_t size, size_t newSize) noexcept;

} // namespace vyplatform

#endif // LARGEPAGES_H
