// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fakeengine.h"
#include "qvyimaginghandler.h"

#include <QtCore/qbuffer.h>
#include <QtCore/qdir.h>
#include <QtCore/qdiriterator.h>
#include <QtCore/qregularexpression.h>
#include <QtCore/qtemporaryfile.h>
#include <QtCore/qthread.h>
#include <QtGui/qimage.h>
#include <QtTest/qtest.h>

#include <atomic>
#include <limits>
#include <new>

namespace {

// These are the two entries of the colour table expected for 1-bit images: index 0 is white and
// index 1 is black.
constexpr QRgb White = 0xFFFFFFFF;
constexpr QRgb Black = 0xFF000000;

// A small bitmap of the given depth whose every byte is 0x5A.
void decodeTo(int bitsPerPixel, int width = 32, int height = 3)
{
    // Rows are padded to a multiple of four bytes. For 5 pixels of 24 bits, 120 + 31 = 151,
    // divided by 32 gives 4, times 4 gives 16 bytes for 15 bytes of pixels.
    const uint32_t line = uint32_t((width * bitsPerPixel + 31) / 32 * 4);
    fake::state().decoded = fake::BitmapSpec::filled(width, height, bitsPerPixel, line, char(0x5A));
}

bool readFrom(QIODevice *device, QImage *image)
{
    // A new handler for each read means that whatever carries over from one read to the next is
    // not kept in the handler.
    QVyImagingHandler handler;
    handler.setDevice(device);
    return handler.read(image);
}

// Reads through a QBuffer that holds `bytes`, from `start` on.
bool readStream(QImage *image, const QByteArray &bytes = QByteArray(64, 'x'), qint64 start = 0)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The seek has to follow the open, since a closed buffer cannot be positioned.
    buffer.seek(start);
    return readFrom(&buffer, image);
}

bool readPath(QImage *image, const QString &name = QStringLiteral("picture.tif"))
{
    // The file is neither created nor opened. Its name is enough, because the handler passes the
    // path on and the fake engine supplies the bitmap.
    QFile file(name);
    return readFrom(&file, image);
}

QByteArray scanLine(const QImage &image, int y)
{
    // The copy covers the full stored row, padding included, so comparisons are exact only where
    // the pixels fill the row, as 32 pixels of 1 bit do.
    return QByteArray(reinterpret_cast<const char *>(image.constScanLine(y)), image.bytesPerLine());
}

} // namespace

class tst_Read : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void failsWithANullImage_data();
    void failsWithANullImage();
    void choosesTheImageFormatByDepth_data();
    void choosesTheImageFormatByDepth();
    void passesAnAllocationFailureOn_data();
    void passesAnAllocationFailureOn();
    void limitsVectorRasterSize_data();
    void limitsVectorRasterSize();
    void streamKeepsTheLastVectorResolution();
    void carriesTheResolutionOver_data();
    void carriesTheResolutionOver();
    void leavesTheDeviceWhereItBelongs_data();
    void leavesTheDeviceWhereItBelongs();
    void readsAFileByNameWithoutMovingIt();
    void queriesThePhotometricValue_data();
    void queriesThePhotometricValue();
    void passesNativePathsThatFit_data();
    void passesNativePathsThatFit();
    void readsFilesWithoutAPathAsStreams_data();
    void readsFilesWithoutAPathAsStreams();
    void keepsVectorResolutionAndDecodeTogether_data();
    void keepsVectorResolutionAndDecodeTogether();
};

void tst_Read::init()
{
    fake::reset();
    // The bitmap is set after the reset, so a test that chooses none of its own decodes 32 by 3
    // pixels of 24 bits.
    decodeTo(24);
}

void tst_Read::cleanup()
{
    // Qt runs this after each data row, so the tests below need no ledger check of their own.
    VERIFY_LEDGER();
}

enum class Exit {
    NullDevice, ProbeFails, ProbeAnswersTwo, TagQueryFails, TagQueryFailsAfterFailedDecode,
    FileDecodeFails, FileDecodeAnswersTwo, StreamDecodeFails, Depth12, Depth48, Depth64,
    PromotionFails, ImageTooLarge, ImageTooLargeWithAlpha, RowFails, AlphaRowFails, PathTooLong,
};
Q_DECLARE_METATYPE(Exit)

