// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"
#include "referencedecoders.h"

#include <QtTest>

using namespace vyengine;

namespace {

QString sample(const char *name)
{
    return QStringLiteral(VY_TEST_DATA "/dds/") + QLatin1String(name);
}

void setLe32(QByteArray &bytes, int at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (8 * i));
}

enum Flags : uint32_t { AlphaPixels = 0x1, AlphaOnly = 0x2, FourCc = 0x4, Rgb = 0x40, Luminance = 0x20000 };

// A DDS header of one level; dxgi names a DX10 header's format.
QByteArray ddsHeader(int width, int height, uint32_t flags, const char *fourCc, uint32_t bits = 0,
                     std::array<uint32_t, 4> masks = {}, int dxgi = -1)
{
    QByteArray h(128, '\0');
    h.replace(0, 4, QByteArray("DDS ", 4));
    setLe32(h, 4, 124);
    setLe32(h, 8, 0x1007);
    setLe32(h, 12, uint32_t(height));
    setLe32(h, 16, uint32_t(width));
    setLe32(h, 76, 32);
    setLe32(h, 80, flags);
    if (fourCc)
        h.replace(84, 4, QByteArray(fourCc, 4));
    setLe32(h, 88, bits);
    for (int i = 0; i < 4; ++i)
        setLe32(h, 92 + 4 * i, masks[size_t(i)]);
    setLe32(h, 108, 0x1000);
    if (dxgi >= 0) {
        QByteArray dx10(20, '\0');
        setLe32(dx10, 0, uint32_t(dxgi));
        setLe32(dx10, 4, 3);
        setLe32(dx10, 12, 1);
        h += dx10;
    }
    return h;
}

// Blocks of noise; BC7 blocks run through its eight modes and the invalid ninth.
QByteArray noiseBlocks(int width, int height, int blockBytes, bool bc7)
{
    const int blocks = ((width + 3) / 4) * ((height + 3) / 4);
    QByteArray data(blocks * blockBytes, '\0');
    uint32_t state = 0x12345678u;
    for (int i = 0; i < data.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        data[i] = char(state >> 24);
    }
    for (int b = 0; bc7 && b < blocks; ++b) {
        const int mode = b % 9;
        const uchar first = uchar(data[b * blockBytes]);
        data[b * blockBytes] = char(mode == 8 ? 0 : ((first << (mode + 1)) | (1 << mode)) & 0xFF);
    }
    return data;
}

// Every pixel of image through the masks, channels cut to their width.
QByteArray maskedPixels(const QImage &image, uint32_t bits, std::array<uint32_t, 4> masks, bool grey)
{
    QByteArray data;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            const int channels[4] = {grey ? qGray(c) : qRed(c), qGreen(c), qBlue(c), qAlpha(c)};
            uint32_t pixel = 0;
            for (int i = 0; i < 4; ++i) {
                const uint32_t mask = masks[size_t(i)];
                if (!mask)
                    continue;
                int shift = 0;
                while (!(mask >> shift & 1))
                    ++shift;
                const uint32_t max = mask >> shift;
                pixel |= ((uint32_t(channels[i]) * max / 255) << shift) & mask;
            }
            for (uint32_t i = 0; i < bits / 8; ++i)
                data += char(pixel >> (8 * i));
        }
    }
    return data;
}

// What a channel of width bits shows after widening by repeated bits.
int widened(int value, int width)
{
    if (width == 0)
        return 0;
    if (width >= 8)
        return value;
    const int max = (1 << width) - 1;
    int wide = (value * max / 255) << (8 - width);
    for (int filled = width; filled < 8; filled *= 2)
        wide |= wide >> filled;
    return wide & 0xFF;
}

} // namespace

