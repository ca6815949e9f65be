// SPDX-License-Identifier: LGPL-2.1-or-later
#include <QtCore/qbuffer.h>
#include <QtCore/qdir.h>
#include <QtCore/qdiriterator.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qpluginloader.h>
#include <QtCore/qprocess.h>
#include <QtCore/qset.h>
#include <QtCore/qstandardpaths.h>
#include <QtCore/qtemporarydir.h>
#include <QtGui/qimageiohandler.h>
#include <QtGui/qimagereader.h>
#include <QtGui/qimagewriter.h>
#include <QtTest/qtest.h>

#include <memory>

// The shipped module with the real engine: images written in every raster
// format of the save table come back with their pixels, other decoders read
// what we write, and we read what other encoders wrote.
class tst_RoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writtenImagesReadBack_data();
    void writtenImagesReadBack();
    void monochromeReadsWithTheRightColours_data();
    void monochromeReadsWithTheRightColours();
    void corpusMatchesIndependentDecoders();

private:
    QImageIOPlugin *m_plugin = nullptr;
};

namespace {

enum class Kind { Colour, Alpha, Grey, Mono };

// At most 256 colours, so that GIF keeps them exactly; odd sizes exercise
// row padding.
QImage madeImage(Kind kind)
{
    const int width = 97;
    const int height = 61;
    QImage image(width, height, kind == Kind::Alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int r = (x / 13) * 36;
            const int g = (y / 8) * 36;
            const int b = ((x + y) / 40) * 85;
            const int a = kind == Kind::Alpha ? ((x / 25) * 85) : 255;
            image.setPixel(x, y, qRgba(r, g, b, a));
        }
    }
    if (kind == Kind::Grey)
        return image.convertToFormat(QImage::Format_Grayscale8);
    if (kind == Kind::Mono)
        return image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    return image;
}

// Largest difference of any channel over the image. With alpha, pixels
// compare premultiplied, so colours under full transparency do not count.
int largestDifference(const QImage &expected, const QImage &actual, bool withAlpha)
{
    if (expected.size() != actual.size())
        return 1000;
    const auto format = withAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32;
    const QImage a = expected.convertToFormat(format);
    const QImage b = actual.convertToFormat(format);
    const int channels = withAlpha ? 4 : 3;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *p = a.constScanLine(y);
        const uchar *q = b.constScanLine(y);
        for (int x = 0; x < a.width() * 4; x += 4) {
            for (int c = 0; c < channels; ++c)
                worst = qMax(worst, qAbs(int(p[x + c]) - int(q[x + c])));
        }
    }
    return worst;
}

double meanDifference(const QImage &expected, const QImage &actual)
{
    const QImage a = expected.convertToFormat(QImage::Format_RGB32);
    const QImage b = actual.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

bool readWith(QImageIOPlugin *plugin, QIODevice *device, QImage *image)
{
    std::unique_ptr<QImageIOHandler> handler(plugin->create(device, QByteArray()));
    return handler->read(image);
}

bool writeWith(QImageIOPlugin *plugin, QIODevice *device, const QByteArray &format, const QImage &image)
{
    std::unique_ptr<QImageIOHandler> handler(plugin->create(device, format));
    return handler->write(image);
}

bool qtReads(const QByteArray &format)
{
    return QImageReader::supportedImageFormats().contains(format);
}

// Another program's decoding of a file we wrote: Qt's own handler, or
// OpenJPEG's command-line decoder for JPEG 2000.
QImage independentDecoding(const QString &path, const QByteArray &qtFormat, const QString &scratch)
{
    if (qtFormat == "jp2") {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("opj_decompress"));
        if (tool.isEmpty())
            return QImage();
        const QString out = scratch + QLatin1String("/opj.png");
        QProcess process;
        process.start(tool, {QStringLiteral("-i"), path, QStringLiteral("-o"), out});
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            return QImage();
        return QImage(out);
    }
    return qtReads(qtFormat) ? QImage(path, qtFormat.constData()) : QImage();
}

} // namespace

