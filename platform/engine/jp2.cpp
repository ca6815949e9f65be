#include "format.h"

// Not yet supported: every file of this format is refused.

namespace vyengine {

extern const Format jp2Format = { 163, u"jp2,j2k,jpc", nullptr, nullptr, nullptr, nullptr, nullptr };

} // namespace vyengine
