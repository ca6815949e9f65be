// SPDX-License-Identifier: LGPL-2.1-or-later
#include <QtCore/qcoreapplication.h>
#include <QtCore/qcryptographichash.h>
#include <QtCore/qjsonarray.h>
#include <QtCore/qjsondocument.h>
#include <QtCore/qjsonobject.h>
#include <QtGui/qimage.h>
#include <QtGui/qimagereader.h>

#include <cstdio>

// Opens files the way image viewers do: the list of formats and MIME types
// from QImageReader, then each file by its path with no format name, its
// size asked before decoding, turned as its file says, every frame read.
// Prints one JSON object a line.
namespace {

// Stops an animation that loops without end from being read forever.
constexpr int FrameLimit = 64;

QJsonArray strings(const QList<QByteArray> &list)
{
    QJsonArray array;
    for (const QByteArray &item : list)
        array.append(QString::fromLatin1(item));
    return array;
}

// Converting to one pixel format first makes images with the same colours give the same digest,
// whatever format their plug-in chose. Hashing row by row takes exactly four bytes a pixel and
// leaves out any padding between rows.
QString pixelDigest(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (int y = 0; y < argb.height(); ++y)
        hash.addData(reinterpret_cast<const char *>(argb.constScanLine(y)), argb.width() * 4);
    return QString::fromLatin1(hash.result().toHex());
}

QJsonObject open(const QString &path)
{
    QImageReader reader(path);
    // Has to be set before the first read(), which is where the turn is applied.
    reader.setAutoTransform(true);
    QJsonObject result{{QStringLiteral("file"), path},
                       {QStringLiteral("canRead"), reader.canRead()},
                       {QStringLiteral("format"), QString::fromLatin1(reader.format())}};
    // This is the size before any turn. A 40 x 20 image to be turned by 90 degrees is announced as
    // 40 x 20, while "size" below gives 20 x 40. If the size is unknown, -1 and -1 are printed.
    const QSize announced = reader.size();
    result.insert(QStringLiteral("announcedSize"), QJsonArray{announced.width(), announced.height()});
    result.insert(QStringLiteral("transformation"), int(reader.transformation()));
    int frames = 0;
    QImage first;
    while (frames < FrameLimit) {
        const QImage frame = reader.read();
        if (frame.isNull())
            break;
        if (frames++ == 0)
            first = frame;
        // A still image ends the loop after one frame. Without this test, a handler that goes on
        // saying it can read would give the same picture again and again.
        if (!reader.supportsAnimation() || !reader.canRead())
            break;
    }
    result.insert(QStringLiteral("frames"), frames);
    // An error is reported only if no frame at all was read; one that comes after the first frame
    // shows just in the frame count.
    if (first.isNull()) {
        result.insert(QStringLiteral("error"), reader.errorString());
        return result;
    }
    result.insert(QStringLiteral("size"), QJsonArray{first.width(), first.height()});
    result.insert(QStringLiteral("pixels"), pixelDigest(first));
    return result;
}

void printLine(const QJsonObject &object)
{
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        std::fputs("usage: qtviewer --list | FILE...\n", stderr);
        return 2;
    }
    if (args.first() == QLatin1String("--list")) {
        printLine({{QStringLiteral("formats"), strings(QImageReader::supportedImageFormats())},
                   {QStringLiteral("mimeTypes"), strings(QImageReader::supportedMimeTypes())}});
        return 0;
    }
    // A file that cannot be read gets its line with an error and does not change the exit code, so
    // callers have to look at the output.
    for (const QString &path : args)
        printLine(open(path));
    return 0;
}
