#ifndef VYENGINE_PROBE_H
#define VYENGINE_PROBE_H

#include "format.h"

namespace vyengine {

// Recognises the format by its bytes and reads its header; formatCode is
// always set on success.
Status probeInput(const Input &input, ProbeResult &result);

} // namespace vyengine

#endif // VYENGINE_PROBE_H
