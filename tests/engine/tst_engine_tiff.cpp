#include "bitmapstate.h"
#include "formattest.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

using namespace vyengine;

namespace {

Status decode(const QByteArray &bytes, Raster &raster)
{
    DecodeResult result;
    const Status status = decodeAs(3, bytes, result);
    raster = std::move(result.raster);
    return status;
}

bool qtReadsTiff()
{
    return QImageReader::supportedImageFormats().contains("tiff");
}

QImage readByQt(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, "tiff");
    reader.setAutoTransform(true);
    return reader.read();
}

QImage monoImage(int width, int height, const QVector<QRgb> &table)
{
    QImage image(width, height, QImage::Format_Mono);
    image.setColorTable(table);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, ((x / 3) ^ (y / 2) ^ (x * y % 7 == 0)) & 1);
    }
    return image;
}

QImage greyImage(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = uchar(x * 3 + y * 7);
    }
    return image;
}

// Pixels compared with alpha multiplied in, so that colours under nearly
// transparent alpha do not weigh more than they show.
int premultipliedDifference(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size())
        return 256;
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *p = a.constScanLine(y);
        const uchar *q = b.constScanLine(y);
        for (int i = 0; i < a.width() * 4; ++i)
            worst = qMax(worst, qAbs(int(p[i]) - int(q[i])));
    }
    return worst;
}

// A classic TIFF of uncompressed strips, for layouts our encoder never
// writes. Values of type 5 (rational) come in numerator, denominator pairs.
// StripOffsets and StripByteCounts follow the strips unless set.
struct MadeTiff
{
    struct Entry
    {
        quint16 type;
        QVector<quint32> values;
    };

    bool bigEndian = false;
    std::map<quint16, Entry> entries;
    QVector<QByteArray> strips;

    MadeTiff &set(quint16 tag, quint16 type, QVector<quint32> values)
    {
        entries[tag] = Entry{type, values};
        return *this;
    }

    QByteArray bytes() const
    {
        QByteArray out(bigEndian ? "MM\0*" : "II*\0", 4);
        put(out, 0, 4);
        Entry offsets{4, {}};
        Entry counts{4, {}};
        for (const QByteArray &strip : strips) {
            offsets.values << quint32(out.size());
            counts.values << quint32(strip.size());
            out += strip;
        }
        std::map<quint16, Entry> all = entries;
        all.emplace(273, offsets);
        all.emplace(279, counts);
        QByteArray directory;
        put(directory, all.size(), 2);
        QByteArray outside;
        const quint32 outsideAt = quint32(out.size() + 2 + 12 * all.size() + 4);
        for (const auto &[tag, entry] : all) {
            const int unit = entry.type == 3 ? 2 : 4;
            const int count = entry.type == 5 ? entry.values.size() / 2 : entry.values.size();
            QByteArray values;
            for (quint32 value : entry.values)
                put(values, value, unit);
            put(directory, tag, 2);
            put(directory, entry.type, 2);
            put(directory, quint32(count), 4);
            if (values.size() <= 4) {
                directory += values.leftJustified(4, '\0');
            } else {
                put(directory, outsideAt + quint32(outside.size()), 4);
                outside += values;
            }
        }
        put(directory, 0, 4);
        QByteArray file = out;
        put(file, quint32(out.size()), 4, 4);
        return file + directory + outside;
    }

    void put(QByteArray &to, quint32 value, int size, int at = -1) const
    {
        QByteArray bytes;
        for (int i = 0; i < size; ++i)
            bytes += char(value >> (8 * (bigEndian ? size - 1 - i : i)));
        if (at < 0)
            to += bytes;
        else
            to.replace(at, size, bytes);
    }
};

