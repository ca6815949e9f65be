// SPDX-License-Identifier: LGPL-2.1-or-later
#include "contestants.h"

#include "engineoperations.h"
#include "rowconversion.h"

#include <QtCore/qbuffer.h>
#include <QtCore/qdir.h>
#include <QtCore/qelapsedtimer.h>
#include <QtCore/qfile.h>
#include <QtCore/qpluginloader.h>
#include <QtGui/qimageiohandler.h>
#include <QtGui/qimagereader.h>
#include <QtGui/qimagewriter.h>

#include <openjpeg.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Counted in UTF-16 code units with the terminating zero included, so the longest path that fits
// has 511 units.
constexpr int PathCapacity = 512;

// Fills a caller's fixed array with the zero-terminated UTF-16 path the engine calls take. A path
// that does not fit is refused, not cut short, because a shortened path could name another file.
bool enginePath(const QString &path, char16_t (&buffer)[PathCapacity])
{
    const QString native = QDir::toNativeSeparators(path);
    // Equality is refused too: 511 units put the zero at buffer[511], while 512 would put it one
    // past the end.
    if (native.size() >= PathCapacity)
        return false;
    std::memcpy(buffer, native.utf16(), size_t(native.size()) * sizeof(char16_t));
    buffer[native.size()] = 0;
    return true;
}

// Shared by the file and the buffer reads. The handler is destroyed before the return, so the
// device has to live only as long as this call. A handler that reports success but leaves a null
// image counts as failed.
bool readThroughHandler(QImageIOPlugin *plugin, QIODevice *device, const QByteArray &format, QImage *image)
{
    std::unique_ptr<QImageIOHandler> handler(plugin->create(device, format));
    return handler && handler->read(image) && !image->isNull();
}

struct CodecDeleter
{
    void operator()(opj_codec_t *codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter
{
    void operator()(opj_stream_t *stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter
{
    void operator()(opj_image_t *image) const { opj_image_destroy(image); }
};

} // namespace

// Gives null when the file does not load or its root object is not a QImageIOPlugin. The object
// belongs to the loaded library, so callers keep the pointer but never delete it. error may be
// null when the reason is not wanted.
QImageIOPlugin *loadPlugin(const QString &file, QString *error)
{
    auto *loader = new QPluginLoader(file);
    auto *plugin = qobject_cast<QImageIOPlugin *>(loader->instance());
    if (!plugin && error)
        *error = loader->errorString();
    return plugin;
}

// The name is the file's base name with any "lib" prefix already in it, since "libqtiff" has one
// and "kimg_tga" does not.
QString qtPluginFile(const QString &name)
{
    return QStringLiteral(VY_BENCH_QT_PLUGINS "/imageformats/") + name + QStringLiteral(".so");
}

QString ourModuleFile()
{
    return QStringLiteral(VY_BENCH_MODULE);
}

bool readWithPlugin(QImageIOPlugin *plugin, const QString &path, const QByteArray &format, QImage *image)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && readThroughHandler(plugin, &file, format, image);
}

bool readStreamWithPlugin(QImageIOPlugin *plugin, const QByteArray &bytes, const QByteArray &format,
                          QImage *image)
{
    QBuffer buffer;
    // The data has to be set before the buffer is opened; QBuffer ignores setData() on an open
    // buffer.
    buffer.setData(bytes);
    return buffer.open(QIODevice::ReadOnly) && readThroughHandler(plugin, &buffer, format, image);
}

bool readWithReader(const QString &path, const QByteArray &format, QImage *image)
{
    QImageReader reader(path, format);
    return reader.read(image) && !image->isNull();
}

// Decodes the whole file first and then copies the rows one at a time into a single reused row
// buffer, so the time covers getting the pixels out but not building an image.
bool readWithEngine(const QString &path, int *bitsPerPixel)
{
    char16_t name[PathCapacity];
    if (!enginePath(path, name))
        return false;
    EngineLoadOptions options;
    InitLoadOptions(&options, sizeof options);
    EngineFileInfo info;
    std::memset(&info, 0, sizeof info);
    // The size goes in after the memset, which would otherwise clear it again.
    info.recordSize = sizeof info;
    EngineBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.recordSize = sizeof bitmap;
    if (DecodeFile(name, &bitmap, sizeof bitmap, 0, BlueGreenRedOrder, 3, nullptr, nullptr, &options, &info) != EngineSuccess)
        return false;
    // Stored as soon as the decode succeeds, so the caller gets the depth even if a row copy fails
    // afterwards.
    if (bitsPerPixel)
        *bitsPerPixel = bitmap.bitsPerPixel;
    std::vector<uint8_t> row(bitmap.bytesPerLine);
    bool ok = true;
    // A failed row ends the loop through ok instead of returning, so that row access is still
    // ended and the bitmap disposed of.
    BeginRowAccess(&bitmap);
    for (int32_t y = 0; y < bitmap.height && ok; ++y)
        ok = ReadBitmapRow(&bitmap, row.data(), y, bitmap.bytesPerLine) >= 1;
    EndRowAccess(&bitmap);
    DisposeBitmap(&bitmap);
    return ok;
}

// Leaves the result in OpenJPEG's own component arrays; no QImage is made, so the time holds no
// conversion to Qt's pixel layout.
bool readWithOpenJpeg(const QString &path, int threads)
{
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(
        opj_stream_create_default_file_stream(QFile::encodeName(path).constData(), OPJ_TRUE));
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(OPJ_CODEC_JP2));
    if (!stream || !codec)
        return false;
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    // The thread count has to be set after the decoder is set up and before the header is read.
    if (!opj_setup_decoder(codec.get(), &parameters) || !opj_codec_set_threads(codec.get(), threads))
        return false;
    opj_image_t *raw = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &raw))
        return false;
    std::unique_ptr<opj_image_t, ImageDeleter> image(raw);
    return opj_decode(codec.get(), stream.get(), image.get())
        && opj_end_decompress(codec.get(), stream.get());
}

