// SPDX-License-Identifier: LGPL-2.1-or-later
#include "formattest.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QtTest>

#include <algorithm>
#include <thread>
#include <vector>

using namespace vyengine;

namespace {

// colors[0] is the colour of clear bits and colors[1] that of set ones, so swapping them changes
// the picture without touching the bits.
QImage monoImage(int width, int height, const QVector<QRgb> &colors)
{
    QImage image = patternImage(width, height, QImage::Format_Mono);
    image.setColorTable(colors);
    return image;
}

// A PCX file made here for layouts our encoder does not write: indices of
// an Indexed8 image in 1-bit planes or packed 2- and 4-bit pixels with the
// header palette, 8-bit indices (with the palette at the end), grey, or
// ARGB32 as 3 or 4 planes. Lines are planeBytes long; RLE codes every byte
// as a run of one.
QByteArray pcxFile(const QImage &image, int bits, int planes, int planeBytes, bool rle)
{
    QByteArray file(128, '\0');
    file[0] = 10;
    file[1] = 5;
    file[2] = rle ? 1 : 0;
    file[3] = char(bits);
    // The header stores the last column and row, not the size: 21 pixels are written as 20. The
    // left and top edges before them stay zero.
    putLe16(file, 8, image.width() - 1);
    putLe16(file, 10, image.height() - 1);
    file[65] = char(planes);
    putLe16(file, 66, planeBytes);
    const QVector<QRgb> colors = image.colorTable();
    // These layouts have at most 16 colours, whose 48 bytes end at byte 63. The image must not
    // have more: a seventeenth would spill over the number of planes at byte 65.
    if (bits * planes <= 4) {
        for (int i = 0; i < colors.size(); ++i) {
            file[16 + 3 * i] = char(qRed(colors[i]));
            file[17 + 3 * i] = char(qGreen(colors[i]));
            file[18 + 3 * i] = char(qBlue(colors[i]));
        }
    }
    for (int y = 0; y < image.height(); ++y) {
        // The planes of a line stand one after another, planeBytes apart. Bytes beyond the width
        // stay zero, and planeBytes must be large enough for the width.
        QByteArray line(planes * planeBytes, '\0');
        for (int x = 0; x < image.width(); ++x) {
            if (bits == 8 && planes >= 3) {
                const QRgb c = image.pixel(x, y);
                const int channels[] = { qRed(c), qGreen(c), qBlue(c), qAlpha(c) };
                // With three planes the loop ends before alpha, which only a fourth plane holds.
                for (int plane = 0; plane < planes; ++plane)
                    line[plane * planeBytes + x] = char(channels[plane]);
            } else if (bits == 8) {
                line[x] = char(image.constScanLine(y)[x]);
            } else {
                const int index = image.pixelIndex(x, y);
                const int perByte = 8 / bits;
                // The leftmost pixel takes the highest bits. With 2 bits a pixel, pixel 5 is the
                // second in byte 1 and is shifted by 8 - 2 * 2 = 4.
                const int shift = 8 - bits * (1 + x % perByte);
                for (int plane = 0; plane < planes; ++plane) {
                    // Plane 0 has the lowest bit of the index: 5 is 101 in binary and sets its
                    // pixel in planes 0 and 2. With one plane the whole index goes in.
                    const int value = planes > 1 ? index >> plane & 1 : index;
                    line[plane * planeBytes + x / perByte] = char(line[plane * planeBytes + x / perByte] | value << shift);
                }
            }
        }
        for (const char byte : line) {
            // The top two bits mark a run and the low six are its count, here 1. Coding every byte
            // so means that values from 0xC0 up, which would look like a run themselves, need no
            // special case.
            if (rle)
                file += char(0xC1);
            file += byte;
        }
    }
    // A grey image has no colour table and so gets no palette, which is how it differs from an
    // indexed file. Otherwise a marker and 256 colours, 769 bytes, end the file, and value(i)
    // fills missing colours with zeros.
    if (bits == 8 && planes == 1 && !colors.isEmpty()) {
        file += char(0x0C);
        for (int i = 0; i < 256; ++i) {
            const QRgb c = colors.value(i);
            file += char(qRed(c));
            file += char(qGreen(c));
            file += char(qBlue(c));
        }
    }
    return file;
}

QImage fewColours(int width, int height, int count)
{
    QImage image = patternImage(width, height, QImage::Format_Indexed8);
    // The table is cut to count colours, and the loop below brings the indices into the same
    // range, so that no pixel points past its end.
    image.setColorTable(image.colorTable().mid(0, count));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] %= count;
    }
    return image;
}

