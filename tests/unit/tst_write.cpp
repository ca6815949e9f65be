// SPDX-License-Identifier: LGPL-2.1-or-later
#include "enginenumbers.h"
#include "fakeengine.h"
#include "fakehost.h"
#include "qvyimaginghandler.h"

#include <QtCore/qbuffer.h>
#include <QtCore/qdir.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qtemporarydir.h>
#include <QtCore/qtemporaryfile.h>
#include <QtGui/qimage.h>
#include <QtTest/qtest.h>

#include <new>

// Lets fake::Op be the type of a test data column, which is stored as a QVariant. The macro
// specialises a Qt template and so has to stand outside any namespace.
Q_DECLARE_METATYPE(fake::Op)

namespace {

// The save table's first names, in its order; more may follow them.
const QStringList saveNames = {
    QStringLiteral("TIF"), QStringLiteral("TIFF"), QStringLiteral("PCX"), QStringLiteral("GIF"),
    QStringLiteral("TGA"), QStringLiteral("BMP"), QStringLiteral("JPEG"), QStringLiteral("WMF"),
    QStringLiteral("PNG"), QStringLiteral("RTF"), QStringLiteral("SVG"), QStringLiteral("JP2"),
    QStringLiteral("J2K"), QStringLiteral("JPC"),
};
// Goes with saveNames by position, so a name added there needs its code at the same place here.
// TIF and TIFF share one code.
const QVector<int> saveCodes = {
    TiffFormatCode, TiffFormatCode, PcxFormatCode, GifFormatCode, TgaFormatCode, BmpFormatCode,
    JpegFormatCode, WmfFormatCode, PngFormatCode, RtfFormatCode, SvgFormatCode, Jp2FormatCode,
    J2kFormatCode, JpcFormatCode,
};

constexpr QRgb White = 0xFFFFFFFF;
constexpr QRgb Black = 0xFF000000;

// Index 0 is white and 1 is black, the table with which a Mono image is expected to reach the
// engine without a copy. setPixel() takes an index here, and every third diagonal is black.
QImage monoWhiteBlack(int width, int height)
{
    QImage image(width, height, QImage::Format_Mono);
    image.setColorTable({White, Black});
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, (x + y) % 3 == 0);
    }
    return image;
}

// Opaque, half-transparent and transparent colours over an odd width, so
// that short rows carry padding.
QImage referenceImage()
{
    const QRgb colours[] = {
        qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), White, Black,
        qRgb(0x80, 0x40, 0x20), qRgba(255, 255, 0, 0x80), qRgba(0, 0, 0, 0), qRgba(0x30, 0x60, 0x90, 0xC0),
    };
    QImage image(9, 3, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        // Each row holds all nine colours, shifted by four: row 1 starts with the fifth colour,
        // black. A pixel taken from the wrong row therefore has the wrong colour.
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, colours[(x + 4 * y) % 9]);
    }
    return image;
}

QImage indexedImage(QImage::Format format, const QVector<QRgb> &table, int indices)
{
    QImage image(7, 3, format);
    image.setColorTable(table);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const uint index = uint(x + 2 * y) % uint(indices);
            // Written straight into the line because setPixel() refuses an index that the colour
            // table does not have.
            if (format == QImage::Format_Indexed8)
                image.scanLine(y)[x] = uchar(index);   // also past the table's end
            else
                image.setPixel(x, y, index);
        }
    }
    return image;
}

// Entry i is grey level i, so an index byte is at the same time its grey value.
QVector<QRgb> greyRamp()
{
    QVector<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.append(qRgb(i, i, i));
    return table;
}

// A pixel as the engine reads the rows it was given: 1-bit 0 white and 1
// black, 8-bit grey, 32-bit blue, green, red, alpha.
QRgb engineColour(const fake::EncodeCall &call, int bitsPerPixel, int x, int y)
{
    // Rows are found by the line length recorded with the call, which may differ from the image's.
    const auto *row = reinterpret_cast<const uchar *>(call.rows.constData()) + call.bytesPerLine * uint(y);
    switch (bitsPerPixel) {
    case 1:
        // The leftmost pixel is the highest bit: x 9 is bit 6 of the second byte.
        return (row[x / 8] >> (7 - x % 8)) & 1 ? Black : White;
    case 8:
        return qRgb(row[x], row[x], row[x]);
    case 32:
        return qRgba(row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]);
    }
    // Any other depth gives one fixed colour, whatever the row holds.
    return 0x12345678;
}

