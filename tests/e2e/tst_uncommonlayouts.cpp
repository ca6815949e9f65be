// SPDX-License-Identifier: LGPL-2.1-or-later
#include "moduleio.h"

#include <QtCore/qprocess.h>
#include <QtCore/qstandardpaths.h>
#include <QtCore/qtemporarydir.h>
#include <QtTest/qtest.h>

// Layouts of BMP, TGA and JPEG 2000 files that other readers take and that
// images drawn in Qt never produce, read through the shipped module by
// path and by stream.
class tst_UncommonLayouts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsByPathAndStream_data();
    void readsByPathAndStream();
    void readsJpeg2000Components_data();
    void readsJpeg2000Components();
};

namespace {

// Gives the low bytes of value, least significant first, so le(0x0F00, 2) is 00 0F. The count must
// stay at 4 or below, since shifting a 32-bit value by 32 or more is undefined.
QByteArray le(uint32_t value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char(value >> (8 * i)));
    return out;
}

// Joins a 14-byte file header, an info header, the bytes that follow it and the pixels. headerSize
// has to be at least 40 plus the size of masksInside, because padding can only add bytes. The
// height is written positive, so the first row in pixels is the bottom one.
QByteArray bmpFile(uint32_t headerSize, int width, int height, int bits, uint32_t compression,
                   const QByteArray &afterHeader, const QByteArray &pixels, const QByteArray &masksInside = {})
{
    QByteArray info = le(headerSize, 4) + le(uint32_t(width), 4) + le(uint32_t(height), 4) + le(1, 2)
        + le(uint32_t(bits), 2) + le(compression, 4);
    // The fields so far take 20 bytes. Zeros fill up to byte 40, where the masks of the longer
    // headers begin; with 16 bytes of masks and a header of 56 the next line then adds nothing.
    info.append(QByteArray(40 - info.size(), '\0')).append(masksInside);
    info.append(QByteArray(int(headerSize) - info.size(), '\0'));
    // Masks placed after a 40-byte header push the pixels back: 14 + 40 + 16 makes the offset 70.
    const uint32_t offset = uint32_t(14 + info.size() + afterHeader.size());
    return "BM" + le(offset + uint32_t(pixels.size()), 4) + le(0, 4) + le(offset, 4) + info + afterHeader + pixels;
}

