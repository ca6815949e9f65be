#include "printdensity.h"

#include "scenelinear.h"

#include <cmath>

namespace vyengine {

namespace {

constexpr double ReferenceBlack = 95;
constexpr double ReferenceWhite = 685;
constexpr double FilmGamma = 0.6;
// Density per code on the 0-1023 scale.
constexpr double DensityStep = 0.002;

double linearOf(double code)
{
    // At the display gamma of 1.7 the curve is Kodak's as it stands.
    const double slope = DensityStep / FilmGamma;
    const double black = std::pow(10.0, (ReferenceBlack - ReferenceWhite) * slope);
    return (std::pow(10.0, (code - ReferenceWhite) * slope) - black) / (1.0 - black);
}

} // namespace

std::vector<uint8_t> printDensityTable(int bits)
{
    const uint32_t top = (uint32_t(1) << bits) - 1;
    std::vector<uint8_t> table(size_t(top) + 1);
    for (uint32_t code = 0; code <= top; ++code)
        table[code] = linearToSrgb8(float(linearOf(double(code) * 1023.0 / top)));
    return table;
}

} // namespace vyengine