QImage blank(int width, int height, QImage::Format format)
{
    // A new QImage is uninitialised, so the fill keeps the bytes handed to the engine the same
    // from run to run.
    QImage image(width, height, format);
    image.fill(0);
    return image;
}

// Copies all the image memory, line padding included. constBits() does not detach, so looking at
// the bytes leaves the image's memory where it is.
QByteArray pixelBytes(const QImage &image)
{
    return QByteArray(reinterpret_cast<const char *>(image.constBits()), int(image.sizeInBytes()));
}

// Takes at most `limit` bytes a write; a negative limit fails every write.
class LimitedDevice : public QIODevice
{
public:
    explicit LimitedDevice(qint64 limit) : m_limit(limit) { open(WriteOnly | Unbuffered); }

    QByteArray written;
    int writes = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        // Counted before the limit is looked at, so a failing write counts as well.
        ++writes;
        if (m_limit < 0)
            return -1;
        // A short write is reported as such and not as an error: with limit 3 the first call takes
        // three bytes and returns 3, and with limit 0 it returns 0.
        const qint64 taken = qMin(size, m_limit);
        written.append(data, int(taken));
        return taken;
    }

private:
    qint64 m_limit;
};

// Throws from inside the device's write, so the exception passes through the handler while it
// still holds what the engine gave it.
class ThrowingDevice : public QIODevice
{
public:
    ThrowingDevice() { open(WriteOnly | Unbuffered); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64) override { throw std::bad_alloc(); }
};

} // namespace

// Each test gives a handler a device and a format, calls write(), and compares the result with
// what the fake engine recorded and what the device received. Two routes are covered: a file with
// a name is closed and encoded by path, any other device gets the bytes of a memory block that the
// engine filled. Both start with preparing a bitmap and wrapping the pixels, and both must dispose
// of the wrapped bitmap.
class tst_Write : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void savesUnderTheTableCode_data();
    void savesUnderTheTableCode();
    void failingEngineStepGivesFalse_data();
    void failingEngineStepGivesFalse();
    void streamWritesOnlyAWholeBlock_data();
    void streamWritesOnlyAWholeBlock();
    void enginePixelsShowTheImageColours_data();
    void enginePixelsShowTheImageColours();
    void recopiesRowsWhenEngineRowLengthDiffers_data();
    void recopiesRowsWhenEngineRowLengthDiffers();
    void refusesPathsThatDoNotFitTheBuffer_data();
    void refusesPathsThatDoNotFitTheBuffer();
    void writesFileWithoutNameThroughStream();
    void disposesWhenTheDeviceThrows();
    void leavesNullImageToTheEngine();
    void refusesWithoutDevice();
    void ignoresOptions();

private:
    // Shared by the tests and removed together with this object. A test that writes to a name
    // again opens it with Truncate.
    QTemporaryDir m_dir;
};

// Runs before each data row. There is no cleanup() here, so a test that wants the ledger checked
// does it itself, also before an early return.
void tst_Write::init()
{
    fake::reset();
    fakehost::reset();
}

