#ifndef REFERENCEDECODERS_H
#define REFERENCEDECODERS_H

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

// Other programs' decodings of bytes, for comparing pixels: ImageMagick,
// Netpbm and Pillow. A null image when the program is missing or fails.
namespace reference {

inline bool haveProgram(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// Runs program with args, "%1" standing for a file holding the bytes; the
// image is what it prints.
inline QImage decodedBy(const QString &program, QStringList args, const QByteArray &bytes,
                        const QString &suffix = QString())
{
    if (!haveProgram(program))
        return QImage();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input") + suffix);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QImage();
    file.close();
    for (QString &arg : args)
        arg.replace(QLatin1String("%1"), path);
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QImage();
    return QImage::fromData(process.readAllStandardOutput());
}

// ImageMagick, told the format, to an 8-bit PNG.
inline QImage byImageMagick(const QByteArray &bytes, const QString &format)
{
    return decodedBy(QStringLiteral("convert"),
                     {format + QLatin1String(":%1[0]"), QStringLiteral("-depth"), QStringLiteral("8"),
                      QStringLiteral("png:-")},
                     bytes);
}

// A Netpbm converter to PNM, such as sgitopnm.
inline QImage byNetpbm(const QByteArray &bytes, const QString &converter, QStringList options = {})
{
    return decodedBy(converter, options << QStringLiteral("%1"), bytes);
}

// Pillow, to an RGBA PNG, through Debian's Python, which has it.
inline QImage byPillow(const QByteArray &bytes, const QString &suffix = QString())
{
    return decodedBy(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys\nfrom PIL import Image\n"
                                     "Image.open(sys.argv[1]).convert('RGBA').save(sys.stdout.buffer, 'PNG')"),
                      QStringLiteral("%1")},
                     bytes, suffix);
}

} // namespace reference

#endif // REFERENCEDECODERS_H