// Sets no options on the handler, so the plug-in writes with its own defaults. The handler is
// declared after the file and is therefore destroyed while the file is still open.
bool writeWithPlugin(QImageIOPlugin *plugin, const QImage &image, const QString &path,
                     const QByteArray &format)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::unique_ptr<QImageIOHandler> handler(plugin->create(&file, format));
    return handler && handler->write(image);
}

bool writeWithWriter(const QImage &image, const QString &path, const QByteArray &format,
                     int quality, int compression)
{
    QImageWriter writer(path, format);
    writer.setQuality(quality);
    // A negative compression leaves the writer's default in place. Quality needs no such test,
    // because -1 is already Qt's value for the default.
    if (compression >= 0)
        writer.setCompression(compression);
    return writer.write(image);
}

bool writeStreamWithPlugin(QImageIOPlugin *plugin, const QImage &image, const QByteArray &format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return false;
    std::unique_ptr<QImageIOHandler> handler(plugin->create(&buffer, format));
    // The encoded bytes are dropped on return; they are only checked for being there, so a handler
    // that reports success without output fails.
    return handler && handler->write(image) && !bytes.isEmpty();
}

bool writeStreamWithWriter(const QImage &image, const QByteArray &format, int quality, int compression)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (compression >= 0)
        writer.setCompression(compression);
    return writer.write(image) && !bytes.isEmpty();
}

double rowConversionMs(int width, int height, int bitsPerPixel)
{
    // Rows are padded to whole 32-bit words. At 24 bits, a width of 5 gives 120 bits, which round
    // up to 4 words or 16 bytes; a width of 6000 gives exactly 18000 bytes.
    const qsizetype bytesPerLine = ((qsizetype(width) * bitsPerPixel + 31) / 32) * 4;
    // Filling the source here and the image below touches their memory before the timer starts, so
    // first-touch page faults stay out of the measured time.
    std::vector<uint8_t> pixels(size_t(bytesPerLine) * size_t(height), 0x5A);
    QImage image(width, height, bitsPerPixel == 32 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(0);
    EngineBitmap bitmap;
    if (PrepareBitmap(&bitmap, sizeof bitmap, width, height, bitsPerPixel) != EngineSuccess
        || WrapPixelBuffer(&bitmap, sizeof bitmap, CallerMemory, width, height, bitsPerPixel, BlueGreenRedOrder,
                           nullptr, TopDownRows, pixels.data(), int64_t(pixels.size())) != EngineSuccess) {
        // A negative time is the failure mark that Timings::median() looks for.
        return -1;
    }
    QElapsedTimer timer;
    timer.start();
    const bool ok = fillImageRows(&bitmap, nullptr, RgbPhotometric, image);
    const double elapsed = timer.nsecsElapsed() / 1e6;
    EndRowAccess(&bitmap);
    DisposeBitmap(&bitmap);
    return ok ? elapsed : -1;
}
