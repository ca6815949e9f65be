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

constexpr SaveFormat saveFormats[] = {
    {"TIF", TiffFormatCode},
    {"TIFF", TiffFormatCode},
    {"PCX", PcxFormatCode},
    {"GIF", GifFormatCode},
    {"TGA", TgaFormatCode},
    {"BMP", BmpFormatCode},
    {"JPEG", JpegFormatCode},
    {"WMF", WmfFormatCode},
    {"PNG", PngFormatCode},
    {"RTF", RtfFormatCode},
    {"SVG", SvgFormatCode},
    {"JP2", Jp2FormatCode},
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
    {"ICO", IcoFormatCode},
    {"RAS", SunRasterFormatCode},
    {"SUN", SunRasterFormatCode},
    {"DDS", DdsFormatCode},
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
    return code == TiffFormatCode && depth == 1 ? GroupFourTiffFormatCode : code;
}
