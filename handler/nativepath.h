// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef NATIVEPATH_H
#define NATIVEPATH_H

#include <QtCore/qdir.h>
#include <QtCore/qstring.h>

#include <cstring>

// The engine takes paths as NUL-terminated UTF-16 in a buffer of this size.
constexpr int NativePathCapacity = 512;

// Copies the file name with native separators into the buffer; false when
// it does not fit or holds a NUL the engine would stop at.
inline bool copyNativePath(const QString &fileName, char16_t (&path)[NativePathCapacity])
{
    const QString native = QDir::toNativeSeparators(fileName);
    if (native.size() >= NativePathCapacity || native.contains(QChar(0)))
        return false;
    std::memcpy(path, native.utf16(), size_t(native.size()) * sizeof(char16_t));
    path[native.size()] = 0;
    return true;
}

#endif // NATIVEPATH_H
