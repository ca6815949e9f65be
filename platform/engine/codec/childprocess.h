#ifndef VYENGINE_CHILDPROCESS_H
#define VYENGINE_CHILDPROCESS_H

#include "raster.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyengine {

struct ChildRun
{
    const char *program = nullptr;     // an absolute path, run without a shell
    const uint8_t *input = nullptr;    // written to its standard input
    size_t inputSize = 0;
    size_t zeroPadding = 0;            // zero bytes written after the input
    size_t maxOutput = 0;              // more standard output than this fails
    int timeoutMs = 0;                 // then the child is killed
};

// Runs the program and collects its standard output; its standard error
// goes nowhere. Success only when it exits with status 0 in time.
Status runChild(const ChildRun &run, std::vector<uint8_t> &output);

} // namespace vyengine

#endif // VYENGINE_CHILDPROCESS_H