// A name is found by comparing down the table in order, so the expected number of comparisons is
// the position of the match: 4 for GIF, 12 for JP2.
void tst_Write::savesUnderTheTableCode_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("code");          // 0: not saved
    QTest::addColumn<int>("comparisons");   // -1: every name of the table

    const int tiff = TiffFormatCode;
    const int groupFour = GroupFourTiffFormatCode;
    for (int i = 0; i < saveNames.size(); ++i) {
        for (int depth : {1, 32}) {
            // One-bit images saved as TIFF get the Group Four code; at every other depth, and for
            // every other name, the table's own code is used.
            const bool monoTiff = saveCodes.at(i) == tiff && depth == 1;
            QTest::addRow("%s-%d", qPrintable(saveNames.at(i)), depth)
                << saveNames.at(i).toLatin1() << depth << (monoTiff ? groupFour : saveCodes.at(i)) << i + 1;
        }
    }
    QTest::newRow("tif-1") << QByteArray("tif") << 1 << groupFour << 1;
    QTest::newRow("Tif-32") << QByteArray("Tif") << 32 << tiff << 1;
    QTest::newRow("tiff-1") << QByteArray("tiff") << 1 << groupFour << 2;
    QTest::newRow("jp2-8") << QByteArray("jp2") << 8 << int(Jp2FormatCode) << 12;
    QTest::newRow("tif-8") << QByteArray("TIF") << 8 << tiff << 1;
    // Seven bytes are passed, but the name ends at the NUL, so this is found as GIF after four
    // comparisons.
    QTest::newRow("cut at NUL") << QByteArray("gif\0png", 7) << 32 << int(GifFormatCode) << 4;
    // The table has JPEG but not JPG, so every name is tried and nothing is saved.
    QTest::newRow("jpg") << QByteArray("jpg") << 32 << 0 << -1;
    QTest::newRow("empty") << QByteArray() << 1 << 0 << -1;
    QTest::newRow("catalogue only") << QByteArray("psd") << 32 << 0 << -1;
}