void tst_Read::failsWithANullImage_data()
{
    QTest::addColumn<Exit>("exit");
    QTest::addColumn<bool>("fromFile");
    // The number of bitmaps that must have been disposed of when the read gives up: 0 before a
    // successful decode, 1 once there is a bitmap, 2 when an alpha bitmap exists as well.
    QTest::addColumn<int>("disposed");

    QTest::newRow("no device") << Exit::NullDevice << false << 0;
    QTest::newRow("probe fails") << Exit::ProbeFails << true << 0;
    QTest::newRow("probe answers 2") << Exit::ProbeAnswersTwo << true << 0;
    // The count of 1 shows that the file is decoded in spite of the failed query, and that the
    // finished bitmap then has to be released. In the next case the decode fails too and leaves
    // nothing to release.
    QTest::newRow("tag query fails") << Exit::TagQueryFails << true << 1;
    QTest::newRow("tag query and decode fail") << Exit::TagQueryFailsAfterFailedDecode << true << 0;
    QTest::newRow("file decode fails") << Exit::FileDecodeFails << true << 0;
    QTest::newRow("file decode answers 2") << Exit::FileDecodeAnswersTwo << true << 0;
    QTest::newRow("stream decode fails") << Exit::StreamDecodeFails << false << 0;
    QTest::newRow("12 bits") << Exit::Depth12 << false << 1;
    QTest::newRow("48 bits") << Exit::Depth48 << true << 1;
    QTest::newRow("64 bits") << Exit::Depth64 << false << 1;
    // Only the decoded 4-bit bitmap exists here, as the failed conversion produced no second one.
    QTest::newRow("promotion fails") << Exit::PromotionFails << false << 1;
    QTest::newRow("image too large") << Exit::ImageTooLarge << false << 1;
    QTest::newRow("image too large, alpha") << Exit::ImageTooLargeWithAlpha << true << 2;
    QTest::newRow("row read fails") << Exit::RowFails << true << 1;
    QTest::newRow("alpha row read fails") << Exit::AlphaRowFails << false << 2;
    QTest::newRow("path of 512 units") << Exit::PathTooLong << true << 0;
}

void tst_Read::failsWithANullImage()
{
    QFETCH(Exit, exit);
    QFETCH(bool, fromFile);
    QFETCH(int, disposed);

    fake::State &engine = fake::state();
    QString name = QStringLiteral("picture.tif");
    switch (exit) {
    case Exit::NullDevice: break;
    case Exit::ProbeFails: engine.status[fake::Op::ProbeFile] = 0; break;
    // Success is exactly 1, so an answer of 2 must be treated as a failure and not as a true
    // value.
    case Exit::ProbeAnswersTwo: engine.status[fake::Op::ProbeFile] = 2; break;
    case Exit::TagQueryFails: engine.tagResult = 0; break;
    case Exit::TagQueryFailsAfterFailedDecode:
        engine.tagResult = -1;
        engine.status[fake::Op::DecodeFile] = 0;
        break;
    case Exit::FileDecodeFails: engine.status[fake::Op::DecodeFile] = 0; break;
    case Exit::FileDecodeAnswersTwo: engine.status[fake::Op::DecodeFile] = 2; break;
    case Exit::StreamDecodeFails: engine.status[fake::Op::DecodeMemory] = 0; break;
    case Exit::Depth12: decodeTo(12); break;
    case Exit::Depth48: decodeTo(48); break;
    case Exit::Depth64: decodeTo(64); break;
    case Exit::PromotionFails:
        decodeTo(4);
        engine.status[fake::Op::ConvertBitmapDepth] = 0;
        break;
    // At 32 bits a pixel this row needs 3,200,000,000 bits, more than an int can hold, and QImage
    // answers such a size with a null image. The failure thus does not depend on how much memory
    // the machine has.
    case Exit::ImageTooLarge: engine.decoded.width = 100000000; break;
    case Exit::ImageTooLargeWithAlpha:
        decodeTo(32);
        engine.decoded.width = 100000000;
        // One pixel of alpha is enough, because the read ends at the oversized image. It has to
        // exist so that its release can be counted.
        engine.alpha = fake::BitmapSpec::filled(1, 1, 8, 4);
        break;
    case Exit::RowFails: engine.failReadRow = 1; break;
    case Exit::AlphaRowFails: decodeTo(32); engine.failAlphaRow = 2; break;
    case Exit::PathTooLong: name = QString(512, QLatin1Char('p')); break;
    }

    // The image starts out valid, so a null image afterwards proves that the failed read cleared
    // it.
    QImage image(4, 4, QImage::Format_RGB32);
    QFile file(name);
    QBuffer buffer;
    buffer.open(QIODevice::ReadOnly);
    // A file and a buffer have no common type for the conditional operator until one side is cast
    // to the base class.
    QIODevice *device = exit == Exit::NullDevice ? nullptr : fromFile ? static_cast<QIODevice *>(&file) : &buffer;
    QVERIFY(!readFrom(device, &image));

    QVERIFY(image.isNull());
    QCOMPARE(engine.disposedBitmaps, disposed);
    // These two exits come before the engine sees any input. In particular, a path that is too
    // long does not fall back to a read through memory.
    if (exit == Exit::PathTooLong || exit == Exit::NullDevice)
        QVERIFY(engine.probedPaths.isEmpty() && !engine.calls.contains(fake::Op::DecodeMemory));
}