MadeTiff madeTiff(quint32 width, quint32 height, quint16 bits, quint16 photometric,
                  const QByteArray &pixels, quint16 samples = 1, int planes = 1)
{
    MadeTiff made;
    made.set(256, 4, {width}).set(257, 4, {height}).set(262, 3, {photometric})
        .set(277, 3, {samples}).set(278, 4, {height});
    QVector<quint32> bitsPerSample(samples, bits);
    made.set(258, 3, bitsPerSample);
    for (int p = 0; p < planes; ++p)
        made.strips << pixels.mid(p * pixels.size() / planes, pixels.size() / planes);
    return made;
}

QImage pixelsOf(int width, int height, const QVector<QRgb> &colours)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int i = 0; i < colours.size(); ++i)
        image.setPixel(i % width, i / width, colours[i]);
    return image;
}

QStringList corpusFiles()
{
    QStringList files;
    QDirIterator it(QStringLiteral(VY_CORPUS "/tiff"), { "*.tif", "*.tiff" }, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// A reference decoding beside a sample, by another project's decoder.
QString referenceBeside(const QString &path)
{
    const QFileInfo info(path);
    const QString stem = info.path() + QLatin1Char('/') + info.completeBaseName();
    for (const QString &candidate : { path + ".png", stem + ".png", stem + ".ppm", stem + ".pgm" }) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

// The sample as libtiff's own RGBA interface gives it, through its tool.
QImage readByLibtiff(const QString &path)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("rgba.tif"));
    QProcess process;
    process.start(QStringLiteral("tiff2rgba"), { "-c", "none", path, out });
    if (!process.waitForFinished() || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QImage();
    return readByQt(fileBytes(out));
}

// Samples whose usual independent decoding is missing or wrong, and what
// they are checked against instead.
enum class Alpha { Compared, Dropped, OverBlack };

struct Check
{
    const char *sample;
    const char *against;    // a sample of the same picture; null for the sample itself
    bool byLibtiff;         // decoded by tiff2rgba instead of Qt's handler
    Alpha alpha;            // how the other decoder shows alpha it does not keep
    int tolerance;
};

QImage withoutAlpha(const QImage &image, Alpha alpha)
{
    if (alpha == Alpha::Dropped)
        return image.convertToFormat(QImage::Format_RGB32);
    QImage flat = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    flat.reinterpretAsFormat(QImage::Format_RGB32);
    return flat;
}

const Check checks[] = {
    // The reference PNGs keep associated alpha unresolved.
    { "image-rs/hpredict.tiff", nullptr, false, Alpha::Compared, 1 },
    { "image-rs/hpredict_packbits.tiff", nullptr, false, Alpha::Compared, 1 },
    // Qt's handler drops these alpha samples.
    { "image-tiff/cmyk-4c-8b.tiff", nullptr, false, Alpha::Dropped, 1 },
    { "libtiff/minisblack-2c-8b-alpha.tiff", nullptr, false, Alpha::OverBlack, 1 },
    // Qt's handler misreads 16-bit separate planes.
    { "libtiffpic/depth/flower-rgb-planar-16.tif", nullptr, true, Alpha::Compared, 1 },
    { "pillow/tiff_strip_planar_16bit_RGBa.tiff", nullptr, true, Alpha::Compared, 1 },
    { "pillow/tiff_tiled_planar_16bit_RGBa.tiff", nullptr, true, Alpha::Compared, 1 },
    // Depths no other decoder here reads, against the picture at another depth.
    { "image-tiff/cmyk-3c-16b.tiff", "image-tiff/cmyk-3c-8b.tiff", false, Alpha::Compared, 2 },
    { "pillow/tiff_strip_cmyk_16l_jpeg.tif", "pillow/tiff_tiled_cmyk_jpeg.tif", false, Alpha::Compared, 2 },
    { "libtiffpic/depth/flower-minisblack-06.tif", "libtiffpic/depth/flower-minisblack-08.tif", false, Alpha::Compared, 5 },
    { "libtiffpic/depth/flower-minisblack-10.tif", "libtiffpic/depth/flower-minisblack-08.tif", false, Alpha::Compared, 2 },
    { "libtiffpic/depth/flower-minisblack-24.tif", "libtiffpic/depth/flower-minisblack-08.tif", false, Alpha::Compared, 2 },
    { "libtiffpic/depth/flower-minisblack-32.tif", "libtiffpic/depth/flower-minisblack-08.tif", false, Alpha::Compared, 2 },
    { "libtiffpic/depth/flower-separated-contig-16.tif", "libtiffpic/depth/flower-separated-contig-08.tif", false, Alpha::Compared, 2 },
    { "libtiffpic/depth/flower-separated-planar-16.tif", "libtiffpic/depth/flower-separated-contig-08.tif", false, Alpha::Compared, 2 },
    // Its 65536 colours are near the 16-bit RGB picture's, not equal to them.
    { "libtiffpic/depth/flower-palette-16.tif", "libtiffpic/depth/flower-rgb-planar-16.tif", true, Alpha::Compared, 16 },
    { "libtiffpic/depth/flower-rgb-contig-02.tif", "libtiffpic/depth/flower-rgb-planar-16.tif", true, Alpha::Compared, 85 },
    { "libtiffpic/depth/flower-rgb-planar-02.tif", "libtiffpic/depth/flower-rgb-planar-16.tif", true, Alpha::Compared, 85 },
    { "libtiffpic/depth/flower-rgb-contig-04.tif", "libtiffpic/depth/flower-rgb-planar-16.tif", true, Alpha::Compared, 17 },
    { "libtiffpic/depth/flower-rgb-planar-04.tif", "libtiffpic/depth/flower-rgb-planar-16.tif", true, Alpha::Compared, 17 },
    { "libtiffpic/depth/flower-rgb-planar-10.tif", "libtiffpic/depth/flower-rgb-planar-16.tif", true, Alpha::Compared, 2 },
    { "libtiffpic/depth/flower-rgb-contig-14.tif", "libtiffpic/depth/flower-rgb-planar-16.tif", true, Alpha::Compared, 2 },
    { "libtiffpic/depth/flower-rgb-planar-14.tif", "libtiffpic/depth/flower-rgb-planar-16.tif", true, Alpha::Compared, 2 },
    { "libtiffpic/depth/flower-rgb-planar-24.tif", "libtiffpic/depth/flower-rgb-planar-16.tif", true, Alpha::Compared, 2 },
    { "libtiffpic/depth/flower-rgb-contig-32.tif", "libtiffpic/depth/flower-rgb-planar-16.tif", true, Alpha::Compared, 2 },
    { "libtiffpic/depth/flower-rgb-planar-32.tif", "libtiffpic/depth/flower-rgb-planar-16.tif", true, Alpha::Compared, 2 },
};

// Samples refused with these statuses: floating-point and signed samples
// no library here brings to 8 bits, and two fax files libtiff 4.5 cannot
// decode either.
const QHash<QString, int> refusedSamples = {
    { "image-tiff/gradient-1c-32b-float.tiff", Unsupported },
    { "image-tiff/white-fp16.tiff", Unsupported },
    { "image-tiff/int16_rgb.tif", Unsupported },
    { "libtiff/test_float64_predictor2_be_lzw.tif", Unsupported },
    { "libtiff/test_float64_predictor2_le_lzw.tif", Unsupported },
    { "libtiffpic/caspian.tif", Unsupported },
    { "pillow/10ct_32bit_128.tiff", Unsupported },
    { "pillow/16bit.s.tif", Unsupported },
    { "pillow/separate_planar_extra_samples.tiff", Unsupported },
    { "libtiff/testfax3_bug54_1dnoEOL.tif", BadData },
    { "libtiff/testfax3_bug_513.tiff", BadData },
};

} // namespace

class TestEngineTiff : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTripsEveryDepth_data();
    void roundTripsEveryDepth();
    void decodesMadeLayouts_data();
    void decodesMadeLayouts();
    void refusesWhatItCannotShow_data();
    void refusesWhatItCannotShow();
    void probesFirstDirectoryOnly();
    void matchesCorpus_data();
    void matchesCorpus();
    void turnsEveryOrientationUpright_data();
    void turnsEveryOrientationUpright();
    void refusesCutAndDamagedFiles_data();
    void refusesCutAndDamagedFiles();
    void survivesBrokenCorpus();
    void swapsRedAndBlueOfEveryWidth();
};