void tst_Write::savesUnderTheTableCode()
{
    QFETCH(QByteArray, format);
    QFETCH(int, depth);
    QFETCH(int, code);
    QFETCH(int, comparisons);

    const QImage image = depth == 1 ? monoWhiteBlack(9, 4)
        : blank(5, 4, depth == 8 ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    QFile file(m_dir.filePath(QStringLiteral("out")));
    // The same file name serves every data row, so what the row before wrote has to be cut off.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVyImagingHandler handler;
    handler.setDevice(&file);
    handler.setFormat(format);

    QCOMPARE(handler.write(image), code != 0);

    // constData() is read as a C string and stops at a NUL, which gives the same cut that is
    // expected of the handler.
    const QString upper = QString::fromLatin1(format.constData()).toUpper();
    QStringList expected;
    for (int i = 0; i < (comparisons < 0 ? saveNames.size() : comparisons); ++i)
        expected.append(upper + QLatin1Char(':') + saveNames.at(i));
    const QStringList compared = fakehost::state().comparedNames;
    // For a name that is not found, only the known start of the list is compared, since the table
    // may go on. For a name that is found, the list must match whole, which shows that the search
    // stopped there.
    QCOMPARE(comparisons < 0 ? QStringList(compared.mid(0, expected.size())) : compared, expected);
    if (code) {
        // The handler has to close the file, as the engine writes to it by path. It is opened
        // again below to read the result.
        QVERIFY(!file.isOpen());
        QVERIFY(fake::state().encoded);
        QCOMPARE(fake::state().encoded->formatCode, code);
        QCOMPARE(fake::state().encoded->bitsPerPixel, depth);
        QCOMPARE(fake::state().encoded->path, QDir::toNativeSeparators(file.fileName()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), fake::state().encodeOutput);
    } else {
        // An unknown format must leave the device as it was, open and empty, and must not reach
        // the engine.
        QVERIFY(file.isOpen());
        QCOMPARE(file.size(), qint64(0));
        QVERIFY(fake::state().calls.isEmpty());
    }
    VERIFY_LEDGER();
}

void tst_Write::failingEngineStepGivesFalse_data()
{
    QTest::addColumn<fake::Op>("op");
    QTest::addColumn<qint64>("status");
    QTest::addColumn<bool>("toFile");
    QTest::addColumn<bool>("deviceOpenAfter");

    for (const bool toFile : {true, false}) {
        const char *route = toFile ? "file" : "stream";
        // Neither 0 nor 2 may pass for success, so a test for "not zero" in the handler would not
        // do.
        for (const qint64 status : {0, 2}) {
            QTest::addRow("prepare %lld %s", status, route) << fake::Op::PrepareBitmap << status << toFile << true;
            QTest::addRow("wrap %lld %s", status, route) << fake::Op::WrapPixelBuffer << status << toFile << true;
        }
    }
    // The file is closed before the engine encodes to its path, so after a failure at this step it
    // stays closed. Failures in earlier steps leave it open.
    QTest::newRow("encode to file 0") << fake::Op::EncodeToFile << qint64(0) << true << false;
    QTest::newRow("encode to file 9") << fake::Op::EncodeToFile << qint64(9) << true << false;
    QTest::newRow("encode to memory 0") << fake::Op::EncodeToMemory << qint64(0) << false << true;
    QTest::newRow("encode to memory -1") << fake::Op::EncodeToMemory << qint64(-1) << false << true;
}

void tst_Write::failingEngineStepGivesFalse()
{
    QFETCH(fake::Op, op);
    QFETCH(qint64, status);
    QFETCH(bool, toFile);
    QFETCH(bool, deviceOpenAfter);

    fake::state().status[op] = status;
    QFile file(m_dir.filePath(QStringLiteral("failed")));
    QBuffer buffer;
    // QFile and QBuffer have no conversion to each other, so the conditional needs one side cast
    // to the common base.
    QIODevice *device = toFile ? static_cast<QIODevice *>(&file) : &buffer;
    QVERIFY(device->open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVyImagingHandler handler;
    handler.setDevice(device);
    handler.setFormat("png");

    QVERIFY(!handler.write(blank(4, 3, QImage::Format_ARGB32)));

    QCOMPARE(device->isOpen(), deviceOpenAfter);
    QCOMPARE(toFile ? QFileInfo(file).size() : buffer.size(), qint64(0));
    // Only the encode steps come after a successful wrap. Before that there is no bitmap, and
    // disposing of one would be as wrong as leaving one behind.
    const bool wrapped = op != fake::Op::PrepareBitmap && op != fake::Op::WrapPixelBuffer;
    QCOMPARE(fake::state().calls.count(fake::Op::DisposeBitmap), wrapped ? 1 : 0);
    QCOMPARE(fake::state().calls.contains(fake::Op::WrapPixelBuffer), op != fake::Op::PrepareBitmap);
    // No row here gets as far as a usable memory block, so nothing may be locked.
    QVERIFY(!fake::state().calls.contains(fake::Op::GlobalLock));
    VERIFY_LEDGER();
}

void tst_Write::streamWritesOnlyAWholeBlock_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("nullHandle");
    QTest::addColumn<qint64>("reportedSize");   // -1: the block's own
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("written");

    // Taken from a fresh State because Qt Test calls the data function before init(), when the
    // shared state may still hold what an earlier test left.
    const QByteArray all = fake::State().encodeOutput;
    QTest::newRow("whole block") << qint64(1000) << false << qint64(-1) << true << all;
    QTest::newRow("part taken") << qint64(3) << false << qint64(-1) << false << all.left(3);
    QTest::newRow("nothing taken") << qint64(0) << false << qint64(-1) << false << QByteArray();
    QTest::newRow("write fails") << qint64(-1) << false << qint64(-1) << false << QByteArray();
    // The encode call itself reports success in this row and the next; the missing handle, or the
    // size of 0, has to be enough to give false.
    QTest::newRow("null handle") << qint64(1000) << true << qint64(-1) << false << QByteArray();
    QTest::newRow("size 0") << qint64(1000) << false << qint64(0) << false << QByteArray();
}

void tst_Write::streamWritesOnlyAWholeBlock()
{
    QFETCH(qint64, limit);
    QFETCH(bool, nullHandle);
    QFETCH(qint64, reportedSize);
    QFETCH(bool, result);
    QFETCH(QByteArray, written);

    fake::state().encodeNullHandle = nullHandle;
    // -1 leaves the fake to report the block's real size.
    if (reportedSize >= 0)
        fake::state().encodeReportedSize = uint64_t(reportedSize);
    LimitedDevice device(limit);
    QVyImagingHandler handler;
    handler.setDevice(&device);
    handler.setFormat("GIF");

    QCOMPARE(handler.write(blank(4, 3, QImage::Format_RGB32)), result);
    QCOMPARE(device.written, written);
    // After a short write the handler may not try again with the rest: "part taken" must end with
    // just three bytes on the device.
    QVERIFY(device.writes <= 1);
    // The block has to be freed however the write ended, and also when its size is 0. Only a null
    // handle leaves nothing to free.
    QCOMPARE(fake::state().calls.count(fake::Op::GlobalFree), nullHandle ? 0 : 1);
    QCOMPARE(fake::state().calls.count(fake::Op::DisposeBitmap), 1);
    VERIFY_LEDGER();
}

void tst_Write::enginePixelsShowTheImageColours_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("bitsPerPixel");
    QTest::addColumn<bool>("kept");

    const QImage reference = referenceImage();
    // Runs up to NImageFormats, so formats that another Qt version adds are covered without a
    // change here.
    for (int f = QImage::Format_Mono; f < QImage::NImageFormats; ++f) {
        const auto format = QImage::Format(f);
        const QImage image = reference.convertToFormat(format);
        const bool kept = format == QImage::Format_Mono || format == QImage::Format_RGB32
            || format == QImage::Format_ARGB32 || format == QImage::Format_Grayscale8;
        // Grayscale16 is brought down to 8 bits. Formats that are neither grey nor one bit deep go
        // to the engine as 32-bit pixels.
        const int bits = image.depth() == 1 ? 1
            : format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16 ? 8 : 32;
        QTest::addRow("format %d", f) << image << bits << kept;
    }

    // The format alone does not decide whether the image can be used in place: with the table the
    // other way round the bits mean the opposite, so a copy is needed.
    QTest::newRow("mono black-white") << indexedImage(QImage::Format_Mono, {Black, White}, 2) << 1 << false;
    // The table is right, but MonoLSB puts the leftmost pixel in the lowest bit, so the bits must
    // be turned round in a copy.
    QTest::newRow("monoLSB white-black") << indexedImage(QImage::Format_MonoLSB, {White, Black}, 2) << 1 << false;
    QTest::newRow("monoLSB black-white") << indexedImage(QImage::Format_MonoLSB, {Black, White}, 2) << 1 << false;
    // Two colours other than black and white cannot be told to the engine in one bit, as no
    // palette is passed, so the image grows to 32 bits.
    QTest::newRow("mono two colours") << indexedImage(QImage::Format_Mono, {qRgb(255, 0, 0), qRgb(0, 0, 128)}, 2) << 32 << false;
    // One-bit pixels would lose the transparency, so this one has to grow as well.
    QTest::newRow("mono transparent") << indexedImage(QImage::Format_Mono, {qRgba(0, 0, 0, 0), Black}, 2) << 32 << false;
    QTest::newRow("mono without table") << indexedImage(QImage::Format_Mono, {}, 2) << 32 << false;
    QTest::newRow("indexed grey ramp") << indexedImage(QImage::Format_Indexed8, greyRamp(), 256) << 8 << false;
    QVector<QRgb> colouredLast = greyRamp();
    colouredLast.last() = qRgb(255, 0, 0);
    QImage lastUsed = indexedImage(QImage::Format_Indexed8, colouredLast, 256);
    // The pattern only reaches index 10, so the changed last entry would go unused. Setting one
    // pixel to 255 makes the colour visible and catches a check of the ramp that ends one entry
    // early.
    lastUsed.scanLine(1)[3] = 255;
    QTest::newRow("indexed grey ramp, its last entry a colour") << lastUsed << 32 << false;
    QTest::newRow("indexed colours") << indexedImage(QImage::Format_Indexed8, {qRgb(1, 2, 3), qRgb(200, 100, 50), White}, 3) << 32 << false;
    QTest::newRow("indexed alpha") << indexedImage(QImage::Format_Indexed8, {qRgba(10, 20, 30, 40), Black}, 2) << 32 << false;
    // Indices run from 0 to 4 over a table of one entry, so most pixels point past its end.
    QTest::newRow("indexed short table") << indexedImage(QImage::Format_Indexed8, {qRgb(9, 8, 7)}, 5) << 32 << false;
}

