#include "format.h"

// Not yet supported: every file of this format is refused.

namespace vyengine {

extern const Format jpegFormat = { 10, u"jpg,jpeg,jpe", nullptr, nullptr, nullptr, nullptr, nullptr };

} // namespace vyengine