void TestEngineTiff::initTestCase()
{
    QVERIFY(formatForCode(3) == formatForCode(29));
    if (!qtReadsTiff())
        qWarning("Qt's TIFF handler is not installed: files are not checked against it");
}

void TestEngineTiff::roundTripsEveryDepth_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<bool>("emptyPalette");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("bitsPerPixel");
    QTest::addColumn<int>("photometric");

    const QVector<QRgb> whiteBlack = { 0xFFFFFFFFu, 0xFF000000u };
    const QVector<QRgb> blackWhite = { 0xFF000000u, 0xFFFFFFFFu };
    const QVector<QRgb> colours = { 0xFF2040A0u, 0xFFF0E010u };
    QTest::newRow("1-bit without palette") << monoImage(37, 9, whiteBlack) << true << 3 << 1 << 0;
    QTest::newRow("1-bit black is zero") << monoImage(37, 9, blackWhite) << false << 3 << 1 << 1;
    QTest::newRow("1-bit coloured palette") << monoImage(37, 9, colours) << false << 3 << 1 << 3;
    QTest::newRow("Group 4 without palette") << monoImage(203, 31, whiteBlack) << true << 29 << 1 << 0;
    QTest::newRow("Group 4 black is zero") << monoImage(203, 31, blackWhite) << false << 29 << 1 << 0;
    QTest::newRow("8-bit grey") << greyImage(41, 13) << false << 3 << 8 << 1;
    QTest::newRow("8-bit palette") << patternImage(41, 13, QImage::Format_Indexed8) << false << 3 << 8 << 3;
    QTest::newRow("24-bit") << patternImage(33, 17, QImage::Format_BGR888) << false << 3 << 24 << 2;
    QTest::newRow("32-bit opaque") << patternImage(33, 17, QImage::Format_RGB32) << false << 3 << 24 << 2;
    QTest::newRow("32-bit with alpha") << patternImage(33, 17, QImage::Format_ARGB32) << false << 3 << 32 << 2;
    QTest::newRow("many strips") << patternImage(300, 700, QImage::Format_BGR888) << false << 3 << 24 << 2;
    QTest::newRow("strips coded on several threads")
        << patternImage(1301, 1103, QImage::Format_BGR888) << false << 3 << 24 << 2;
}

