#include "formatsniff.h"

#include <QtCore/qbytearray.h>
#include <QtCore/qfile.h>
#include <QtCore/qfileinfo.h>

namespace {

struct Magic
{
    const char *name;
    int offset;
    QByteArray bytes;
};

const Magic magics[] = {
    {"TIFF", 0, QByteArrayLiteral("II*\0")},
    {"TIFF", 0, QByteArrayLiteral("MM\0*")},
    {"PNG", 0, QByteArrayLiteral("\x89PNG\r\n\x1a\n")},
    {"GIF", 0, QByteArrayLiteral("GIF8")},
    {"JPEG", 0, QByteArrayLiteral("\xff\xd8\xff")},
    {"JP2", 0, QByteArrayLiteral("\0\0\0\x0cjP  \r\n\x87\n")},
    {"J2K", 0, QByteArrayLiteral("\xff\x4f\xff\x51")},
    {"BMP", 0, QByteArrayLiteral("BM")},
    {"WMF", 0, QByteArrayLiteral("\xd7\xcd\xc6\x9a")},
    {"WMF", 0, QByteArrayLiteral("\x01\0\x09\0")},
    {"WMF", 0, QByteArrayLiteral("\x02\0\x09\0")},
    {"EMF", 40, QByteArrayLiteral(" EMF")},
    {"RTF", 0, QByteArrayLiteral("{\\rtf")},
};

bool looksLikePcx(const QByteArray &head)
{
    return head.size() >= 128 && head.at(0) == '\x0a' && uchar(head.at(1)) <= 5 && uchar(head.at(2)) <= 1;
}

bool looksLikeSvg(const QByteArray &head)
{
    const QByteArray text = head.trimmed();
    return (text.startsWith("<svg") || text.startsWith("<?xml") || text.startsWith("<!DOCTYPE svg"))
        && head.contains("<svg");
}

} // namespace

QString displayFormat(const QString &path)
{
    QFile file(path);
    QByteArray head;
    if (file.open(QIODevice::ReadOnly))
        head = file.read(1024);
    for (const Magic &magic : magics) {
        if (head.mid(magic.offset, magic.bytes.size()) == magic.bytes)
            return QString::fromLatin1(magic.name);
    }
    if (looksLikePcx(head))
        return QStringLiteral("PCX");
    if (looksLikeSvg(head))
        return QStringLiteral("SVG");
    const QString suffix = QFileInfo(path).suffix().toUpper();
    return suffix.isEmpty() ? QStringLiteral("unknown") : suffix;
}