// A 24-bit RLE file of width x height whose decoded bytes, taken as one
// stream of lines of three planes, run in stretches of 47 equal bytes coded
// without regard to where lines end: most runs cross from line to line.
QByteArray runsAcrossLines(int width, int height, QImage &expected)
{
    const int lineLength = 3 * width;
    QByteArray decoded(lineLength * height, Qt::Uninitialized);
    // Neighbouring stretches differ by 89 modulo 256 and so are never equal: no run grows beyond
    // 47. With lines of 3000 bytes, stretch 63 covers bytes 2961 to 3007 and crosses the first
    // line's end.
    for (int i = 0; i < decoded.size(); ++i)
        decoded[i] = char((i / 47) * 89 % 256);
    expected = QImage(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const uchar *>(decoded.constData()) + y * lineLength;
        // The expected image is taken from the decoded bytes, with red, green and blue one width
        // apart.
        for (int x = 0; x < width; ++x)
            expected.setPixel(x, y, qRgb(line[x], line[width + x], line[2 * width + x]));
    }
    QByteArray file(128, '\0');
    file[0] = 10;
    file[1] = 5;
    file[2] = 1;
    file[3] = 8;
    putLe16(file, 8, width - 1);
    putLe16(file, 10, height - 1);
    file[65] = 3;
    putLe16(file, 66, width);
    for (int i = 0; i < decoded.size();) {
        int run = 1;
        // The count has six bits, hence the limit of 63. The search looks only at the end of the
        // data, not of the line, and a full stretch is coded as 0xC0 | 47, or 0xEF.
        while (run < 63 && i + run < decoded.size() && decoded[i + run] == decoded[i])
            ++run;
        file += char(0xC0 | run);
        file += decoded[i];
        i += run;
    }
    return file;
}

// Reads every row of source into raster, on four threads each taking every
// fourth row, two of them from the bottom up, where the source allows.
bool readRows(vyengine::RowSource &source, Raster &raster, bool onThreads)
{
    // One int for each thread, and not bool: std::vector<bool> packs its elements into shared
    // words, and threads writing neighbouring ones would race.
    std::vector<int> failed(4, 0);
    // Part takes the rows whose number leaves it as remainder, so no two threads write the same
    // row. The raster must have its memory before this is called.
    auto read = [&](int part, int parts) {
        for (int i = 0; i < raster.height; ++i) {
            const int y = part % 2 ? raster.height - 1 - i : i;
            if (y % parts == part && source.readRow(y, raster.row(y)) != Success)
                failed[size_t(part)] = 1;
        }
    };
    if (!onThreads) {
        // One part of one takes every row from the top down, the order that a source without
        // concurrent access needs.
        read(0, 1);
        return !failed[0];
    }
    std::vector<std::thread> threads;
    for (int part = 0; part < 4; ++part)
        threads.emplace_back(read, part, 4);
    // The threads use source, raster and failed by reference, so all must end before the counting
    // and before this function returns.
    for (std::thread &thread : threads)
        thread.join();
    return std::count(failed.begin(), failed.end(), 1) == 0;
}