QByteArray bgr(QRgb c)
{
    // Starting from an empty QByteArray makes each + append a byte; chars alone would be added up
    // as integers.
    return QByteArray() + char(qBlue(c)) + char(qGreen(c)) + char(qRed(c));
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// An image given as rows from the top, with an alpha channel only when a
// pixel is not opaque.
QImage rows(std::initializer_list<std::initializer_list<QRgb>> pixels)
{
    // The first row sets the width, so there must be one, and the other rows must have its length.
    const int height = int(pixels.size());
    const int width = int(pixels.begin()->size());
    QImage image(width, height, QImage::Format_ARGB32);
    int y = 0;
    for (const auto &row : pixels) {
        int x = 0;
        for (QRgb c : row)
            image.setPixel(x++, y, c);
        ++y;
    }
    for (const auto &row : pixels) {
        for (QRgb c : row) {
            if (qAlpha(c) != 255)
                return image;
        }
    }
    // checkReadsByPathAndStream compares hasAlphaChannel() too, so an opaque expectation must not
    // keep an alpha channel.
    return image.convertToFormat(QImage::Format_RGB32);
}

// Uncompressed true colour, top-down, with an extension area of the given
// attributes type when it is 0 or more.
QByteArray tgaFile(int depth, int descriptor, const QByteArray &pixels, int width, int height, int attributesType)
{
    // Type 2 is uncompressed true colour. Bit 0x20 of the descriptor puts the first row at the
    // top, and its low bits count the attribute bits of a pixel.
    QByteArray file = bytes({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + le(uint32_t(width), 2) + le(uint32_t(height), 2)
        + char(depth) + char(descriptor | 0x20) + pixels;
    if (attributesType < 0)
        return file;
    // The area states its own length in its first two bytes and the attributes type in its last,
    // byte 494.
    QByteArray extension(495, '\0');
    extension.replace(0, 2, le(495, 2));
    extension[494] = char(attributesType);
    const uint32_t offset = uint32_t(file.size());
    // The 26-byte footer holds the offset of the extension area, 0 for no developer area, and the
    // signature. Its 17 characters are taken as 18 bytes so that the literal's closing NUL goes
    // along.
    return file + extension + le(offset, 4) + le(0, 4) + QByteArray("TRUEVISION-XFILE.", 18);
}

// Every channel within tolerance, colours where both are transparent aside.
int difference(const QImage &actual, const QImage &expected)
{
    // A channel differs by 255 at most, so 1000 fails whatever the tolerance.
    if (actual.size() != expected.size())
        return 1000;
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = qMax(worst, qAbs(qAlpha(p) - qAlpha(q)));
            // A pixel that should be transparent but is not has already been counted through its
            // alpha, so only its colour goes unchecked.
            if (qAlpha(q)) {
                worst = qMax(worst, qAbs(qRed(p) - qRed(q)));
                worst = qMax(worst, qAbs(qGreen(p) - qGreen(q)));
                worst = qMax(worst, qAbs(qBlue(p) - qBlue(q)));
            }
        }
    }
    return worst;
}

// A failing QVERIFY or QCOMPARE returns from this function alone, not from its caller, so callers
// make it their last step.
void checkReadsByPathAndStream(const QByteArray &file, const QString &suffix, const QImage &expected, int tolerance)
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("sample.") + suffix);
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    // Closing flushes the buffered bytes, which the read by path below needs.
    out.close();
    QImage byPath;
    QImage byStream;
    QVERIFY(moduleio::readPath(path, QByteArray(), byPath));
    QVERIFY(moduleio::readBytes(file, QByteArray(), byStream));
    // difference() turns both images into ARGB32, where an opaque image with an alpha channel
    // equals one without, so the channel is checked here.
    QCOMPARE(byPath.hasAlphaChannel(), expected.hasAlphaChannel());
    QCOMPARE(byStream.hasAlphaChannel(), expected.hasAlphaChannel());
    QVERIFY2(difference(byPath, expected) <= tolerance, qPrintable(QString::number(difference(byPath, expected))));
    QVERIFY2(difference(byStream, expected) <= tolerance, qPrintable(QString::number(difference(byStream, expected))));
}

QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// False also when the program can't be started or runs for more than 60 seconds, as
// waitForFinished() fails then.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Big-endian boxes of a JP2 file, with the colour box (colr) taken out.
QByteArray withoutColourSpecification(const QByteArray &file)
{
    // Without the uchar casts a byte of 0x80 or more would be sign-extended and spoil the higher
    // bits.
    auto length = [](const QByteArray &b, int at) {
        return int(uchar(b[at])) << 24 | int(uchar(b[at + 1])) << 16 | int(uchar(b[at + 2])) << 8 | int(uchar(b[at + 3]));
    };
    auto box = [](const QByteArray &type, const QByteArray &payload) {
        const uint32_t size = uint32_t(payload.size() + 8);
        return bytes({int(size >> 24), int(size >> 16 & 0xFF), int(size >> 8 & 0xFF), int(size & 0xFF)}) + type + payload;
    };
    QByteArray rebuilt;
    // The length counts the 8 header bytes and is the step to the next box, so each box has to
    // state it in full.
    for (int at = 0; at + 8 <= file.size();) {
        const int size = length(file, at);
        const QByteArray type = file.mid(at + 4, 4);
        QByteArray payload = file.mid(at + 8, size - 8);
        if (type == "jp2h") {
            // Inner boxes are copied whole, headers included, and box() then writes the new outer
            // length. Without a colr of 15 bytes, a jp2h of 45 bytes shrinks to 30.
            QByteArray kept;
            for (int inner = 0; inner + 8 <= payload.size();) {
                const int innerSize = length(payload, inner);
                if (payload.mid(inner + 4, 4) != "colr")
                    kept += payload.mid(inner, innerSize);
                inner += innerSize;
            }
            payload = kept;
        }
        rebuilt += box(type, payload);
        at += size;
    }
    return rebuilt;
}

