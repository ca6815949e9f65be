// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef WORKERS_H
#define WORKERS_H

#include "platformapi.h"

#include <type_traits>

// The process's one set of worker threads, for work that splits into
// independent parts: rows of a large image, strips of a file.

namespace vyplatform {

// How many threads one job may run on at once, the caller's included.
VY_PLATFORM_API int workerCount() noexcept;

// Runs part(context, i) for each i in [0, parts) on the workers and the
// calling thread, and returns once every part has run. Parts must not
// throw. A job started from inside a part runs on that thread alone.
VY_PLATFORM_API void runParts(int parts, void (*part)(void *context, int index), void *context) noexcept;

template <typename Part>
void forEachPart(int parts, Part &&part)
{
    using Callable = std::remove_reference_t<Part>;
    runParts(parts, [](void *context, int index) { (*static_cast<Callable *>(context))(index); },
             const_cast<std::remove_const_t<Callable> *>(&part));
}

} // namespace vyplatform

#endif // WORKERS_H