// emptyPalette is handed to rasterFromImage, and decodedBits is the depth our decoder should
// return, which need not be that of the image.
void addImageCases()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<bool>("emptyPalette");
    QTest::addColumn<int>("decodedBits");

    const QRgb white = 0xFFFFFFFFu;
    const QRgb black = 0xFF000000u;
    QTest::newRow("1-bit, 0 white without palette") << monoImage(37, 9, { white, black }) << true << 1;
    QTest::newRow("1-bit black and white") << monoImage(64, 5, { black, white }) << false << 1;
    QTest::newRow("1-bit white and black") << monoImage(1, 3, { white, black }) << false << 1;
    // One bit is kept only for black and white. Other pairs of colours come back as 8 bits with a
    // palette.
    QTest::newRow("1-bit two colours") << monoImage(13, 4, { 0xFFFF0000u, 0xFF0000FFu }) << false << 8;
    QTest::newRow("8-bit palette") << patternImage(301, 17, QImage::Format_Indexed8) << false << 8;
    QTest::newRow("8-bit grey") << patternImage(33, 8, QImage::Format_Grayscale8) << false << 8;
    QTest::newRow("24-bit") << patternImage(333, 21, QImage::Format_BGR888) << false << 24;
    QTest::newRow("24-bit, one pixel") << patternImage(1, 1, QImage::Format_BGR888) << false << 24;
    // The fourth byte of these pixels carries no alpha, so the file has three planes and is read
    // as 24 bits.
    QTest::newRow("32-bit") << patternImage(130, 6, QImage::Format_RGB32) << false << 24;
}

} // namespace

// Three kinds of reference are used: images the files were made from, the reading of KImageFormats
// and pictures stored with the samples. The last test reads row by row instead of whole images.
class TestEnginePcx : public QObject
{
    Q_OBJECT

private slots:
    void roundTripsThroughOurCoderAndKImageFormats_data() { addImageCases(); }
    void roundTripsThroughOurCoderAndKImageFormats();
    void readsWhatKImageFormatsWrites_data();
    void readsWhatKImageFormatsWrites();
    void decodesEveryLayout_data();
    void decodesEveryLayout();
    void probesHeader_data();
    void probesHeader();
    void matchesReferenceDecodings_data();
    void matchesReferenceDecodings();
    void refusesDamagedInput_data();
    void refusesDamagedInput();
    void readsLinesOfLargeImagesOnThreads_data();
    void readsLinesOfLargeImagesOnThreads();
};

// Both our decoder and KImageFormats read back what we wrote.
void TestEnginePcx::roundTripsThroughOurCoderAndKImageFormats()
{
    QFETCH(QImage, image);
    QFETCH(bool, emptyPalette);
    QFETCH(int, decodedBits);

    Raster raster = rasterFromImage(image, emptyPalette);
    // The two resolutions differ so that an exchange of x and y would show.
    raster.dpiX = 300;
    raster.dpiY = 72;
    const QByteArray encoded = encodeAs(PcxFormatCode, raster);
    QVERIFY(!encoded.isEmpty());
    QVERIFY(sniffs(formatFor(PcxFormatCode), inputOf(encoded)));

    DecodeResult decoded;
    QCOMPARE(decodeAs(PcxFormatCode, encoded, decoded), Success);
    QCOMPARE(decoded.formatCode, int32_t(PcxFormatCode));
    QCOMPARE(decoded.encodedLength, int64_t(encoded.size()));
    QCOMPARE(decoded.raster.bitsPerPixel, decodedBits);
    QCOMPARE(decoded.raster.dpiX, 300);
    QCOMPARE(decoded.raster.dpiY, 72);
    QCOMPARE(pixelDifference(imageFromRaster(decoded.raster), image), QString());
    // Grey must come back as grey and not as a palette of greys, which the comparison of pixels
    // could not tell apart.
    if (image.format() == QImage::Format_Grayscale8)
        QCOMPARE(decoded.raster.photometric, int16_t(BlackIsZeroPhotometric));

    const QImage byKImageFormats = QImage::fromData(encoded, "pcx");
    if (byKImageFormats.isNull())
        QSKIP("KImageFormats' PCX plug-in is not installed");
    QCOMPARE(pixelDifference(byKImageFormats, image), QString());
}