void TestEngineTiff::roundTripsEveryDepth()
{
    QFETCH(QImage, image);
    QFETCH(bool, emptyPalette);
    QFETCH(int, code);
    QFETCH(int, bitsPerPixel);
    QFETCH(int, photometric);

    Raster source = rasterFromImage(image, emptyPalette);
    source.dpiX = 300;
    source.dpiY = 150;
    const QByteArray bytes = encodeAs(code, source);
    QVERIFY(!bytes.isEmpty());
    QVERIFY(sniffs(formatFor(TiffFormatCode), inputOf(bytes)));

    Raster decoded;
    QCOMPARE(decode(bytes, decoded), Success);
    QCOMPARE(decoded.bitsPerPixel, bitsPerPixel);
    QCOMPARE(int(decoded.photometric), photometric);
    QCOMPARE(decoded.dpiX, 300);
    QCOMPARE(decoded.dpiY, 150);
    QCOMPARE(pixelDifference(imageFromRaster(decoded), image), QString());
    if (qtReadsTiff())
        QVERIFY(premultipliedDifference(readByQt(bytes), image) <= 1);
}

void TestEngineTiff::decodesMadeLayouts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("bitsPerPixel");
    QTest::addColumn<int>("photometric");
    QTest::addColumn<QByteArray>("firstRow");
    QTest::addColumn<QImage>("expected");

    const QRgb white = 0xFFFFFFFFu;
    const QRgb black = 0xFF000000u;
    const QByteArray bits("\xA5\x0F\xF0\x5A", 4);
    QTest::newRow("1-bit white is zero")
        << madeTiff(10, 2, 1, 0, bits).bytes() << 1 << 0 << QByteArray("\xA5\x0F", 2)
        << pixelsOf(10, 1, { black, white, black, white, white, black, white, black, white, white });
    QTest::newRow("1-bit black is zero")
        << madeTiff(10, 2, 1, 1, bits).bytes() << 1 << 1 << QByteArray("\xA5\x0F", 2)
        << pixelsOf(10, 1, { white, black, white, black, black, white, black, white, black, black });
    QTest::newRow("1-bit palette")
        << madeTiff(4, 1, 1, 3, "\x50").set(320, 3, { 0xFFFF, 0, 0, 0, 0, 0xFFFF }).bytes()
        << 1 << 3 << QByteArray("\x50", 1)
        << pixelsOf(4, 1, { 0xFFFF0000u, 0xFF0000FFu, 0xFFFF0000u, 0xFF0000FFu });
    QTest::newRow("2-bit white is zero")
        << madeTiff(4, 1, 2, 0, "\x1B").bytes() << 8 << 0 << QByteArray("\xFF\xAA\x55\x00", 4)
        << pixelsOf(4, 1, { white, 0xFFAAAAAAu, 0xFF555555u, black });
    QTest::newRow("12-bit black is zero")
        << madeTiff(2, 1, 12, 1, "\xFF\xF8\x00").bytes() << 8 << 1 << QByteArray("\xFF\x80", 2)
        << pixelsOf(2, 1, { white, 0xFF808080u });
    QTest::newRow("16-bit grey, big-endian")
        << [] { MadeTiff m = madeTiff(2, 1, 16, 1, QByteArray("\xFF\xFF\x80\x00", 4)); m.bigEndian = true; return m.bytes(); }()
        << 8 << 1 << QByteArray("\xFF\x80", 2) << pixelsOf(2, 1, { white, 0xFF808080u });
    QVector<quint32> colormap(3 * 16, 0);
    colormap[1] = 0xFFFF;
    colormap[16 + 1] = 0x8080;
    colormap[32 + 2] = 0x4040;
    QTest::newRow("4-bit palette, 16-bit colormap")
        << madeTiff(2, 1, 4, 3, "\x12").set(320, 3, colormap).bytes() << 8 << 3
        << QByteArray("\x01\x02", 2) << pixelsOf(2, 1, { 0xFFFF8000u, 0xFF000040u });
    QTest::newRow("RGB with associated alpha")
        << madeTiff(2, 1, 8, 2, QByteArray("\x40\x20\x00\x80\xFF\x00\x00\xFF", 8), 4).set(338, 3, { 1 }).bytes()
        << 32 << 2 << QByteArray("\x00\x40\x80\x80\x00\x00\xFF\xFF", 8)
        << pixelsOf(2, 1, { 0x80804000u, 0xFFFF0000u });
    QTest::newRow("RGB with unspecified extra sample")
        << madeTiff(1, 1, 8, 2, QByteArray("\x40\x20\x10\x80", 4), 4).bytes()
        << 32 << 2 << QByteArray("\x10\x20\x40\x80", 4) << pixelsOf(1, 1, { 0x80402010u });
    QTest::newRow("grey with alpha, separate planes")
        << madeTiff(2, 1, 8, 1, QByteArray("\x10\x20\xFF\x00", 4), 2, 2).set(284, 3, { 2 }).set(338, 3, { 2 }).bytes()
        << 32 << 1 << QByteArray("\x10\x10\x10\xFF\x20\x20\x20\x00", 8)
        << pixelsOf(2, 1, { 0xFF101010u, 0x00202020u });
    QTest::newRow("YCbCr through the RGBA route")
        << madeTiff(2, 1, 8, 6, QByteArray("\xFF\x80\x80\xFF\x80\x80", 6), 3).set(530, 3, { 1, 1 }).bytes()
        << 32 << 6 << QByteArray("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) << pixelsOf(2, 1, { white, white });
}

