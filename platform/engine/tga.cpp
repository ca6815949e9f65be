#include "format.h"

// Not yet supported: every file of this format is refused.

namespace vyengine {

extern const Format tgaFormat = { 4, u"tga", nullptr, nullptr, nullptr, nullptr, nullptr };

} // namespace vyengine