void tst_Write::enginePixelsShowTheImageColours()
{
    QFETCH(QImage, image);
    QFETCH(int, bitsPerPixel);
    QFETCH(bool, kept);

    const QImage before = image.copy();
    // Kept besides the copy because comparing QImages ignores some bytes, such as line padding and
    // the top byte of RGB32 pixels.
    const QByteArray bytesBefore = pixelBytes(image);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVyImagingHandler handler;
    handler.setDevice(&buffer);
    handler.setFormat("tiff");

    QVERIFY(handler.write(image));

    QVERIFY(fake::state().wrap && fake::state().encoded);
    const fake::EncodeCall &call = *fake::state().encoded;
    // Encoding to memory is given no depth, unlike encoding to a file; the engine knows it from
    // the wrap call, checked next.
    QCOMPARE(call.bitsPerPixel, 0);
    QCOMPARE(fake::state().wrap->bitsPerPixel, bitsPerPixel);
    QCOMPARE(call.formatCode, int32_t(bitsPerPixel == 1 ? GroupFourTiffFormatCode : TiffFormatCode));
    const fake::WrapCall &wrap = *fake::state().wrap;
    QCOMPARE(wrap.memoryKind, 2);
    QCOMPARE(wrap.colorOrder, 1);
    QCOMPARE(wrap.palette, nullptr);
    QCOMPARE(wrap.viewPerspective, 1);
    QCOMPARE(wrap.width, image.width());
    QCOMPARE(wrap.height, image.height());
    QCOMPARE(wrap.byteCount, int64_t(call.bytesPerLine) * image.height());
    // The engine reads an image it takes as it is in place, and never writes it.
    QCOMPARE(wrap.pixels == static_cast<const void *>(image.constBits()), kept);
    // Qt's own conversion says what colour each pixel should have, independently of the handler's.
    const QImage colours = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb got = engineColour(call, bitsPerPixel, x, y);
            const QRgb want = colours.pixel(x, y);
            // Without an alpha channel only the colour counts, so both sides are made opaque
            // before they are compared. With one, all four channels must match.
            if (image.hasAlphaChannel() ? got != want : qRgb(qRed(got), qGreen(got), qBlue(got)) != (want | Black))
                QFAIL(qPrintable(QStringLiteral("(%1,%2): %3, not %4").arg(x).arg(y)
                                 .arg(got, 8, 16, QLatin1Char('0')).arg(want, 8, 16, QLatin1Char('0'))));
        }
    }
    // An image used in place must arrive byte for byte, padding included.
    if (kept)
        QCOMPARE(call.rows, bytesBefore);
    QCOMPARE(image, before);
    QCOMPARE(pixelBytes(image), bytesBefore);
    VERIFY_LEDGER();
}