void TestEngineTiff::decodesMadeLayouts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, bitsPerPixel);
    QFETCH(int, photometric);
    QFETCH(QByteArray, firstRow);
    QFETCH(QImage, expected);

    Raster decoded;
    QCOMPARE(decode(bytes, decoded), Success);
    QCOMPARE(decoded.bitsPerPixel, bitsPerPixel);
    QCOMPARE(int(decoded.photometric), photometric);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(decoded.row(0)), firstRow.size()), firstRow);
    QCOMPARE(pixelDifference(imageFromRaster(decoded).copy(0, 0, expected.width(), 1), expected), QString());
    // The colours the engine gives 1- and 8-bit pixels, whatever the photometric value.
    if (bitsPerPixel <= 8) {
        const std::vector<uint32_t> colours = effectivePalette(decoded);
        for (int x = 0; x < expected.width(); ++x) {
            const int index = bitsPerPixel == 8 ? decoded.row(0)[x] : decoded.row(0)[x / 8] >> (7 - x % 8) & 1;
            QCOMPARE(colours.at(size_t(index)), expected.pixel(x, 0));
        }
    }
}

void TestEngineTiff::refusesWhatItCannotShow_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    const QByteArray four(4, '\0');
    QTest::newRow("floating-point samples")
        << madeTiff(1, 1, 32, 1, four).set(339, 3, { 3 }).bytes() << int(Unsupported);
    QTest::newRow("signed samples")
        << madeTiff(2, 1, 16, 1, four).set(339, 3, { 2 }).bytes() << int(Unsupported);
    QTest::newRow("transparency mask") << madeTiff(8, 1, 1, 4, "\xFF").bytes() << int(Unsupported);
    QTest::newRow("unknown compression")
        << madeTiff(4, 1, 8, 1, four).set(259, 3, { 60000 }).bytes() << int(Unsupported);
    QTest::newRow("12-bit JPEG") << madeTiff(4, 1, 12, 1, four).set(259, 3, { 7 }).bytes() << int(Unsupported);
    QTest::newRow("over the pixel ceiling")
        << madeTiff(30000, 30000, 32, 2, four, 4).bytes() << int(TooLarge);
    QTest::newRow("strip shorter than its rows") << madeTiff(64, 64, 8, 1, four).bytes() << int(BadData);
}