class TestEngineDds : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatOtherProgramsWrite_data();
    void readsWhatOtherProgramsWrite();
    void decodesBlocksAsPillowDoes_data();
    void decodesBlocksAsPillowDoes();
    void readsMaskLayouts_data();
    void readsMaskLayouts();
    void roundTripsThroughOurCoderAndOthers_data();
    void roundTripsThroughOurCoderAndOthers();
    void refusesWhatItCannotRead_data();
    void refusesWhatItCannotRead();
};

void TestEngineDds::readsWhatOtherProgramsWrite_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("bits");

    QTest::newRow("DXT1, ImageMagick") << sample("dxt1-magick.dds") << 32;
    QTest::newRow("DXT5 with mip levels, ImageMagick") << sample("dxt5-mipmaps-magick.dds") << 32;
    QTest::newRow("BGRA, ImageMagick") << sample("bgra-magick.dds") << 32;
    QTest::newRow("BGR, ImageMagick") << sample("bgr-magick.dds") << 24;
    QTest::newRow("RGB, Pillow") << sample("rgb-pillow.dds") << 24;
}

// As ImageMagick and Pillow decode them.
void TestEngineDds::readsWhatOtherProgramsWrite()
{
    QFETCH(QString, path);
    QFETCH(int, bits);

    const QByteArray bytes = fileBytes(path);
    QCOMPARE(sniffStrength(formatFor(DdsFormatCode), inputOf(bytes)), FullSignature);
    ProbeResult probed;
    QCOMPARE(probeWith(formatFor(DdsFormatCode), inputOf(bytes), probed), Success);
    DecodeResult decoded;
    QCOMPARE(decodeAs(DdsFormatCode, bytes, decoded), Success);
    QCOMPARE(decoded.raster.bitsPerPixel, bits);
    QCOMPARE(probed.width, decoded.raster.width);
    const QImage ours = imageFromRaster(decoded.raster);
    const QImage byPillow = reference::byPillow(bytes);
    if (!byPillow.isNull())
        QCOMPARE(pixelDifference(ours, byPillow), QString());
    const QImage byMagick = reference::byImageMagick(bytes, QStringLiteral("dds"));
    if (byMagick.isNull())
        QSKIP("ImageMagick is not installed");
    QCOMPARE(pixelDifference(ours, byMagick), QString());
}

void TestEngineDds::decodesBlocksAsPillowDoes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("bits");
    // What Pillow is given for the same blocks: it reads BC1 only behind a
    // FourCC header. Debian's Pillow 9.4 halves signed channels around 127,
    // later Pillow moves them up by 128 as we do: those rows go unchecked.
    QTest::addColumn<QByteArray>("forPillow");

    const int w = 37;
    const int h = 18;
    struct Case { const char *name; const char *fourCc; int dxgi; int blockBytes; int bits; };
    const Case cases[] = {
        {"DXT1", "DXT1", -1, 8, 32}, {"DXT3", "DXT3", -1, 16, 32}, {"DXT5", "DXT5", -1, 16, 32},
        {"ATI1", "ATI1", -1, 8, 8}, {"ATI2", "ATI2", -1, 16, 24}, {"BC5S", "BC5S", -1, 16, 24},
        {"DX10 BC1", "DX10", 71, 8, 32}, {"DX10 BC5", "DX10", 83, 16, 24}, {"DX10 BC5 signed", "DX10", 84, 16, 24},
        {"DX10 BC7", "DX10", 98, 16, 32}, {"DX10 BC7 sRGB", "DX10", 99, 16, 32},
    };
    for (const Case &c : cases) {
        const QByteArray blocks = noiseBlocks(w, h, c.blockBytes, c.dxgi == 98 || c.dxgi == 99);
        const QByteArray file = ddsHeader(w, h, FourCc, c.fourCc, 0, {}, c.dxgi) + blocks;
        const bool isSigned = c.dxgi == 84 || std::strcmp(c.fourCc, "BC5S") == 0;
        QTest::newRow(c.name) << file << c.bits
                              << (isSigned ? QByteArray() : c.dxgi == 71 ? ddsHeader(w, h, FourCc, "DXT1") + blocks : file);
    }
}