void tst_Read::choosesTheImageFormatByDepth_data()
{
    QTest::addColumn<int>("bitsPerPixel");
    QTest::addColumn<bool>("alphaExtracts");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("converted");
    QTest::addColumn<QRgb>("firstPixel");

    // Every decoded byte is 0x5A; the alpha bitmap's are 0x80 and the
    // promoted bitmap's 0x7F.
    QTest::newRow("1 bit") << 1 << false << int(QImage::Format_Mono) << false << White;
    // A pixel of two such bytes is 0x5A5A. The expected colour has its last three hex digits, A, 5
    // and A, each in the upper half of a channel byte.
    QTest::newRow("16 bits") << 16 << false << int(QImage::Format_RGB32) << false << 0xFFA050A0u;
    QTest::newRow("24 bits") << 24 << false << int(QImage::Format_RGB32) << false << 0xFF5A5A5Au;
    QTest::newRow("32 bits") << 32 << true << int(QImage::Format_ARGB32) << false << 0x805A5A5Au;
    // The fourth byte of the pixel is 0x5A as well, but without an alpha bitmap it is not used as
    // alpha: the result is opaque.
    QTest::newRow("32 bits, no alpha") << 32 << false << int(QImage::Format_ARGB32) << false << 0xFF5A5A5Au;
    // Odd depths such as 3 and 7 are included because promotion covers the whole range from 2 to
    // 8. Alpha could be extracted here, yet the pixel stays opaque, as that step is kept for
    // bitmaps decoded at 32 bits.
    for (int depth = 2; depth <= 8; ++depth) {
        QTest::addRow("%d bits promoted", depth) << depth << true << int(QImage::Format_ARGB32) << true
                                                  << 0xFF7F7F7Fu;
    }
}

void tst_Read::choosesTheImageFormatByDepth()
{
    QFETCH(int, bitsPerPixel);
    QFETCH(bool, alphaExtracts);
    QFETCH(int, format);
    QFETCH(bool, converted);
    QFETCH(QRgb, firstPixel);

    // Five pixels leave padding at the end of a 24-bit row, so a wrong row length would show in
    // the last pixel of the last row.
    decodeTo(bitsPerPixel, 5, 3);
    // 0x5A is 01011010 in binary, so pixels 0 and 4 would have different colours. With zeros both
    // are index 0, which is white.
    if (bitsPerPixel == 1)
        fake::state().decoded.rows.fill(0);
    fake::state().decoded.colorOrder = 1;
    if (!alphaExtracts)
        fake::state().status[fake::Op::ExtractAlphaBitmap] = 0;

    QImage image;
    QVERIFY(readStream(&image));

    QCOMPARE(int(image.format()), format);
    QCOMPARE(image.size(), QSize(5, 3));
    QCOMPARE(image.pixel(0, 0), firstPixel);
    QCOMPARE(image.pixel(4, 2), firstPixel);
    const fake::State &engine = fake::state();
    // 24-bit rows are asked for as 32-bit ones, which this engine refuses.
    QCOMPARE(engine.calls.contains(fake::Op::ConvertBitmapDepth), converted || bitsPerPixel == 24);
    QCOMPARE(engine.calls.contains(fake::Op::ExtractAlphaBitmap), bitsPerPixel == 32);
    if (converted) {
        QCOMPARE(engine.convertBitsPerPixel, 32);
        QCOMPARE(engine.convertFlags, 0x1000001u);
    }
    QCOMPARE(engine.loadOptionBitsAtDecode, std::optional<uint32_t>(0xFEFFDFFF));
}

