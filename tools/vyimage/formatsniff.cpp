// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formatsniff.h"

#include "formatnames.h"

#include <QtCore/qbytearray.h>
#include <QtCore/qfile.h>
#include <QtCore/qfileinfo.h>

// Names a file's format for display by comparing its first 1024 bytes with known signatures,
// falling back to the upper-case suffix.
QString displayFormat(const QString &path)
{
    QFile file(path);
    QByteArray head;
    if (file.open(QIODevice::ReadOnly))
        head = file.read(1024);
    // The first match in table order wins. A file that cannot be opened leaves head empty.
    for (const VyFormatSignature &signature : vyFormatSignatures) {
        if (head.mid(int(signature.offset), int(signature.length))
            == QByteArray::fromRawData(signature.bytes, int(signature.length)))
            return QString::fromLatin1(signature.name);
    }
    const QString suffix = QFileInfo(path).suffix().toUpper();
    return suffix.isEmpty() ? QStringLiteral("unknown") : suffix;
}