void tst_RoundTrip::initTestCase()
{
    static QPluginLoader loader(QStringLiteral(VY_PLUGIN_PATH));
    m_plugin = qobject_cast<QImageIOPlugin *>(loader.instance());
    QVERIFY2(m_plugin, qPrintable(loader.errorString()));
}

void tst_RoundTrip::writtenImagesReadBack_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QByteArray>("qtFormat");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("keepsAlpha");
    QTest::addColumn<bool>("lossy");

    struct Row { const char *format; const char *qtFormat; bool alpha; bool lossy; };
    const Row rows[] = {
        {"TIF", "tiff", true, false},  {"TIFF", "tiff", true, false}, {"PCX", "pcx", false, false},
        {"GIF", "gif", false, false},  {"TGA", "tga", true, false},   {"BMP", "bmp", true, false},
        {"JPEG", "jpeg", false, true}, {"PNG", "png", true, false},   {"JP2", "jp2", true, false},
    };
    const struct { Kind kind; const char *name; } kinds[] = {
        {Kind::Colour, "colour"}, {Kind::Alpha, "alpha"}, {Kind::Grey, "grey"}, {Kind::Mono, "mono"},
    };
    for (const Row &row : rows) {
        for (const auto &kind : kinds) {
            if (kind.kind == Kind::Alpha && !row.alpha)
                continue;
            QTest::addRow("%s %s", row.format, kind.name)
                << QByteArray(row.format) << QByteArray(row.qtFormat) << int(kind.kind)
                << (kind.kind == Kind::Alpha) << row.lossy;
        }
    }
}

void tst_RoundTrip::writtenImagesReadBack()
{
    QFETCH(QByteArray, format);
    QFETCH(QByteArray, qtFormat);
    QFETCH(int, kind);
    QFETCH(bool, keepsAlpha);
    QFETCH(bool, lossy);
    const QImage image = madeImage(Kind(kind));

    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("image.") + QString::fromLatin1(qtFormat));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(writeWith(m_plugin, &file, format, image));

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(writeWith(m_plugin, &buffer, format, image));
    QVERIFY(!bytes.isEmpty());

    QFile byPath(path);
    QImage fromFile;
    QVERIFY(readWith(m_plugin, &byPath, &fromFile));
    buffer.close();
    buffer.open(QIODevice::ReadOnly);
    QImage fromStream;
    QVERIFY(readWith(m_plugin, &buffer, &fromStream));
    QCOMPARE(buffer.pos(), qint64(bytes.size()));

    QCOMPARE(fromFile.size(), image.size());
    QCOMPARE(fromStream, fromFile);
    if (lossy) {
        QVERIFY2(meanDifference(image, fromFile) < 4.0, qPrintable(QString::number(meanDifference(image, fromFile))));
    } else {
        QCOMPARE(largestDifference(image, fromFile, keepsAlpha), 0);
    }

    const QImage other = independentDecoding(path, qtFormat, scratch.path());
    if (other.isNull())
        QSKIP("no independent decoder for this format here");
    if (lossy)
        QVERIFY(meanDifference(image, other) < 4.0);
    else // Qt's handlers round through premultiplied pixels
        QVERIFY(largestDifference(image, other, keepsAlpha) <= (keepsAlpha ? 1 : 0));
}

void tst_RoundTrip::monochromeReadsWithTheRightColours_data()
{
    QTest::addColumn<QByteArray>("qtFormat");
    QTest::addColumn<bool>("blackIsZero");
    QTest::newRow("tiff white-is-zero") << QByteArray("tiff") << false;
    QTest::newRow("tiff black-is-zero") << QByteArray("tiff") << true;
    QTest::newRow("png") << QByteArray("png") << true;
    QTest::newRow("bmp") << QByteArray("bmp") << true;
}

