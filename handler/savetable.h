// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef SAVETABLE_H
#define SAVETABLE_H

#include <QtCore/qbytearray.h>

#include <cstdint>
#include <optional>

// The engine format code that write() saves a format name under, matched
// through the host's string comparison; none for a name it does not save.
std::optional<int32_t> engineSaveCode(const QByteArray &format);

// The code for an image of the given depth: 1-bit TIFF has its own.
int32_t engineSaveCodeForDepth(int32_t code, int depth);

#endif // SAVETABLE_H