void tst_Read::passesAnAllocationFailureOn_data()
{
    QTest::addColumn<int>("bitsPerPixel");
    QTest::addColumn<bool>("fromFile");

    QTest::newRow("1 bit") << 1 << true;
    QTest::newRow("16 bits") << 16 << false;
    QTest::newRow("24 bits") << 24 << true;
    QTest::newRow("32 bits with alpha") << 32 << false;
    QTest::newRow("8 bits promoted") << 8 << true;
}

void tst_Read::passesAnAllocationFailureOn()
{
    QFETCH(int, bitsPerPixel);
    QFETCH(bool, fromFile);

    decodeTo(bitsPerPixel);
    fake::state().throwAtRow = 1;
    // As with the failing reads, a valid image at the start makes the null image after the
    // exception meaningful.
    QImage image(2, 2, QImage::Format_RGB32);
    // The exception has to leave the read. Turning it into a false result would not pass.
    QVERIFY_EXCEPTION_THROWN(fromFile ? readPath(&image) : readStream(&image), std::bad_alloc);
    QVERIFY(image.isNull());
    // The counts are compared with each other because the number of bitmaps varies: a 32-bit read
    // with alpha or a promoted one may hold two when the exception passes through.
    QCOMPARE(fake::state().filledBitmaps, fake::state().disposedBitmaps);
}

void tst_Read::limitsVectorRasterSize_data()
{
    QTest::addColumn<uint>("formatCode");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("dpiX");
    QTest::addColumn<int>("dpiY");
    // The longer side is brought down to 1024: its resolution times 1024, divided by its length,
    // rounded towards zero. A result of 0 means no limit is set.
    QTest::addColumn<int>("resolution");

    const int most = std::numeric_limits<int32_t>::max();
    const uint wmf = WmfFormatCode;
    const uint emf = EmfFormatCode;
    // The width is longer, so 96 * 1024 / 2000 = 49.152 gives 49. The 300 of the other axis must
    // not enter into it.
    QTest::newRow("wide") << wmf << 2000 << 1000 << 96 << 300 << 49;
    QTest::newRow("tall") << emf << 1000 << 2000 << 300 << 96 << 49;
    // With equal sides the vertical value is taken: 96 * 1024 / 1025 = 95.9 gives 95. This is also
    // the smallest square that is limited, since 1024 itself is not.
    QTest::newRow("square, the height decides") << wmf << 1025 << 1025 << 300 << 96 << 95;
    QTest::newRow("1024 does not count") << wmf << 1024 << 1024 << 96 << 96 << 0;
    QTest::newRow("small") << emf << 1000 << 900 << 96 << 96 << 0;
    // The product 3000000 * 1024 = 3,072,000,000 does not fit in 32 signed bits, so it needs a
    // wider type before the division by 2000.
    QTest::newRow("large resolution") << wmf << 2000 << 1000 << 3000000 << 0 << 1536000;
    QTest::newRow("largest resolution") << wmf << 1025 << 10 << most << 0 << 2145388541;
    QTest::newRow("negative resolution") << wmf << 2000 << 1000 << -96 << 0 << -49;
}

void tst_Read::limitsVectorRasterSize()
{
    QFETCH(uint, formatCode);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, dpiX);
    QFETCH(int, dpiY);
    QFETCH(int, resolution);

    fake::State &engine = fake::state();
    engine.fileInfo = {formatCode, width, height, 0, dpiX, dpiY};
    QImage image;
    QVERIFY(readPath(&image));

    const QPair<int32_t, int32_t> expected(resolution, resolution);
    // Two calls are expected for each vector file, first a return to 0 and then the computed
    // value, even if that is 0 again. Without the first call, a limit from an earlier file could
    // still be in force.
    QCOMPARE(engine.vectorResolutions, (QVector<QPair<int32_t, int32_t>>{{0, 0}, expected}));
    QCOMPARE(engine.vectorResolutionAtDecode, expected);
    QCOMPARE(engine.vectorSettingAtDecode, std::optional<uint32_t>(4096));
}