// Qt writes 1-bit files whose zero bits are the first colour of the image's
// table; both tables must read back as the same picture, by path and stream.
void tst_RoundTrip::monochromeReadsWithTheRightColours()
{
    QFETCH(QByteArray, qtFormat);
    QFETCH(bool, blackIsZero);
    if (!QImageWriter::supportedImageFormats().contains(qtFormat))
        QSKIP("Qt cannot write this format here");
    QImage image = madeImage(Kind::Mono);
    if (blackIsZero) {
        image.invertPixels();
        image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    }

    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("mono.") + QString::fromLatin1(qtFormat));
    QVERIFY(image.save(path, qtFormat.constData()));
    const QImage reference(path, qtFormat.constData());
    QCOMPARE(largestDifference(image, reference, false), 0);

    QFile byPath(path);
    QImage fromFile;
    QVERIFY(readWith(m_plugin, &byPath, &fromFile));
    QCOMPARE(largestDifference(image, fromFile, false), 0);

    QFile source(path);
    QVERIFY(source.open(QIODevice::ReadOnly));
    QByteArray bytes = source.readAll();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImage fromStream;
    QVERIFY(readWith(m_plugin, &buffer, &fromStream));
    QCOMPARE(largestDifference(image, fromStream, false), 0);
}

namespace {

// The picture a sample should give: a reference image beside it (same
// name plus .png, or the same stem), else Qt's own handler's decoding.
QImage referenceFor(const QFileInfo &sample, const QByteArray &qtFormat)
{
    const QString stem = sample.path() + QLatin1Char('/') + sample.completeBaseName();
    const QString beside[] = {
        sample.filePath() + QLatin1String(".png"), stem + QLatin1String(".png"),
        stem + QLatin1String(".ppm"), stem + QLatin1String(".pgm"),
    };
    for (const QString &candidate : beside) {
        if (candidate != sample.filePath() && QFileInfo::exists(candidate))
            return QImage(candidate);
    }
    QImageReader reader(sample.filePath(), qtFormat);
    reader.setAutoTransform(qtFormat == "tiff"); // our TIFF reading turns images upright
    return reader.read();
}

} // namespace

