#include "format.h"

// Not yet supported: every file of this format is refused.

namespace vyengine {

extern const Format gifFormat = { 2, u"gif", nullptr, nullptr, nullptr, nullptr, nullptr };

} // namespace vyengine
