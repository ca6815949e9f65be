#include "format.h"

// Not yet supported: every file of this format is refused.

namespace vyengine {

extern const Format pcxFormat = { 1, u"pcx", nullptr, nullptr, nullptr, nullptr, nullptr };

} // namespace vyengine