// Every raster sample that has a reference we decode to the same pixels,
// except the files listed with the reason they differ.
void tst_RoundTrip::corpusMatchesIndependentDecoders()
{
    const QDir corpus(QStringLiteral(VY_CORPUS));
    if (!corpus.exists())
        QSKIP("the sample corpus is not here");

    const QHash<QString, QByteArray> qtFormats = {
        {"bmp", "bmp"}, {"gif", "gif"}, {"jpeg", "jpeg"}, {"png", "png"},
        {"tiff", "tiff"}, {"tga", "tga"}, {"pcx", "pcx"},
    };
    const QSet<QString> imageSuffixes = {"bmp", "gif", "jpg", "jpeg", "png", "tif", "tiff", "tga", "pcx"};
    const QHash<QString, const char *> knownDifferences = {
        {"bmp/pillow/q/pal8rletrns.bmp", "pixels an RLE stream skips: the reference makes them transparent, we give palette entry 0"},
        {"bmp/image-rs/pal4rletrns.bmp", "pixels an RLE stream skips: the reference makes them transparent, we give palette entry 0"},
        {"bmp/image-rs/pal4rlecut.bmp", "pixels an RLE stream skips: the reference makes them transparent, we give palette entry 0"},
        {"bmp/image-rs/lenient/badrle.bmp", "runs past the end of a row: the reference wraps them, we cut them"},
        {"bmp/openjpeg-data/issue203-127x64-bgr16.bmp", "Qt leaves the low bits of widened 5-bit fields empty; we fill them"},
        {"bmp/image-rs/rgb32-111110.bmp", "rounding of 10- and 11-bit fields"},
        {"gif/image-rs/anim/issue_1455_undersized.gif", "the reference shows the whole animation, we give its first frame"},
        {"gif/image-rs/anim/border_touching_layers.gif", "the reference shows the whole animation, we give its first frame"},
        {"png/pngsuite/tbbn2c16.png", "Qt ignores tRNS on 16-bit colour"},
        {"tga/kimageformats/rgba.tga", "4 alpha bits in 32-bit pixels: the reference shifts the low bits up, we read the whole byte"},
        {"tga/kimageformats/top_right.tga", "Qt's readers ignore right-to-left origins"},
        {"tga/kimageformats/bottom_right.tga", "Qt's readers ignore right-to-left origins"},
        {"tga/pillow/rgb32rle_top_right.tga", "Qt's readers ignore right-to-left origins"},
        {"tga/pillow/rgb32rle_bottom_right.tga", "Qt's readers ignore right-to-left origins"},
        {"tga/pillow/rgb32rle.tga", "Qt's readers drop its alpha"},
        {"tga/pillow/la.tga", "Qt's readers do not read grey with alpha"},
        {"tga/pillow/200x32_la_bl_raw.tga", "Qt's readers do not read grey with alpha"},
        {"tga/pillow/200x32_la_tl_rle.tga", "Qt's readers do not read grey with alpha"},
        {"tga/pillow/200x32_la_tl_raw.tga", "Qt's readers do not read grey with alpha"},
        {"tga/truevision-suite/b5-noattrib.tga", "the reference rounds 5-bit values differently"},
        {"tiff/libtiff/minisblack-2c-8b-alpha.tiff", "Qt drops the alpha channel"},
        {"tiff/image-tiff/cmyk-4c-8b.tiff", "Qt drops the alpha channel"},
        {"tiff/pillow/tiff_strip_planar_16bit_RGBa.tiff", "Qt misreads 16-bit separate planes (checked against tiff2rgba)"},
        {"tiff/libtiffpic/depth/flower-rgb-planar-16.tif", "Qt misreads 16-bit separate planes (checked against tiff2rgba)"},
        {"tiff/image-rs/hpredict.tiff", "the reference ignores associated alpha"},
        {"tiff/image-rs/hpredict_packbits.tiff", "the reference ignores associated alpha"},
        {"tiff/pillow/separate_planar_extra_samples.tiff", "signed samples: refused"},
        {"tiff/pillow/16bit.s.tif", "signed samples: refused"},
        {"tiff/image-tiff/int16_rgb.tif", "signed samples: refused"},
        {"tiff/image-tiff/white-fp16.tiff", "floating-point samples: refused"},
        {"jpeg/jpeg-decoder/lossless/jpeg_lossless_sel1.jpg", "lossless JPEG: libjpeg-turbo 2.1 does not decode it (Qt neither)"},
        {"jpeg/image-rs/progressive_cat.jpg", "the reference comes from another IDCT and upsampling (4 levels)"},
        {"jpeg/libjpeg-turbo/testorig.jpg", "testorig.png is a grey copy of the photo, not its decoding"},
        {"pcx/pillow/01r_00.pcx", "lines shorter than the width: refused, as Pillow's own test expects"},
    };

    QStringList mismatches;
    int compared = 0;
    for (auto it = qtFormats.cbegin(); it != qtFormats.cend(); ++it) {
        QDirIterator files(corpus.filePath(it.key()), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QFileInfo sample(files.next());
            const QString relative = corpus.relativeFilePath(sample.filePath());
            if (!imageSuffixes.contains(sample.suffix().toLower())
                || (sample.suffix() == QLatin1String("png") && it.key() != QLatin1String("png")))
                continue;
            const QImage reference = referenceFor(sample, it.value());
            if (reference.isNull() || knownDifferences.contains(relative))
                continue;
            QFile file(sample.filePath());
            QImage ours;
            if (!readWith(m_plugin, &file, &ours)) {
                mismatches.append(relative + QLatin1String(": not read"));
                continue;
            }
            ++compared;
            const bool alpha = reference.hasAlphaChannel() && ours.hasAlphaChannel();
            const int difference = largestDifference(reference, ours, alpha);
            // JPEG decoders and premultiplying readers may round by one level.
            if (difference > (alpha || it.key() == QLatin1String("jpeg") ? 1 : 0))
                mismatches.append(relative + QLatin1String(": differs by ") + QString::number(difference));
        }
    }
    qInfo("%d corpus files compared with their references", compared);
    for (const QString &mismatch : qAsConst(mismatches))
        qWarning("%s", qPrintable(mismatch));
    QVERIFY2(mismatches.isEmpty(), "corpus files differ from their references, listed above");
}

QTEST_GUILESS_MAIN(tst_RoundTrip)
#include "tst_roundtrip.moc"