// Blocks of noise reach every endpoint order, index and BC7 mode.
void TestEngineDds::decodesBlocksAsPillowDoes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, bits);
    QFETCH(QByteArray, forPillow);

    DecodeResult decoded;
    QCOMPARE(decodeAs(DdsFormatCode, bytes, decoded), Success);
    QCOMPARE(decoded.raster.bitsPerPixel, bits);
    if (forPillow.isEmpty())
        return;
    const QImage byPillow = reference::byPillow(forPillow);
    if (byPillow.isNull())
        QSKIP("Pillow is not installed");
    QCOMPARE(pixelDifference(imageFromRaster(decoded.raster), byPillow), QString());
}

void TestEngineDds::readsMaskLayouts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage>("expected");

    const QImage image = patternImage(13, 5, QImage::Format_ARGB32);
    auto expectedFor = [&](std::array<int, 4> widths, bool grey) {
        QImage out(image.size(), QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                const int r = widened(grey ? qGray(c) : qRed(c), widths[0]);
                const int g = grey ? r : widened(qGreen(c), widths[1]);
                const int b = grey ? r : widened(qBlue(c), widths[2]);
                const int a = widths[3] ? widened(qAlpha(c), widths[3]) : 255;
                out.setPixel(x, y, qRgba(widths[0] ? r : 0, widths[1] || grey ? g : 0, widths[2] || grey ? b : 0, a));
            }
        }
        return out;
    };
    struct Case { const char *name; uint32_t flags; uint32_t bits; std::array<uint32_t, 4> masks; std::array<int, 4> widths; int dxgi; };
    const Case cases[] = {
        {"R5G6B5", Rgb, 16, {0xF800, 0x7E0, 0x1F, 0}, {5, 6, 5, 0}, -1},
        {"A1R5G5B5", Rgb | AlphaPixels, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}, {5, 5, 5, 1}, -1},
        {"A4R4G4B4", Rgb | AlphaPixels, 16, {0xF00, 0xF0, 0xF, 0xF000}, {4, 4, 4, 4}, -1},
        {"X8B8G8R8", Rgb, 32, {0xFF, 0xFF00, 0xFF0000, 0}, {8, 8, 8, 0}, -1},
        {"A8B8G8R8", Rgb | AlphaPixels, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000u}, {8, 8, 8, 8}, -1},
        {"A2R10G10B10", Rgb | AlphaPixels, 32, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u}, {10, 10, 10, 2}, -1},
        {"L8", Luminance, 8, {0xFF, 0, 0, 0}, {8, 0, 0, 0}, -1},
        {"A8L8", Luminance | AlphaPixels, 16, {0xFF, 0, 0, 0xFF00}, {8, 0, 0, 8}, -1},
        {"A8", AlphaOnly, 8, {0, 0, 0, 0xFF}, {0, 0, 0, 8}, -1},
        {"DX10 R8G8B8A8", FourCc, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000u}, {8, 8, 8, 8}, 28},
        {"DX10 B8G8R8X8", FourCc, 32, {0xFF0000, 0xFF00, 0xFF, 0}, {8, 8, 8, 0}, 88},
        {"DX10 B5G6R5", FourCc, 16, {0xF800, 0x7E0, 0x1F, 0}, {5, 6, 5, 0}, 85},
        {"DX10 R8G8", FourCc, 16, {0xFF, 0xFF00, 0, 0}, {8, 8, 0, 0}, 49},
    };
    for (const Case &c : cases) {
        const bool grey = c.flags & Luminance;
        QByteArray file = ddsHeader(image.width(), image.height(), c.flags, c.dxgi >= 0 ? "DX10" : nullptr,
                                    c.dxgi >= 0 ? 0 : c.bits, c.dxgi >= 0 ? std::array<uint32_t, 4>{} : c.masks, c.dxgi);
        QTest::newRow(c.name) << file + maskedPixels(image, c.bits, c.masks, grey) << expectedFor(c.widths, grey);
    }
}

