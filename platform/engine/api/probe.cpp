// SPDX-License-Identifier: LGPL-2.1-or-later
#include "dispatch.h"
#include "engineoperations.h"
#include "guarded.h"
#include "probecache.h"

using namespace vyengine;

namespace {

void fillInfo(const ProbeResult &result, EngineFileInfo *info)
{
    info->formatCode = uint32_t(result.formatCode);
    info->pixelWidth = result.width;
    info->pixelHeight = result.height;
    info->dpiX = result.dpiX;
    info->dpiY = result.dpiY;
}

} // namespace

extern "C" {

EngineStatus ProbeFile(const char16_t *path, EngineFileInfo *info, uint32_t infoSize, uint32_t,
                       void *)
{
    if (!path || !info || infoSize != sizeof(EngineFileInfo))
        return BadArgument;
    return guarded([&]() -> Status {
        ProbeResult result;
        const Status status = probeFileCached(path, result);
        if (status == Success)
            fillInfo(result, info);
        return status;
    });
}

EngineStatus ProbeMemory(const void *data, int64_t dataSize, EngineFileInfo *info, uint32_t infoSize)
{
    if (!data || dataSize <= 0 || !info || infoSize != sizeof(EngineFileInfo))
        return BadArgument;
    return guarded([&]() -> Status {
        const Input input{static_cast<const uint8_t *>(data), size_t(dataSize)};
        ProbeResult result;
        const Status status = probeInput(input, result);
        if (status == Success)
            fillInfo(result, info);
        return status;
    });
}

}