void tst_Write::recopiesRowsWhenEngineRowLengthDiffers_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<uint>("engineLine");   // 0: the image's own

    const QImage colour = referenceImage().convertToFormat(QImage::Format_RGB32);
    // The image is 9 pixels of 4 bytes, so its lines are 36 bytes long; the cases below ask for
    // 44, 37 and 32.
    QTest::newRow("same length") << colour << 0u;
    QTest::newRow("engine rows longer") << colour << uint(colour.bytesPerLine() + 8);
    QTest::newRow("engine rows a byte longer") << colour << uint(colour.bytesPerLine() + 1);
    QTest::newRow("engine rows shorter") << colour << uint(colour.bytesPerLine() - 4);
    // One-bit lines of 9 pixels take 4 bytes in the image, against 12 in the engine.
    QTest::newRow("mono rows longer") << monoWhiteBlack(9, 5) << 12u;
}

void tst_Write::recopiesRowsWhenEngineRowLengthDiffers()
{
    QFETCH(QImage, image);
    QFETCH(uint, engineLine);

    fake::state().wrapBytesPerLine = engineLine;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVyImagingHandler handler;
    handler.setDevice(&buffer);
    handler.setFormat("BMP");

    QVERIFY(handler.write(image));

    const fake::State &state = fake::state();
    // With equal lengths the wrapped pixels already lie as the engine reads them, so opening row
    // access or writing any row would be needless work.
    if (engineLine == 0) {
        QVERIFY(!state.calls.contains(fake::Op::BeginRowAccess));
        QVERIFY(state.writtenRows.isEmpty());
        VERIFY_LEDGER();
        return;
    }
    QVector<int32_t> rows;
    for (int y = 0; y < image.height(); ++y)
        rows.append(y);
    QCOMPARE(state.writtenRows, rows);
    // Every write must pass the engine's line length, not the image's, also when the engine's is
    // shorter.
    QCOMPARE(state.writtenByteCounts, QVector<uint32_t>(image.height(), engineLine));
    QCOMPARE(state.calls.count(fake::Op::BeginRowAccess), 1);
    QCOMPARE(state.calls.count(fake::Op::EndRowAccess), 1);
    const QByteArray &got = state.encoded->rows;
    // The bytes both lines have: 36 when the engine wants 44, and 32 when it wants 32, which drops
    // the last pixel.
    const int shared = qMin(int(engineLine), image.bytesPerLine());
    for (int y = 0; y < image.height(); ++y) {
        const QByteArray row = got.mid(y * int(engineLine), int(engineLine));
        QCOMPARE(row.left(shared), QByteArray(reinterpret_cast<const char *>(image.constScanLine(y)), shared));
        // The rest of a longer engine line must be zero, not whatever follows the image's line in
        // memory. For a shorter line both sides are empty.
        QCOMPARE(row.mid(shared), QByteArray(int(engineLine) - shared, '\0'));
    }
    VERIFY_LEDGER();
}