void TestEngineTiff::refusesWhatItCannotShow()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);

    Raster decoded;
    QCOMPARE(int(decode(bytes, decoded)), status);
    QVERIFY(decoded.storage.empty());
}

void TestEngineTiff::probesFirstDirectoryOnly()
{
    MadeTiff made = madeTiff(3, 5, 1, 0, QByteArray(5, '\0'));
    made.set(282, 5, { 100, 1 }).set(283, 5, { 40, 1 }).set(296, 3, { 3 }).set(274, 3, { 6 });
    ProbeResult probed;
    QCOMPARE(probeWith(formatFor(TiffFormatCode), inputOf(made.bytes()), probed), Success);
    QCOMPARE(probed.formatCode, 3);
    QCOMPARE(probed.width, 5);
    QCOMPARE(probed.height, 3);
    QCOMPARE(probed.dpiX, 102);
    QCOMPARE(probed.dpiY, 254);
    QCOMPARE(int(probed.photometric), 0);

    // A probe reads no pixels: it answers for a strip beyond the end.
    made.set(296, 3, { 1 }).set(274, 3, { 1 }).set(262, 3, { 1 }).set(273, 4, { 1u << 20 });
    QCOMPARE(probeWith(formatFor(TiffFormatCode), inputOf(made.bytes()), probed), Success);
    QCOMPARE(int(probed.photometric), 1);
    QCOMPARE(probed.dpiX, 0);
}