// Component 1 at (2, 3) gives 74 + 33 + 60 = 167. The step of 60 between components makes a
// swapped or wrongly chosen plane show up.
int sampleAt(int component, int x, int y)
{
    return (x * 37 + y * 11 + component * 60) % 256;
}

} // namespace

void tst_UncommonLayouts::initTestCase()
{
    QVERIFY(moduleio::plugin());
}

void tst_UncommonLayouts::readsByPathAndStream_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QImage>("expected");
    QTest::addColumn<int>("tolerance");

    const QRgb a = 0xFF102030, b = 0xFFA0B0C0, c = 0xFFFF0080, black = 0xFF000000;
    // Rows come from the bottom: a run of three a, then 0 0 to end the line. 0 3 announces three
    // literal pixels, whose 9 bytes need one zero to reach an even count, and 0 1 ends the bitmap.
    QTest::newRow("BMP, OS/2 RLE24")
        << bmpFile(64, 3, 2, 24, 4, {},
                   bytes({3}) + bgr(a) + bytes({0, 0, 0, 3}) + bgr(b) + bgr(c) + bgr(black) + bytes({0, 0, 1}))
        << "bmp" << rows({{b, c, black}, {a, a, a}}) << 0;
    // The masks stand in the order red, green, blue, alpha. 0x8F80 splits into alpha 8, red F,
    // green 8 and blue 0, and each digit doubles to give 0x88FF8800.
    const QByteArray masks4444 = le(0x0F00, 4) + le(0x00F0, 4) + le(0x000F, 4) + le(0xF000, 4);
    const QByteArray pixels4444 = le(0xF00F, 2) + le(0x8F80, 2) + le(0x0123, 2) + le(0, 2);
    const QImage image4444 = rows({{0xFF0000FF, 0x88FF8800, 0x00112233, 0x00000000}});
    QTest::newRow("BMP, V3 4-4-4-4") << bmpFile(56, 4, 1, 16, 3, {}, pixels4444, masks4444) << "bmp" << image4444 << 0;
    // The same masks and pixels as above, but with the masks behind a 40-byte header, so the
    // picture must be the same.
    QTest::newRow("BMP, ALPHABITFIELDS 4-4-4-4") << bmpFile(40, 4, 1, 16, 6, masks4444, pixels4444) << "bmp"
                                                 << image4444 << 0;
    const QByteArray masks2101010 = le(0x3FF00000, 4) + le(0xFFC00, 4) + le(0x3FF, 4) + le(0xC0000000, 4);
    // 0x400FFFFF has alpha 1 of 3, which is 85 or 0x55, no red, and full green and blue.
    QTest::newRow("BMP, V5 2-10-10-10")
        << bmpFile(124, 2, 1, 32, 3, {}, le(0xFFF00000u, 4) + le(0x400FFFFFu, 4), masks2101010) << "bmp"
        << rows({{0xFFFF0000, 0x5500FFFF}}) << 0;

    // The first pixel is red with the top bit clear, the second green with it set. Without an
    // extension area both are expected opaque; with type 3 the set bit is expected to mean
    // transparent.
    const QByteArray argb1555 = le(0x7C00, 2) + le(0x83E0, 2);
    QTest::newRow("TGA, 16 bits, attribute bit, no extension area")
        << tgaFile(16, 1, argb1555, 2, 1, -1) << "tga" << rows({{0xFFFF0000, 0xFF00FF00}}) << 0;
    QTest::newRow("TGA, 16 bits, attribute bit called alpha")
        << tgaFile(16, 1, argb1555, 2, 1, 3) << "tga" << rows({{0xFFFF0000, 0x0000FF00}}) << 0;
    const QByteArray bgra = bytes({0x20, 0x40, 0x60, 0x80, 0x10, 0x20, 0x30, 0xFF});
    QTest::newRow("TGA, 32 bits, alpha called undefined")
        << tgaFile(32, 8, bgra, 2, 1, 2) << "tga" << rows({{0xFF604020, 0xFF302010}}) << 0;
    // Undoing the premultiplication of 0x60 at alpha 0x80 gives 191.25, while 0xC0 is 192, hence
    // the tolerance of 1.
    QTest::newRow("TGA, 32 bits, premultiplied alpha")
        << tgaFile(32, 8, bgra, 2, 1, 4) << "tga" << rows({{0x80C08040, 0xFF302010}}) << 1;
}

