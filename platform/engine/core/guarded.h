// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYENGINE_GUARDED_H
#define VYENGINE_GUARDED_H

#include "raster.h"

#include <new>

namespace vyengine {

// Runs the body of an operation with C linkage: no exception crosses the
// engine boundary, it becomes a status instead.
template <typename Body>
Status guarded(Body &&body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return NoMemory;
    } catch (...) {
        return Failure;
    }
}

} // namespace vyengine

#endif // VYENGINE_GUARDED_H