// KImageFormats writes 16 colours and grey as four planes whose lines miss
// the last pixels when the width is not a multiple of 8: those are left out.
void TestEnginePcx::readsWhatKImageFormatsWrites_data()
{
    QTest::addColumn<QImage>("image");

    QTest::newRow("1-bit") << monoImage(33, 7, { 0xFF000000u, 0xFFFFFFFFu });
    // The width of 40 is a multiple of 8, so no pixels are lost at the ends of lines. The picture
    // has two colours but is handed over as Indexed8.
    QTest::newRow("16 colours") << monoImage(40, 7, { 0xFF102030u, 0xFFFFFF00u }).convertToFormat(QImage::Format_Indexed8);
    QTest::newRow("8-bit palette") << patternImage(33, 7, QImage::Format_Indexed8);
    QTest::newRow("24-bit") << patternImage(33, 7, QImage::Format_RGB32);
    QTest::newRow("32-bit with alpha") << patternImage(33, 7, QImage::Format_ARGB32);
}

void TestEnginePcx::readsWhatKImageFormatsWrites()
{
    QFETCH(QImage, image);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "pcx");
    // Without the plug-in the writer has no handler for "pcx", so nothing can be tested and the
    // row is skipped.
    if (!writer.canWrite())
        QSKIP("KImageFormats' PCX plug-in is not installed");
    QVERIFY(writer.write(image));

    DecodeResult decoded;
    QCOMPARE(decodeAs(PcxFormatCode, bytes, decoded), Success);
    // The reference is what the plug-in reads back and not the image, so that whatever its writer
    // leaves out does not count against our decoder.
    QCOMPARE(pixelDifference(imageFromRaster(decoded.raster), QImage::fromData(bytes, "pcx")), QString());
}

void TestEnginePcx::decodesEveryLayout_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");
    QTest::addColumn<int>("decodedBits");

    const QImage sixteen = fewColours(21, 5, 16);
    const QImage indexed = patternImage(21, 5, QImage::Format_Indexed8);
    const QImage grey = patternImage(21, 5, QImage::Format_Grayscale8);
    const QImage colour = patternImage(21, 5, QImage::Format_ARGB32);
    QImage mono = patternImage(21, 5, QImage::Format_Mono);
    mono.setColorTable({ 0xFF000000u, 0xFFFFFFFFu });
    // 21 pixels do not fill their last byte in the packed layouts. Some lines have just the bytes
    // they need, as 3 for 1 bit, 6 for 2 bits and 11 for 4 bits, and others have more, which the
    // decoder must step over.
    for (const bool rle : { false, true }) {
        const char *coding = rle ? "RLE" : "uncompressed";
        QTest::addRow("1-bit, %s", coding) << pcxFile(mono, 1, 1, 4, rle) << mono << 1;
        QTest::addRow("1-bit in 2 planes, %s", coding) << pcxFile(fewColours(21, 5, 4), 1, 2, 4, rle) << fewColours(21, 5, 4) << 8;
        QTest::addRow("1-bit in 3 planes, %s", coding) << pcxFile(fewColours(21, 5, 8), 1, 3, 3, rle) << fewColours(21, 5, 8) << 8;
        QTest::addRow("1-bit in 4 planes, %s", coding) << pcxFile(sixteen, 1, 4, 6, rle) << sixteen << 8;
        QTest::addRow("2-bit, %s", coding) << pcxFile(fewColours(21, 5, 4), 2, 1, 6, rle) << fewColours(21, 5, 4) << 8;
        QTest::addRow("4-bit, %s", coding) << pcxFile(sixteen, 4, 1, 11, rle) << sixteen << 8;
        QTest::addRow("8-bit palette, %s", coding) << pcxFile(indexed, 8, 1, 21, rle) << indexed << 8;
        // Lines of 24 bytes leave three unused after 21 pixels. No palette follows, so the indices
        // are to be taken as grey.
        QTest::addRow("8-bit grey, %s", coding) << pcxFile(grey, 8, 1, 24, rle) << grey << 8;
        QTest::addRow("24-bit, %s", coding) << pcxFile(colour.convertToFormat(QImage::Format_RGB32), 8, 3, 22, rle)
                                            << colour.convertToFormat(QImage::Format_RGB32) << 24;
        QTest::addRow("32-bit in 4 planes, %s", coding) << pcxFile(colour, 8, 4, 21, rle) << colour << 32;
    }
}

