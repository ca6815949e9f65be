#include "format.h"

// Not yet supported: every file of this format is refused.

namespace vyengine {

extern const Format pngFormat = { 75, u"png", nullptr, nullptr, nullptr, nullptr, nullptr };

} // namespace vyengine