void TestEngineDds::readsMaskLayouts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QImage, expected);

    DecodeResult decoded;
    QCOMPARE(decodeAs(DdsFormatCode, bytes, decoded), Success);
    QCOMPARE(pixelDifference(imageFromRaster(decoded.raster), expected), QString());
}

void TestEngineDds::roundTripsThroughOurCoderAndOthers_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("bits");

    QTest::newRow("grey") << patternImage(17, 5, QImage::Format_Grayscale8) << 8;
    QTest::newRow("24 bits") << patternImage(31, 7, QImage::Format_BGR888) << 24;
    QTest::newRow("opaque 32 bits") << patternImage(8, 8, QImage::Format_RGB32) << 24;
    QTest::newRow("with alpha") << patternImage(29, 3, QImage::Format_ARGB32) << 32;
    QTest::newRow("palette") << patternImage(9, 9, QImage::Format_Indexed8) << 24;
    QTest::newRow("1 bit") << gradientImage(19, 2, QImage::Format_Mono) << 24;
}

void TestEngineDds::roundTripsThroughOurCoderAndOthers()
{
    QFETCH(QImage, image);
    QFETCH(int, bits);

    const QByteArray encoded = encodeAs(DdsFormatCode, rasterFromImage(image));
    QVERIFY(!encoded.isEmpty());
    DecodeResult decoded;
    QCOMPARE(decodeAs(DdsFormatCode, encoded, decoded), Success);
    QCOMPARE(decoded.raster.bitsPerPixel, bits);
    QCOMPARE(pixelDifference(imageFromRaster(decoded.raster), image), QString());
    const QImage byMagick = reference::byImageMagick(encoded, QStringLiteral("dds"));
    if (byMagick.isNull())
        QSKIP("ImageMagick is not installed");
    QCOMPARE(pixelDifference(byMagick, image), QString());
    const QImage byPillow = reference::byPillow(encoded);
    if (!byPillow.isNull())
        QCOMPARE(pixelDifference(byPillow, image), QString());
}

void TestEngineDds::refusesWhatItCannotRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    const QByteArray dxt1 = fileBytes(sample("dxt1-magick.dds"));
    const QByteArray bgra = fileBytes(sample("bgra-magick.dds"));
    QTest::newRow("blocks cut") << dxt1.left(dxt1.size() - 1) << int(BadData);
    QTest::newRow("pixels cut") << bgra.left(bgra.size() - 1) << int(BadData);
    QTest::newRow("header cut") << bgra.left(100) << int(BadData);
    QTest::newRow("DX10 header cut") << ddsHeader(4, 4, FourCc, "DX10").left(140) << int(BadData);
    QTest::newRow("BC6H") << ddsHeader(4, 4, FourCc, "DX10", 0, {}, 95) + QByteArray(16, '\x55') << int(Unsupported);
    QTest::newRow("float RGBA") << ddsHeader(4, 4, FourCc, "DX10", 0, {}, 2) + QByteArray(256, '\0') << int(Unsupported);
    QTest::newRow("unknown FourCC") << ddsHeader(4, 4, FourCc, "ETC1") + QByteArray(8, '\0') << int(Unsupported);
    QTest::newRow("masks wider than the pixel") << ddsHeader(4, 4, Rgb, nullptr, 16, {0xFF0000, 0xFF00, 0xFF, 0})
                                                       + QByteArray(32, '\0') << int(Unsupported);
    QByteArray zero = bgra;
    setLe32(zero, 16, 0);
    QTest::newRow("no width") << zero << int(BadData);
}

void TestEngineDds::refusesWhatItCannotRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    DecodeResult decoded;
    QCOMPARE(int(decodeAs(DdsFormatCode, bytes, decoded)), status);
}

QTEST_GUILESS_MAIN(TestEngineDds)
#include "tst_engine_dds.moc"