void tst_Read::streamKeepsTheLastVectorResolution()
{
    fake::State &engine = fake::state();
    engine.fileInfo = {15, 2000, 1000, 0, 96, 96};
    QImage image;
    QVERIFY(readPath(&image));
    QVERIFY(readStream(&image));

    // The stream added no call of its own, so it is decoded with the 49 that the file before it
    // left in the engine.
    QCOMPARE(engine.vectorResolutions.size(), 2);
    QCOMPARE(engine.vectorResolutionAtDecode, qMakePair(49, 49));
    // The other setting does not carry over in the same way: it is 0 for the stream although the
    // file information still describes a vector image.
    QCOMPARE(engine.vectorSettingAtDecode, std::optional<uint32_t>(0));

    fake::reset();
    decodeTo(24);
    QVERIFY(readPath(&image));
    // A file that is not a vector image gets the return to 0 and no second call.
    QCOMPARE(fake::state().vectorResolutions, (QVector<QPair<int32_t, int32_t>>{{0, 0}}));
    QCOMPARE(fake::state().vectorSettingAtDecode, std::optional<uint32_t>(0));
}

void tst_Read::carriesTheResolutionOver_data()
{
    QTest::addColumn<int>("dpiX");
    QTest::addColumn<int>("dpiY");
    QTest::addColumn<int>("dotsPerMetreX");   // 0: Qt's default
    QTest::addColumn<int>("dotsPerMetreY");

    const int most = std::numeric_limits<int32_t>::max();
    QTest::newRow("300") << 300 << 300 << 11811 << 11811;
    // The conversion cuts off the fraction: 72 / 0.0254 = 2834.6 becomes 2834 and 96 / 0.0254 =
    // 3779.5 becomes 3779.
    QTest::newRow("72 and 96") << 72 << 96 << 2834 << 3779;
    // A horizontal value of 0 or less discards both axes, so the valid 300 is not used. The
    // vertical value has no such check: a negative one is carried over with its sign.
    QTest::newRow("no horizontal") << 0 << 300 << 0 << 0;
    QTest::newRow("negative horizontal") << -300 << 300 << 0 << 0;
    QTest::newRow("no vertical") << 300 << 0 << 11811 << 0;
    QTest::newRow("negative vertical") << 300 << -300 << 11811 << -11811;
    // Results outside the range of int are held at its ends instead of wrapping round.
    QTest::newRow("beyond int") << most << std::numeric_limits<int32_t>::min() << most
                                << std::numeric_limits<int>::min();
}

void tst_Read::carriesTheResolutionOver()
{
    QFETCH(int, dpiX);
    QFETCH(int, dpiY);
    QFETCH(int, dotsPerMetreX);
    QFETCH(int, dotsPerMetreY);

    fake::state().fileInfo.dpiX = dpiX;
    fake::state().fileInfo.dpiY = dpiY;
    QImage image;
    QVERIFY(readStream(&image));

    // Qt's default is taken from a new image rather than written as a number, so the test makes no
    // assumption about its value.
    const QImage plain(1, 1, QImage::Format_RGB32);
    QCOMPARE(image.dotsPerMeterX(), dotsPerMetreX ? dotsPerMetreX : plain.dotsPerMeterX());
    QCOMPARE(image.dotsPerMeterY(), dotsPerMetreY ? dotsPerMetreY : plain.dotsPerMeterY());
}

void tst_Read::leavesTheDeviceWhereItBelongs_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("encodedLength");
    QTest::addColumn<int>("decodeStatus");
    QTest::addColumn<qint64>("end");

    const qint64 most = std::numeric_limits<qint64>::max();
    // After a good decode the device stands directly behind the image, at start plus encoded
    // length: 100 + 5000 = 5100. The 900 bytes that follow remain for the next reader.
    QTest::newRow("behind the image") << qint64(100) << qint64(5000) << 1 << qint64(5100);
    QTest::newRow("image at the start") << qint64(0) << qint64(6000) << 1 << qint64(6000);
    // The stream is read to its end before decoding, and a failed decode does not move it back,
    // hence 6000.
    QTest::newRow("failed decode") << qint64(100) << qint64(5000) << 0 << qint64(6000);
    QTest::newRow("decode answers 2") << qint64(100) << qint64(5000) << 2 << qint64(6000);
    // Adding 100 to the largest qint64 would overflow, so such a length is not used and the device
    // stays at the end.
    QTest::newRow("length past any position") << qint64(100) << most << 1 << qint64(6000);
}