void tst_UncommonLayouts::readsByPathAndStream()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, suffix);
    QFETCH(QImage, expected);
    QFETCH(int, tolerance);
    checkReadsByPathAndStream(file, suffix, expected, tolerance);
}

void tst_UncommonLayouts::readsJpeg2000Components_data()
{
    QTest::addColumn<int>("components");
    QTest::addColumn<QString>("output");      // j2k or jp2
    QTest::addColumn<bool>("colourSpecification");
    QTest::addColumn<bool>("alpha");
    // A fourth component counts as alpha only when there are exactly four, and in a JP2 only when
    // the colour box is there. In the other rows just the first three are expected to show.
    QTest::newRow("codestream of four") << 4 << "j2k" << false << true;
    QTest::newRow("codestream of five") << 5 << "j2k" << false << false;
    QTest::newRow("JP2 of four") << 4 << "jp2" << true << true;
    QTest::newRow("JP2 of four without a colour space") << 4 << "jp2" << false << false;
    QTest::newRow("JP2 of five") << 5 << "jp2" << true << false;
}

// Made by OpenJPEG's own encoder from raw samples, lossless.
void tst_UncommonLayouts::readsJpeg2000Components()
{
    QFETCH(int, components);
    QFETCH(QString, output);
    QFETCH(bool, colourSpecification);
    QFETCH(bool, alpha);
    const QString compress = tool("opj_compress");
    if (compress.isEmpty())
        QSKIP("opj_compress is not installed");

    const int width = 13, height = 7;
    // Raw input is planar: all samples of one component, row by row, before the next component.
    QByteArray raw;
    for (int c = 0; c < components; ++c) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                raw.append(char(sampleAt(c, x, y)));
        }
    }
    QTemporaryDir scratch;
    const QString rawPath = scratch.filePath(QStringLiteral("samples.raw"));
    const QString encoded = scratch.filePath(QStringLiteral("made.") + output);
    QFile rawFile(rawPath);
    QVERIFY(rawFile.open(QIODevice::WriteOnly));
    rawFile.write(raw);
    rawFile.close();
    // The raw file has no header, so -F has to give the width, height, components, bits and sign
    // of the samples.
    QVERIFY(run(compress, {QStringLiteral("-quiet"), QStringLiteral("-n"), QStringLiteral("2"), QStringLiteral("-i"),
                           rawPath, QStringLiteral("-o"), encoded, QStringLiteral("-F"),
                           QStringLiteral("%1,%2,%3,8,u").arg(width).arg(height).arg(components)}));
    QFile encodedFile(encoded);
    QVERIFY(encodedFile.open(QIODevice::ReadOnly));
    QByteArray file = encodedFile.readAll();
    // Bare codestreams have no boxes to take out, so their rows skip this although their flag is
    // false.
    if (!colourSpecification && output == QLatin1String("jp2"))
        file = withoutColourSpecification(file);

    // The format carries the alpha expectation into the check on hasAlphaChannel().
    QImage expected(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            expected.setPixel(x, y, qRgba(sampleAt(0, x, y), sampleAt(1, x, y), sampleAt(2, x, y),
                                          alpha ? sampleAt(3, x, y) : 255));
    }
    checkReadsByPathAndStream(file, output, expected, 0);
}

QTEST_GUILESS_MAIN(tst_UncommonLayouts)
#include "tst_uncommonlayouts.moc"