void TestEnginePcx::decodesEveryLayout()
{
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    QFETCH(int, decodedBits);

    QVERIFY(sniffs(formatFor(PcxFormatCode), inputOf(file)));
    DecodeResult decoded;
    QCOMPARE(decodeAs(PcxFormatCode, file, decoded), Success);
    QCOMPARE(decoded.raster.bitsPerPixel, decodedBits);
    // Only the layout with four planes has alpha, and it is also the only one decoded to 32 bits.
    QCOMPARE(decoded.raster.hasAlpha, decodedBits == 32);
    QCOMPARE(pixelDifference(imageFromRaster(decoded.raster), expected), QString());
}

void TestEnginePcx::probesHeader_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("photometric");

    QTest::newRow("1-bit") << monoImage(20, 10, { 0xFF000000u, 0xFFFFFFFFu }) << int(PalettePhotometric);
    QTest::newRow("8-bit palette") << patternImage(20, 10, QImage::Format_Indexed8) << int(PalettePhotometric);
    QTest::newRow("8-bit grey") << patternImage(20, 10, QImage::Format_Grayscale8) << int(BlackIsZeroPhotometric);
    QTest::newRow("24-bit") << patternImage(20, 10, QImage::Format_RGB32) << int(RgbPhotometric);
}

void TestEnginePcx::probesHeader()
{
    QFETCH(QImage, image);
    QFETCH(int, photometric);

    Raster raster = rasterFromImage(image);
    raster.dpiX = 200;
    raster.dpiY = 100;
    const QByteArray encoded = encodeAs(PcxFormatCode, raster);
    ProbeResult probed;
    QCOMPARE(probeWith(formatFor(PcxFormatCode), inputOf(encoded), probed), Success);
    QCOMPARE(probed.formatCode, int32_t(PcxFormatCode));
    QCOMPARE(probed.width, 20);
    QCOMPARE(probed.height, 10);
    QCOMPARE(probed.dpiX, 200);
    QCOMPARE(probed.dpiY, 100);
    QCOMPARE(int(probed.photometric), photometric);

    // The whole decoding must reach the same photometric as the probe, so that the two cannot
    // drift apart.
    DecodeResult decoded;
    QCOMPARE(decodeAs(PcxFormatCode, encoded, decoded), Success);
    QCOMPARE(int(decoded.raster.photometric), photometric);
}

// Every sample with a reference image beside it decodes to the reference;
// the others at least to what KImageFormats makes of them.
void TestEnginePcx::matchesReferenceDecodings_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("refusal");

    const QString root = QStringLiteral(VY_CORPUS "/pcx");
    if (!QFileInfo(root).isDir()) {
        // A row with an empty path lets the test run and report that it was skipped. An empty
        // table would leave no trace of that.
        QTest::newRow("no corpus") << QString() << QString();
        return;
    }
    const QHash<QString, QString> refused = {
        { "hopper.dcx", "a DCX container of PCX pages, not a PCX file" },
        { "01r_00.pcx", "lines shorter than the width; Pillow refuses it too" },
    };
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Reference images and JSON files lie among the samples and are not input themselves.
        if (path.endsWith(".png") || path.endsWith(".json"))
            continue;
        const QString name = QFileInfo(path).fileName();
        // A name that is not in the table gives an empty refusal, and such a file must decode.
        // Only the file name counts, in whatever directory it lies.
        QTest::newRow(qPrintable(QDir(root).relativeFilePath(path))) << path << refused.value(name);
    }
}