void tst_Read::leavesTheDeviceWhereItBelongs()
{
    QFETCH(qint64, start);
    QFETCH(qint64, encodedLength);
    QFETCH(int, decodeStatus);
    QFETCH(qint64, end);

    fake::State &engine = fake::state();
    engine.fileInfo.encodedLength = encodedLength;
    engine.status[fake::Op::DecodeMemory] = decodeStatus;
    QByteArray bytes(6000, '\0');
    // The byte values repeat every 256 bytes. The start of 100 is no multiple of that, so data
    // taken from the wrong place would not match.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(start);
    QImage image;
    QCOMPARE(readFrom(&buffer, &image), decodeStatus == 1);

    QCOMPARE(buffer.pos(), end);
    QCOMPARE(engine.decodedMemory, bytes.mid(int(start)));
    // The engine receives what lies between the start and the end, 5900 bytes for a start of 100,
    // and the tag query gets the same size.
    QCOMPARE(qint64(engine.decodedMemorySize), 6000 - start);
    QCOMPARE(qint64(engine.tagMemorySize), 6000 - start);
    QVERIFY(!engine.calls.contains(fake::Op::SetVectorLoadResolution));
}

void tst_Read::readsAFileByNameWithoutMovingIt()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(QByteArray(64, 'f'));
    // The file is open and stands at 7. A read as a stream would move it, so the unchanged
    // position shows that the name was used.
    file.seek(7);
    fake::state().fileInfo.encodedLength = 64;
    QImage image;
    QVERIFY(readFrom(&file, &image));

    QCOMPARE(file.pos(), qint64(7));
    QCOMPARE(fake::state().probedPaths, QStringList{QDir::toNativeSeparators(file.fileName())});
    QVERIFY(!fake::state().calls.contains(fake::Op::DecodeMemory));
}

void tst_Read::queriesThePhotometricValue_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<uint>("formatCode");
    QTest::addColumn<int>("tagResult");
    QTest::addColumn<int>("tagValue");    // -1: the query writes nothing
    QTest::addColumn<bool>("queried");
    QTest::addColumn<bool>("inverted");

    const uint tiff = TiffFormatCode;
    const uint jp2 = Jp2FormatCode;
    const int blackIsZero = BlackIsZeroPhotometric;
    QTest::newRow("file, black is zero") << true << tiff << 1 << blackIsZero << true << true;
    QTest::newRow("stream, black is zero") << false << tiff << 1 << blackIsZero << true << true;
    QTest::newRow("file, found twice") << true << tiff << 2 << blackIsZero << true << true;
    // A tag result of 0 makes the read of a file fail, so success here depends on the query being
    // left out.
    QTest::newRow("file, JP2 skips the query") << true << jp2 << 0 << blackIsZero << false << false;
    QTest::newRow("stream, JP2 is queried") << false << jp2 << 1 << blackIsZero << true << true;
    // For a stream the result of the query does not decide. What counts is the value it leaves
    // behind: nothing written means no inversion, and a value written by a failing query is still
    // used.
    QTest::newRow("stream, query fails") << false << tiff << 0 << -1 << true << false;
    QTest::newRow("stream, query fails but writes") << false << tiff << -5 << blackIsZero << true << true;
}

void tst_Read::queriesThePhotometricValue()
{
    QFETCH(bool, fromFile);
    QFETCH(uint, formatCode);
    QFETCH(int, tagResult);
    QFETCH(int, tagValue);
    QFETCH(bool, queried);
    QFETCH(bool, inverted);

    fake::State &engine = fake::state();
    decodeTo(1, 32, 2);
    // Each row is four bytes for 32 pixels, so there is no padding, and the four patterns make a
    // missing or partial inversion visible.
    engine.decoded.rows = QByteArray("\x0F\xA5\x00\xFF", 4).repeated(2);
    engine.decodedFormatCode = formatCode;
    engine.tagResult = tagResult;
    if (tagValue >= 0)
        engine.tagValue = int16_t(tagValue);
    QByteArray stream(40, 's');

    QImage image;
    QVERIFY(fromFile ? readPath(&image) : readStream(&image, stream));

    const fake::Op query = fromFile ? fake::Op::QueryTagInFile : fake::Op::QueryTagInMemory;
    QCOMPARE(engine.calls.contains(query), queried);
    if (!fromFile)
        QCOMPARE(qint64(engine.tagMemorySize), qint64(stream.size()));
    // The inversion flips the pixel bits, 0x0F to 0xF0 and 0xA5 to 0x5A. The colour table stays
    // white then black in both cases, so flipping it too would undo the effect.
    QCOMPARE(scanLine(image, 1), inverted ? QByteArray("\xF0\x5A\xFF\x00", 4) : QByteArray("\x0F\xA5\x00\xFF", 4));
    QCOMPARE(image.colorTable(), (QVector<QRgb>{White, Black}));
}

