// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef PLATFORMAPI_H
#define PLATFORMAPI_H

// What the platform layer offers beside the engine, exported by the engine
// library so that the module and the engine share one of each.
#if defined(_WIN32)
#  define VY_PLATFORM_API
#else
#  define VY_PLATFORM_API __attribute__((visibility("default")))
#endif

#endif // PLATFORMAPI_H