void TestEngineTiff::matchesCorpus_data()
{
    QTest::addColumn<QString>("path");
    const QStringList files = corpusFiles();
    for (const QString &path : files)
        QTest::newRow(qPrintable(QDir(VY_CORPUS "/tiff").relativeFilePath(path))) << path;
    if (files.isEmpty())
        QTest::newRow("no corpus") << QString();
}

void TestEngineTiff::matchesCorpus()
{
    QFETCH(QString, path);
    if (path.isEmpty())
        QSKIP("sample corpus not present");
    const QString name = QDir(VY_CORPUS "/tiff").relativeFilePath(path);
    const QByteArray bytes = fileBytes(path);
    Raster decoded;
    const Status status = decode(bytes, decoded);
    if (refusedSamples.contains(name)) {
        QCOMPARE(int(status), refusedSamples.value(name));
        return;
    }
    QCOMPARE(status, Success);
    QImage ours = imageFromRaster(decoded);

    const Check *check = std::find_if(std::begin(checks), std::end(checks),
                                      [&](const Check &c) { return name == c.sample; });
    QImage expected;
    int tolerance = 1;
    if (check == std::end(checks)) {
        const QString reference = referenceBeside(path);
        expected = reference.isEmpty() ? readByQt(bytes) : QImage(reference);
    } else {
        const QString other = check->against ? QStringLiteral(VY_CORPUS "/tiff/") + check->against : path;
        expected = check->byLibtiff ? readByLibtiff(other) : readByQt(fileBytes(other));
        tolerance = check->tolerance;
        if (check->alpha != Alpha::Compared)
            ours = withoutAlpha(ours, check->alpha);
    }
    if (expected.isNull())
        QSKIP("no independent decoding of this sample here");
    QVERIFY2(premultipliedDifference(ours, expected) <= tolerance, qPrintable(pixelDifference(ours, expected)));
}

void TestEngineTiff::turnsEveryOrientationUpright_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("upright");
    QTest::addColumn<int>("width");

    // Stored rows 1 2 3 / 4 5 6, or at 1 bit 100 / 110 (1 is black).
    QTest::newRow("1, top left") << 1 << 8 << QByteArray("\1\2\3\4\5\6") << 3;
    QTest::newRow("2, top right") << 2 << 8 << QByteArray("\3\2\1\6\5\4") << 3;
    QTest::newRow("3, bottom right") << 3 << 8 << QByteArray("\6\5\4\3\2\1") << 3;
    QTest::newRow("4, bottom left") << 4 << 8 << QByteArray("\4\5\6\1\2\3") << 3;
    QTest::newRow("5, left top") << 5 << 8 << QByteArray("\1\4\2\5\3\6") << 2;
    QTest::newRow("6, right top") << 6 << 8 << QByteArray("\4\1\5\2\6\3") << 2;
    QTest::newRow("7, right bottom") << 7 << 8 << QByteArray("\6\3\5\2\4\1") << 2;
    QTest::newRow("8, left bottom") << 8 << 8 << QByteArray("\3\6\2\5\1\4") << 2;
    QTest::newRow("6 at 1 bit") << 6 << 1 << QByteArray::fromHex("010101000000") << 2;
    QTest::newRow("8 at 1 bit") << 8 << 1 << QByteArray::fromHex("000000010101") << 2;
}