void tst_Read::passesNativePathsThatFit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("passed");

    QTest::newRow("relative") << QStringLiteral("dir/sub/picture.tif") << true;
    QTest::newRow("absolute") << QStringLiteral("/images/picture.tif") << true;
    QTest::newRow("511 units") << QString(511, QLatin1Char('p')) << true;
    // The limit counts UTF-16 units, not characters: 509 units plus a surrogate pair make 511, the
    // longest length that passes.
    QTest::newRow("511 units beyond the basic plane")
        << QString(509, QChar(0x4E2D)) + QString::fromUtf16(u"\U0001F600") << true;
    QTest::newRow("512 units") << QString(512, QLatin1Char('p')) << false;
    QTest::newRow("2000 units") << QString(2000, QLatin1Char('p')) << false;
    // A reader of zero-terminated text would stop at "picture.tif" and open a different file, so
    // the whole name is refused.
    QTest::newRow("embedded zero") << QStringLiteral("picture.tif") + QChar(0) + QStringLiteral(".png") << false;
}

void tst_Read::passesNativePathsThatFit()
{
    QFETCH(QString, name);
    QFETCH(bool, passed);

    QImage image;
    QCOMPARE(readPath(&image, name), passed);

    const fake::State &engine = fake::state();
    const QString native = QDir::toNativeSeparators(name);
    const QStringList paths = passed ? QStringList{native} : QStringList();
    // The probe, the decode and the tag query must each see the same native path once, or none of
    // them if it is refused.
    QCOMPARE(engine.probedPaths, paths);
    QCOMPARE(engine.decodedPaths, paths);
    QCOMPARE(engine.tagPaths, paths);
    QVERIFY(!engine.calls.contains(fake::Op::DecodeMemory));
}

void tst_Read::readsFilesWithoutAPathAsStreams_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("resource") << QStringLiteral("resource");
    QTest::newRow("qrc name") << QStringLiteral("qrc");
    QTest::newRow("descriptor") << QStringLiteral("descriptor");
}