// The length is that of the whole path in UTF-16 units. 511 fits and 512 does not, as a closing
// NUL takes one more.
void tst_Write::refusesPathsThatDoNotFitTheBuffer_data()
{
    QTest::addColumn<int>("units");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<bool>("fits");

    // Six bytes in UTF-8 and two characters, but three units, so a limit counted in bytes or
    // characters would give a different answer.
    const QString wide = QString::fromUtf8("\xc3\xbc\xf0\x9f\x98\x80");   // one unit, then two
    QTest::newRow("511 units") << 511 << QString() << true;
    QTest::newRow("511 units, wide") << 511 << wide << true;
    QTest::newRow("512 units") << 512 << QString() << false;
    QTest::newRow("512 units, wide") << 512 << wide << false;
    QTest::newRow("2000 units") << 2000 << QString() << false;
    // Short enough, but a NUL inside would end the path early and name another file.
    QTest::newRow("NUL inside") << 100 << QString(QChar(0)) + QLatin1String(".tif") << false;
}

void tst_Write::refusesPathsThatDoNotFitTheBuffer()
{
    QFETCH(int, units);
    QFETCH(QString, tail);
    QFETCH(bool, fits);

    QString path = m_dir.path() + QLatin1Char('/');
    // A slash at every hundredth place keeps each name in the path short. The tail is counted from
    // the start, so that the total comes out exact; the file is not opened here, so the path need
    // not exist.
    while (path.size() + tail.size() < units)
        path += (path.size() + tail.size()) % 100 == 99 ? QLatin1Char('/') : QLatin1Char('d');
    path += tail;
    QCOMPARE(path.size(), units);
    QFile file(path);
    QVyImagingHandler handler;
    handler.setDevice(&file);
    handler.setFormat("TGA");
    // Encoding fails in every data row, so write() gives false throughout. What tells the cases
    // apart is whether the encode call was made at all.
    fake::state().status[fake::Op::EncodeToFile] = 2;

    QVERIFY(!handler.write(blank(3, 2, QImage::Format_RGB32)));

    QCOMPARE(fake::state().calls.contains(fake::Op::EncodeToFile), fits);
    if (fits)
        QCOMPARE(fake::state().encoded->path, path);
    // The bitmap is wrapped before the path is looked at, so a refused path has one to dispose of
    // too.
    QCOMPARE(fake::state().calls.count(fake::Op::DisposeBitmap), 1);
    VERIFY_LEDGER();
}