void TestEngineTiff::turnsEveryOrientationUpright()
{
    QFETCH(int, orientation);
    QFETCH(int, bits);
    QFETCH(QByteArray, upright);
    QFETCH(int, width);

    const QByteArray stored = bits == 8 ? QByteArray("\1\2\3\4\5\6") : QByteArray("\x80\xC0", 2);
    MadeTiff made = madeTiff(3, 2, quint16(bits), bits == 8 ? 1 : 0, stored);
    made.set(274, 3, { quint32(orientation) }).set(282, 5, { 300, 1 }).set(283, 5, { 100, 1 });
    Raster decoded;
    QCOMPARE(decode(made.bytes(), decoded), Success);
    QCOMPARE(decoded.width, width);
    QCOMPARE(decoded.height, 6 / width);
    QByteArray pixels;
    for (int y = 0; y < decoded.height; ++y) {
        for (int x = 0; x < decoded.width; ++x) {
            const uint8_t *row = decoded.row(y);
            pixels += char(bits == 8 ? row[x] : row[x / 8] >> (7 - x % 8) & 1);
        }
    }
    QCOMPARE(pixels, upright);
    QCOMPARE(decoded.dpiX, width == 3 ? 300 : 100);
}

void TestEngineTiff::refusesCutAndDamagedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray strips = encodeAs(3, rasterFromImage(patternImage(200, 900, QImage::Format_BGR888)));
    const QByteArray fax = encodeAs(29, rasterFromImage(monoImage(500, 300, { 0xFFFFFFFFu, 0xFF000000u }), true));
    QTest::newRow("header only") << strips.left(8);
    QTest::newRow("directory beyond the end") << QByteArray("II*\0\xFF\xFF\x00\x00", 8);
    QTest::newRow("garbage after the header") << QByteArray("MM\0*\0\0\0\x08").append(QByteArray(200, '\x7F'));
    for (int cut : { 100, 3000, 200000 }) {
        QTest::newRow(qPrintable(QStringLiteral("LZW strips cut at %1").arg(cut))) << strips.left(cut);
    }
    QByteArray scrambled = strips;
    for (int i = 2000; i < scrambled.size() - 4000; i += 97)
        scrambled[i] = char(scrambled[i] ^ 0x5A);
    QTest::newRow("LZW data scrambled") << scrambled;
    QTest::newRow("Group 4 cut") << fax.left(fax.size() / 2);
}

void TestEngineTiff::refusesCutAndDamagedFiles()
{
    QFETCH(QByteArray, bytes);
    Raster decoded;
    QVERIFY(decode(bytes, decoded) != Success);
    QVERIFY(decoded.storage.empty());
}

void TestEngineTiff::survivesBrokenCorpus()
{
    QDirIterator it(QStringLiteral(VY_CORPUS "/broken/tiff"), QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QByteArray bytes = fileBytes(it.next());
        for (int length : { bytes.size(), bytes.size() / 2, 64 }) {
            Raster decoded;
            if (decode(bytes.left(length), decoded) == Success)
                QVERIFY(decoded.width > 0 && decoded.storage.size() >= size_t(decoded.height) * decoded.bytesPerLine);
        }
        ++files;
    }
    if (files == 0)
        QSKIP("sample corpus not present");
}

QTEST_GUILESS_MAIN(TestEngineTiff)
namespace vyengine {
void swapRedBlue(const uint8_t *in, uint8_t *out, uint32_t width, int bytesPerPixel);
}

// Wide rows take a vector path in blocks; every width up to a few blocks,
// in place and into another row, must match a pixel-by-pixel swap.
void TestEngineTiff::swapsRedAndBlueOfEveryWidth()
{
    for (uint32_t width = 1; width <= 70; ++width) {
        std::vector<uint8_t> in(3 * width + 1), want(in.size());
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = uint8_t(i * 37 + 11);
        want = in;
        for (uint32_t x = 0; x < width; ++x)
            std::swap(want[3 * x], want[3 * x + 2]);
        std::vector<uint8_t> out(in.size(), 0xAB);
        out.back() = in.back();
        vyengine::swapRedBlue(in.data(), out.data(), width, 3);
        QVERIFY2(out == want, qPrintable(QStringLiteral("into another row, width %1").arg(width)));
        vyengine::swapRedBlue(in.data(), in.data(), width, 3);
        QVERIFY2(in == want, qPrintable(QStringLiteral("in place, width %1").arg(width)));
    }
}

#include "tst_engine_tiff.moc"