void tst_Read::readsFilesWithoutAPathAsStreams()
{
    QFETCH(QString, kind);

    QByteArray contents;
    QFile file;
    QTemporaryFile temporary;
    if (kind == QLatin1String("resource")) {
        // Any file among the built-in resources will do, as the fake engine does not interpret it.
        // If the build has none, the row is skipped.
        QDirIterator resources(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories);
        if (!resources.hasNext())
            QSKIP("no Qt resource to read");
        file.setFileName(resources.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        contents = file.readAll();
        // Reading the expected contents moved the file to its end, and the handler reads from the
        // current position.
        file.seek(0);
    } else if (kind == QLatin1String("qrc")) {
        file.setFileName(QStringLiteral("qrc:/images/picture.tif"));
        // Qt fails a test when a message announced this way does not appear, so both warnings are
        // required. The file is not open and delivers no bytes, which is why the expected contents
        // stay empty.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("device not open")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not open")));
    } else {
        contents = QByteArray(300, 'd');
        QVERIFY(temporary.open());
        temporary.write(contents);
        // The second file object reads through the descriptor and cannot see bytes still held in
        // the first one's buffer.
        temporary.flush();
        // Both objects share one position in the file. Without this seek the second would begin at
        // 300, behind the last byte.
        temporary.seek(0);
        QVERIFY(file.open(temporary.handle(), QIODevice::ReadOnly));
        QVERIFY(file.fileName().isEmpty());
    }

    QImage image;
    const bool read = readFrom(&file, &image);

    const fake::State &engine = fake::state();
    QVERIFY(read);
    QVERIFY(engine.probedPaths.isEmpty());
    QVERIFY(engine.calls.contains(fake::Op::DecodeMemory));
    QCOMPARE(engine.decodedMemory, contents);
}

void tst_Read::keepsVectorResolutionAndDecodeTogether_data()
{
    QTest::addColumn<bool>("firstIsVector");
    QTest::addColumn<bool>("firstFromFile");
    QTest::addColumn<bool>("secondFromFile");
    QTest::addColumn<bool>("secondRunsMeanwhile");

    // A second file has to wait, because it would change the engine's vector resolution before the
    // first has decoded with it. A stream does not set that resolution and may run in between.
    QTest::newRow("vector, then a file waits") << true << true << true << false;
    QTest::newRow("vector, then a stream runs meanwhile") << true << true << false << true;
    QTest::newRow("raster files run together") << false << true << true << true;
    QTest::newRow("raster file and stream run together") << false << true << false << true;
    QTest::newRow("streams run together") << false << false << false << true;
}

// The first read, on this thread, starts the second on another thread at the
// point where a fault would show: between setting the vector resolution and
// decoding, or in the middle of a raster decode. It then gives the second a
// moment to finish there.
void tst_Read::keepsVectorResolutionAndDecodeTogether()
{
    QFETCH(bool, firstIsVector);
    QFETCH(bool, firstFromFile);
    QFETCH(bool, secondFromFile);
    QFETCH(bool, secondRunsMeanwhile);

    fake::State &engine = fake::state();
    engine.fileInfo = firstIsVector ? fake::FileInfoSpec{15, 2000, 1000, 0, 96, 96}
                                    : fake::FileInfoSpec{3, 20, 10, 0, 96, 96};
    const fake::Op window = firstIsVector ? fake::Op::SetVectorLoadResolution
        : firstFromFile ? fake::Op::DecodeFile : fake::Op::DecodeMemory;
    // The first call returns the resolution to 0 and the second sets the limit, so the critical
    // gap begins after the second.
    const int occurrence = firstIsVector ? 2 : 1;

    QThread *const mainThread = QThread::currentThread();
    int seen = 0;
    std::atomic<bool> secondRead{false};
    std::atomic<bool> secondDone{false};
    bool doneMeanwhile = false;
    QScopedPointer<QThread> second;
    engine.afterCall = [&](fake::Op op) {
        // The thread is compared first, so the counter is touched on the main thread alone and
        // needs no atomic type. Calls made by the second read pass straight through and do not
        // start a third.
        if (QThread::currentThread() != mainThread || op != window || ++seen != occurrence)
            return;
        second.reset(QThread::create([&] {
            QImage image;
            QFile file(QStringLiteral("second.wmf"));
            QBuffer buffer;
            buffer.setData(QByteArray(16, 'b'));
            buffer.open(QIODevice::ReadOnly);
            secondRead = readFrom(secondFromFile ? static_cast<QIODevice *>(&file) : &buffer, &image);
            secondDone = true;
        }));
        second->start();
        // The first read is held inside its engine call during this wait. A second read that may
        // overlap gets up to five seconds to finish, while one that must wait is given 100
        // milliseconds and is expected to use them up.
        doneMeanwhile = second->wait(secondRunsMeanwhile ? 5000 : 100);
    };

    QImage image;
    QVERIFY(firstFromFile ? readPath(&image, QStringLiteral("first.wmf")) : readStream(&image));
    // If the chosen call had not occurred, no thread would exist and the remaining checks would
    // prove nothing.
    QVERIFY(second);
    // The second read may still be calling the hook, which refers to local variables, so it has to
    // end before the hook is removed.
    QVERIFY(second->wait(5000));
    engine.afterCall = nullptr;

    QVERIFY(secondRead);
    QCOMPARE(doneMeanwhile, secondRunsMeanwhile);
    const auto &decodes = engine.decodeResolutions;
    QCOMPARE(decodes.size(), 2);
    if (firstIsVector) {
        // Either read may decode first, so the first one is looked up by name. Its 2000 by 1000 at
        // 96 gives 49, which must still have been in force when it decoded.
        QVERIFY(decodes.contains(qMakePair(QStringLiteral("first.wmf"), qMakePair(49, 49))));
        QCOMPARE(decodes.last().second, qMakePair(49, 49));
    }
}

QTEST_GUILESS_MAIN(tst_Read)
#include "tst_read.moc"