void TestEnginePcx::matchesReferenceDecodings()
{
    QFETCH(QString, path);
    QFETCH(QString, refusal);
    if (path.isEmpty())
        QSKIP("the sample corpus is not here");

    const QByteArray bytes = fileBytes(path);
    DecodeResult decoded;
    const Status status = decodeAs(PcxFormatCode, bytes, decoded);
    // A file listed for refusal must fail, though with any status. If it decodes one day, the row
    // fails and the entry has to be looked at again.
    if (!refusal.isEmpty()) {
        QVERIFY2(status != Success, qPrintable(refusal));
        return;
    }
    QCOMPARE(status, Success);
    // The reference has the same path with another ending, a/b.png for a/b.pcx. If it does not
    // load, the plug-in's reading takes its place.
    const QString reference = path.left(path.lastIndexOf('.')) + ".png";
    QImage expected(reference, "png");
    if (expected.isNull())
        expected = QImage::fromData(bytes, "pcx");
    if (expected.isNull())
        QSKIP("no reference decoding");
    QCOMPARE(pixelDifference(imageFromRaster(decoded.raster), expected), QString());
}

void TestEnginePcx::refusesDamagedInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    const QByteArray colour = encodeAs(PcxFormatCode, rasterFromImage(patternImage(45, 20, QImage::Format_BGR888)));
    const QByteArray indexed = encodeAs(PcxFormatCode, rasterFromImage(patternImage(45, 20, QImage::Format_Indexed8)));
    const QByteArray mono = encodeAs(PcxFormatCode, rasterFromImage(patternImage(45, 20, QImage::Format_Mono)));
    // Stands for any failure, used where the kind of error is left open.
    const int any = -1;

    QTest::newRow("header only") << colour.left(128) << any;
    // A cut at 129 leaves a single byte after the header, and the last cut lacks a single byte of
    // the file.
    for (const int cut : { 129, 600, int(colour.size()) / 2, int(colour.size()) - 1 })
        QTest::addRow("24-bit cut at %d", cut) << colour.left(cut) << int(BadData);
    // The colours are the last 768 bytes, so these cuts fall in the pixels, right before the first
    // colour, inside the palette and at its last byte. Losing palette bytes must be an error, not
    // a reason to read the file as grey.
    for (const int cut : { 300, int(indexed.size()) - 768, int(indexed.size()) - 100, int(indexed.size()) - 1 })
        QTest::addRow("8-bit cut at %d", cut) << indexed.left(cut) << int(BadData);
    QTest::newRow("1-bit cut short") << mono.left(mono.size() - 1) << int(BadData);

    QByteArray narrow = colour;
    // 45 pixels need 45 bytes in each plane, and the header now promises only 22.
    putLe16(narrow, 66, 22);
    QTest::newRow("lines shorter than the width") << narrow << int(BadData);
    QByteArray upsideDown = colour;
    // The right edge is 44, so a left edge of 50 would give a width below zero.
    putLe16(upsideDown, 4, 50);
    QTest::newRow("left edge past the right") << upsideDown << any;
    QByteArray planes = colour;
    // Byte 65 is the number of planes. With 8 bits only one, three and four of them occur in the
    // files made here.
    planes[65] = 2;
    QTest::newRow("two 8-bit planes") << planes << any;
    QByteArray huge = colour;
    // 0xFFFE as the last column and row makes 65535 x 65535, over four thousand million pixels.
    // The line length is raised to match, or the file could be refused for short lines before its
    // size is looked at.
    putLe16(huge, 8, 0xFFFE);
    putLe16(huge, 10, 0xFFFE);
    putLe16(huge, 66, 0xFFFF);
    QTest::newRow("over the pixel ceiling") << huge << int(TooLarge);
    const QByteArray large = encodeAs(PcxFormatCode, rasterFromImage(patternImage(1024, 1024, QImage::Format_BGR888)));
    for (const int cut : { int(large.size()) / 2, int(large.size()) - 1 })
        QTest::addRow("large 24-bit cut at %d", cut) << large.left(cut) << int(BadData);
    QByteArray endless = colour.left(128);
    // 0xC0 is a run of length zero, and so is every pair after it. The decoder gets no pixel from
    // all this and has to stop when the input ends.
    endless.append(QByteArray(1000, char(0xC0)));
    QTest::newRow("runs of nothing") << endless << int(BadData);
}

