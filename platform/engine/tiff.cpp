#include "format.h"

// Not yet supported: every file of this format is refused.

namespace vyengine {

extern const Format tiffFormat = { 3, u"tif,tiff", nullptr, nullptr, nullptr, nullptr, nullptr };

} // namespace vyengine
