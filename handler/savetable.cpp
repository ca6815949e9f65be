#include "savetable.h"

#include "enginenumbers.h"
#include "formatname.h"
#include "hbkernel.h"

#include <QtCore/qstring.h>

namespace {

struct SaveFormat
{
    const char *name;
    int32_t code;
};

constexpr int32_t TiffCode = 3;
constexpr int32_t MonochromeTiffCode = 29;

constexpr SaveFormat saveFormats[] = {
    {"TIF", TiffCode},
    {"TIFF", TiffCode},
    {"PCX", 1},
    {"GIF", 2},
    {"TGA", 4},
    {"BMP", 6},
    {"JPEG", 10},
    {"WMF", 15},
    {"PNG", 75},
    {"RTF", 226},
    {"SVG", 247},
    {"JP2", 163},
    {"J2K", J2kFormatCode},
    {"JPC", JpcFormatCode},
    {"SGI", SgiFormatCode},
    {"AVIF", AvifFormatCode},
    {"HEIC", HeifFormatCode},
    {"HEIF", HeifFormatCode},
    {"EXR", ExrFormatCode},
    {"WEBP", WebpFormatCode},
    {"JXL", JxlFormatCode},
    {"PPM", PpmFormatCode},
    {"PGM", PgmFormatCode},
    {"PBM", PbmFormatCode},
    {"PAM", PamFormatCode},
    {"QOI", QoiFormatCode},
    {"FF", FarbfeldFormatCode},
    {"WBMP", WbmpFormatCode},
    {"XBM", XbmFormatCode},
    {"XPM", XpmFormatCode},
    {"RAS", SunRasterFormatCode},
    {"SUN", SunRasterFormatCode},
};

} // namespace

std::optional<int32_t> engineSaveCode(const QByteArray &format)
{
    const QString name = upperCaseFormatName(format);
    for (const SaveFormat &entry : saveFormats) {
        if (CVyString(name).compareA(entry.name) == 0)
            return entry.code;
    }
    return std::nullopt;
}

int32_t engineSaveCodeForDepth(int32_t code, int depth)
{
    return code == TiffCode && depth == 1 ? MonochromeTiffCode : code;
}