void TestEnginePcx::refusesDamagedInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);

    DecodeResult decoded;
    const Status decodeStatus = decodeAs(PcxFormatCode, bytes, decoded);
    if (status == -1)
        QVERIFY(decodeStatus != Success);
    else
        QCOMPARE(int(decodeStatus), status);
    // A refused file leaves no half-filled image behind, also where the error showed only after
    // some lines.
    QVERIFY(decoded.raster.storage.empty());
}

void TestEnginePcx::readsLinesOfLargeImagesOnThreads_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");
    QTest::addColumn<bool>("anyOrder");

    const QImage colour = patternImage(1024, 1024, QImage::Format_BGR888);
    // The last column tells whether the source must accept rows in any order. Here our encoder
    // wrote the file.
    QTest::newRow("24-bit RLE") << encodeAs(PcxFormatCode, rasterFromImage(colour)) << colour << true;
    const QImage indexed = patternImage(1600, 1400, QImage::Format_Indexed8);
    QTest::newRow("8-bit RLE with palette") << encodeAs(PcxFormatCode, rasterFromImage(indexed)) << indexed << true;
    const QImage small = patternImage(301, 97, QImage::Format_RGB32);
    // Without RLE a line's place follows from its number, 3 * 302 * y bytes after the header, so
    // even this small image allows any order. One byte of each plane is unused.
    QTest::newRow("24-bit uncompressed") << pcxFile(small, 8, 3, 302, false) << small << true;
    QImage crossed;
    const QByteArray file = runsAcrossLines(1000, 1000, crossed);
    // A line that starts inside a run cannot be decoded without the one before, which is why this
    // large file must keep to the order.
    QTest::newRow("24-bit RLE, runs across lines") << file << crossed << false;
}

// Large RLE images whose runs end with their lines, and uncompressed ones,
// give any line on any thread; others give their lines in order. Either
// way the rows, and the 24-bit rows widened to 32 bits, are the image.
void TestEnginePcx::readsLinesOfLargeImagesOnThreads()
{
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    QFETCH(bool, anyOrder);

    DecodeResult result;
    QCOMPARE(decodeRowsAs(PcxFormatCode, file, result), Success);
    QVERIFY(result.rows);
    QCOMPARE(result.rows->concurrent(), anyOrder);
    Raster &raster = result.raster;
    // decodeRowsAs is used for the size, the depth and the row source. The memory for the rows is
    // provided here, before the threads write into it.
    QCOMPARE(raster.allocate(raster.width, raster.height, raster.bitsPerPixel), Success);
    QVERIFY(readRows(*result.rows, raster, anyOrder));
    QCOMPARE(pixelDifference(imageFromRaster(raster), expected), QString());

    QCOMPARE(result.rows->widensRows(), raster.bitsPerPixel == 24);
    if (raster.bitsPerPixel != 24)
        return;
    Raster widened;
    QCOMPARE(widened.allocate(raster.width, raster.height, 32), Success);
    for (int32_t i = 0; i < raster.height; ++i) {
        // This is a second pass over the same source. Where any order is allowed it goes from the
        // bottom up, and otherwise the source must be able to begin again at row 0 after its last
        // row.
        const int32_t y = anyOrder ? raster.height - 1 - i : i;
        QCOMPARE(result.rows->readRowWidened(y, widened.row(y)), Success);
        QByteArray bgrx;
        // Widening keeps the three colour bytes as they are and adds 0xFF as the fourth.
        for (int32_t x = 0; x < raster.width; ++x)
            bgrx += QByteArray(reinterpret_cast<const char *>(raster.row(y)) + 3 * x, 3) + '\xFF';
        // The whole line is compared, bytesPerLine included: at 32 bits the pixels fill it and
        // leave no padding.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(widened.row(y)), int(widened.bytesPerLine)), bgrx);
    }
}

QTEST_GUILESS_MAIN(TestEnginePcx)
#include "tst_engine_pcx.moc"
