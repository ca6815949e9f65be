// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef GLOBALMEMORY_H
#define GLOBALMEMORY_H

#include "engineoperations.h"

// The block that EncodeToMemory hands back is reached and released through
// the global-memory calls: Windows' own there, the engine library's elsewhere.

#if defined(_WIN32)
#  include <windows.h>
#else
extern "C" {
VY_ENGINE_API void *GlobalLock(EngineMemoryHandle block);
VY_ENGINE_API int GlobalUnlock(EngineMemoryHandle block);
VY_ENGINE_API EngineMemoryHandle GlobalFree(EngineMemoryHandle block);
}
#endif

#endif // GLOBALMEMORY_H
