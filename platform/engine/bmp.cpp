#include "format.h"

// Not yet supported: every file of this format is refused.

namespace vyengine {

extern const Format bmpFormat = { 6, u"bmp", nullptr, nullptr, nullptr, nullptr, nullptr };

} // namespace vyengine
