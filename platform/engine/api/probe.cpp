#include "engineoperations.h"
#include "guarded.h"
#include "probecache.h"

using namespace vyengine;

extern "C" {

EngineStatus ProbeFile(const char16_t *path, EngineFileInfo *info, uint32_t infoSize, uint32_t,
                       void *)
{
    if (!path || !info || infoSize != sizeof(EngineFileInfo))
        return BadArgument;
    return guarded([&]() -> Status {
        ProbeResult result;
        const Status status = probeFileCached(path, result);
        if (status != Success)
            return status;
        info->formatCode = uint32_t(result.formatCode);
        info->pixelWidth = result.width;
        info->pixelHeight = result.height;
        info->dpiX = result.dpiX;
        info->dpiY = result.dpiY;
        return Success;
    });
}

}
