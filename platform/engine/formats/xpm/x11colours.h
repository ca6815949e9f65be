// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYENGINE_X11COLOURS_H
#define VYENGINE_X11COLOURS_H

#include <cstdint>
#include <string>

namespace vyengine {

// The colours X11 knows by name (its rgb.txt), found without a display:
// case, blanks and the spelling of grey do not matter. rgb is 0xRRGGBB.
bool x11Colour(const std::string &name, uint32_t &rgb);

} // namespace vyengine

#endif // VYENGINE_X11COLOURS_H