void tst_Write::writesFileWithoutNameThroughStream()
{
    QTemporaryFile target;
    QVERIFY(target.open());
    QFile file;
    // A file opened from a handle has no name, so there is no path for the engine to write to.
    // DontCloseHandle leaves the handle to the temporary file, which is read from below.
    QVERIFY(file.open(target.handle(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle));
    QVERIFY(file.fileName().isEmpty());
    QVyImagingHandler handler;
    handler.setDevice(&file);
    handler.setFormat("pcx");

    QVERIFY(handler.write(monoWhiteBlack(5, 5)));

    QVERIFY(file.isOpen());
    QVERIFY(!fake::state().calls.contains(fake::Op::EncodeToFile));
    QCOMPARE(fake::state().encoded->formatCode, int32_t(PcxFormatCode));
    // Closing flushes what the file object still buffers; only then can the other object see all
    // of it.
    file.close();
    QVERIFY(target.seek(0));
    QCOMPARE(target.readAll(), fake::state().encodeOutput);
    VERIFY_LEDGER();
}

void tst_Write::disposesWhenTheDeviceThrows()
{
    ThrowingDevice device;
    QVyImagingHandler handler;
    handler.setDevice(&device);
    handler.setFormat("JPEG");

    QVERIFY_EXCEPTION_THROWN(handler.write(blank(3, 3, QImage::Format_RGB32)), std::bad_alloc);

    QCOMPARE(fake::state().calls.count(fake::Op::DisposeBitmap), 1);
    // The device throws while the memory block is locked, so unlocking and disposing have to
    // happen as the exception unwinds.
    QCOMPARE(fake::state().calls.count(fake::Op::GlobalUnlock), 1);
    VERIFY_LEDGER();
}

void tst_Write::leavesNullImageToTheEngine()
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVyImagingHandler handler;
    handler.setDevice(&buffer);
    handler.setFormat("PNG");

    // A null image is not turned away by the handler: it is passed on with width, height and depth
    // 0, and the engine's answer decides the result.
    QVERIFY(handler.write(QImage()));
    QCOMPARE(fake::state().wrap->width, 0);
    QCOMPARE(fake::state().wrap->height, 0);
    QCOMPARE(fake::state().wrap->bitsPerPixel, 0);
    VERIFY_LEDGER();

    // Drops the wrap recorded above, so that the check for no wrap below speaks of the second
    // write alone.
    fake::reset();
    fake::state().status[fake::Op::PrepareBitmap] = 0;
    QVERIFY(!handler.write(QImage()));
    QVERIFY(!fake::state().wrap);
    VERIFY_LEDGER();
}

void tst_Write::refusesWithoutDevice()
{
    QVyImagingHandler handler;
    handler.setFormat("TIF");
    QVERIFY(!handler.write(blank(2, 2, QImage::Format_RGB32)));
    // The device is looked at before anything else is asked of the engine, so not even the prepare
    // step may show up.
    QVERIFY(fake::state().calls.isEmpty());
}

void tst_Write::ignoresOptions()
{
    const QImage image = referenceImage();
    auto save = [&](bool withOptions) {
        // Both saves start from the same state, and what is recorded afterwards belongs to the
        // latest one only.
        fake::reset();
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QVyImagingHandler handler;
        handler.setDevice(&buffer);
        handler.setFormat("JPEG");
        if (withOptions) {
            handler.setOption(QImageIOHandler::Quality, 5);
            handler.setOption(QImageIOHandler::CompressionRatio, 9);
            // Differs from the image's 9 by 3, so a handler that scaled would show it in the width
            // and in the rows.
            handler.setOption(QImageIOHandler::ScaledSize, QSize(2, 2));
        }
        const bool result = handler.write(image);
        return qMakePair(result, buffer.data());
    };
    const auto plain = save(false);
    // A copy, not a reference: the reset in the second save discards the recorded call.
    const fake::EncodeCall plainCall = *fake::state().encoded;
    const auto optioned = save(true);
    QCOMPARE(optioned, plain);
    QCOMPARE(fake::state().encoded->rows, plainCall.rows);
    QCOMPARE(fake::state().encoded->width, plainCall.width);
    QCOMPARE(fake::state().encoded->formatCode, plainCall.formatCode);
    VERIFY_LEDGER();
}

QTEST_GUILESS_MAIN(tst_Write)
#include "tst_write.moc"
