/*
 * These stubs let the engine's C interface link and be called without any engine behind it.
 * Parameters are unnamed because none but the handle given to GlobalFree is looked at, and nothing
 * is written through a pointer. There is no shared state, so the calls can come in any order and
 * from several threads at once.
 */
#include "engineoperations.h"
#include "globalmemory.h"

// Answers every operation with a failure until the real engine lands.

extern "C" {

// The list pointer and the count stay unwritten, so a caller that looks at them afterwards sees
// whatever it stored there before the call.
EngineStatus ListFileFormats(EngineFormatEntry **, uint32_t *) { return 0; }
EngineStatus DisposeFormatList(EngineFormatEntry *, uint32_t, uint32_t) { return 0; }
EngineStatus InitLoadOptions(EngineLoadOptions *, uint32_t) { return 0; }
EngineStatus InitSaveOptions(EngineSaveOptions *, uint32_t) { return 0; }
EngineStatus SetVectorLoadResolution(int32_t, int32_t) { return 0; }
EngineStatus ProbeFile(const char16_t *, EngineFileInfo *, uint32_t, uint32_t, void *) { return 0; }
EngineStatus DecodeFile(const char16_t *, EngineBitmap *, uint32_t, int32_t, int32_t, uint32_t,
                        void *, void *, EngineLoadOptions *, EngineFileInfo *) { return 0; }
EngineStatus DecodeMemory(const void *, EngineBitmap *, uint32_t, int32_t, int32_t, int64_t,
                          EngineLoadOptions *, EngineFileInfo *) { return 0; }
int32_t QueryTagInFile(const char16_t *, uint16_t, uint16_t *, uint32_t *, void *, void *) { return 0; }
int32_t QueryTagInMemory(const void *, uint16_t, uint16_t *, uint32_t *, void *, int64_t, void *) { return 0; }
EngineStatus ConvertBitmapDepth(EngineBitmap *, EngineBitmap *, uint32_t, int32_t, uint32_t,
                                const void *, void *, int32_t, void *, void *) { return 0; }
EngineStatus ExtractAlphaBitmap(EngineBitmap *, EngineBitmap *, uint32_t) { return 0; }
EngineStatus PrepareBitmap(EngineBitmap *, uint32_t, int32_t, int32_t, int32_t) { return 0; }
EngineStatus WrapPixelBuffer(EngineBitmap *, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             const void *, int32_t, void *, int64_t) { return 0; }
EngineStatus BeginRowAccess(EngineBitmap *) { return 0; }
EngineStatus EndRowAccess(EngineBitmap *) { return 0; }
int64_t ReadBitmapRow(EngineBitmap *, void *, int32_t, uint32_t) { return 0; }
int64_t WriteBitmapRow(EngineBitmap *, const void *, int32_t, uint32_t) { return 0; }
EngineStatus EncodeToFile(const char16_t *, EngineBitmap *, int32_t, int32_t, int32_t, uint32_t,
                          void *, void *, void *) { return 0; }
EngineStatus EncodeToMemory(EngineMemoryHandle *, EngineBitmap *, int32_t, int32_t, int32_t,
                            uint64_t *, EngineSaveOptions *) { return 0; }
EngineStatus DisposeBitmap(EngineBitmap *) { return 0; }
// A null pointer tells the caller that there is no memory to read, so it must test the result
// before using it.
void *GlobalLock(EngineMemoryHandle) { return nullptr; }
int GlobalUnlock(EngineMemoryHandle) { return 0; }
// Follows the Win32 convention, where null means the block was released and getting the same
// handle back means it was not.
EngineMemoryHandle GlobalFree(EngineMemoryHandle block) { return block; }

}
