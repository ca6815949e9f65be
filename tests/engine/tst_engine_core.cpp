// SPDX-License-Identifier: LGPL-2.1-or-later
#include "enginebitmap.h"
#include "formattest.h"
#include "options.h"

#include <QtCore/qbuffer.h>
#include <QtCore/qdir.h>
#include <QtCore/qfile.h>
#include <QtCore/qtemporarydir.h>
#include <QtTest/qtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Drives the engine's C entry points with small images made in memory or in a temporary folder and
// checks statuses, record fields and pixels against what Qt holds for the same image. Most tests
// wrap or decode an image into an OwnedBitmap, whose take() passes on the status of the call that
// filled the record, then compare the result and let go of it. Failures are tested as closely as
// successes: a refused call must report an error and, where checked, leave the caller's data
// alone. The vector load resolution is the one setting here that outlives a test, so the test that
// changes it puts it back to zero.
std::u16string pathOf(const QString &name)
{
    return QDir::toNativeSeparators(name).toStdU16String();
}

// Reads up to the terminating zero, so the text passed in must have one.
const QString fromUtf16(const char16_t *text)
{
    return QString::fromUtf16(text);
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the slot of the same name. There are no fixtures or members, so each test builds its
// own images, records and folders.
class tst_EngineCore : public QObject
{
    Q_OBJECT

private slots:
    void listsEveryFormatOnceWithItsExtensions();
    void formatListIsTheCallersOwnCopy();
    void optionDefaultsReplaceWhatTheRecordHeld();
    void vectorResolutionIsOneSettingForAllThreads();
    void decodeFillsRecordAndFileInfo();
    void anotherFormatsSignatureInsideAFileLeavesItsOwn_data();
    void anotherFormatsSignatureInsideAFileLeavesItsOwn();
    void decodeRefusesBadArguments_data();
    void decodeRefusesBadArguments();
    void badInputFailsAndLeavesRecordEmpty_data();
    void badInputFailsAndLeavesRecordEmpty();
    void badPathsFail_data();
    void badPathsFail();
    void readsAndWritesNonAsciiPaths();
    void tagQueryAnswersPhotometricOnly();
    void convertedBitmapOutlivesSource_data();
    void convertedBitmapOutlivesSource();
    void wrapDescribesButNeverOwnsCallerMemory();
    void wrapRefuses_data();
    void wrapRefuses();
    void rowCopiesStayInsideAccessAndRow();
    void alphaBitmapHasItsOwnGeometry();
    void alphaNeedsAnAlphaChannel_data();
    void alphaNeedsAnAlphaChannel();
    void disposeRefusesRecordsItDoesNotHold();
    void encodeToMemoryHandsOutOneBlock();
    void encodeFailuresAreStatuses();
};

// Walks the engine's list and the internal table side by side, so a missing, extra or reordered
// entry shows up as a difference.
void tst_EngineCore::listsEveryFormatOnceWithItsExtensions()
{
    EngineFormatEntry *entries = nullptr;
    uint32_t count = 0;
    QCOMPARE(ListFileFormats(&entries, &count), EngineSuccess);
    QVERIFY(entries);
    const std::vector<const vyengine::Format *> &table = vyengine::formats();
    // Checked before the loop, which uses the engine's count to index the table.
    QCOMPARE(size_t(count), table.size());
    QStringList all;
    for (uint32_t i = 0; i < count; ++i) {
        const char16_t *extensions = engineFormatExtensions(entries[i]);
        QVERIFY(extensions);
        QCOMPARE(fromUtf16(extensions), fromUtf16(table[i]->extensions));
        // An entry holds all its extensions in one comma-separated string, so they are split
        // before single names are looked up.
        all += fromUtf16(extensions).split(QLatin1Char(','));
    }
    for (const char *name : {"tif", "tiff", "jpg", "jpeg", "png", "gif", "bmp", "pcx", "tga", "jp2"})
        QVERIFY2(all.contains(QLatin1String(name)), name);
    QCOMPARE(DisposeFormatList(entries, count, 32), EngineSuccess);
}

// Spoils one list in place, then asks for another: the second must still show the table's own
// text.
void tst_EngineCore::formatListIsTheCallersOwnCopy()
{
    EngineFormatEntry *entries = nullptr;
    uint32_t count = 0;
    QCOMPARE(ListFileFormats(&entries, &count), EngineSuccess);
    for (uint32_t i = 0; i < count; ++i) {
        // Writing through the cast is only allowed if the text lies in memory made for this list;
        // text shared with the table or with a string literal would be damaged or would crash
        // here.
        auto *text = const_cast<char16_t *>(engineFormatExtensions(entries[i]));
        for (; *text; ++text)
            *text = u'X';
    }
    // The overwritten list must still be disposable, so its release cannot depend on the text that
    // was changed.
    QCOMPARE(DisposeFormatList(entries, count, 32), EngineSuccess);

    QCOMPARE(ListFileFormats(&entries, &count), EngineSuccess);
    QVERIFY(fromUtf16(engineFormatExtensions(entries[0])) != QLatin1String("X"));
    QCOMPARE(fromUtf16(engineFormatExtensions(entries[0])), fromUtf16(vyengine::formats()[0]->extensions));
    QCOMPARE(DisposeFormatList(entries, count, 32), EngineSuccess);
}

// Fills the records with 0xAB first, so that a field the engine did not set can be told from one
// it set to zero.
void tst_EngineCore::optionDefaultsReplaceWhatTheRecordHeld()
{
    EngineLoadOptions load;
    std::memset(&load, 0xAB, sizeof load);
    // One byte short of the record is refused before anything is written, which the unchanged
    // 0xABABABAB on the next line proves.
    QVERIFY(InitLoadOptions(&load, sizeof load - 1) != EngineSuccess);
    QCOMPARE(load.optionBits, 0xABABABABu);
    QCOMPARE(InitLoadOptions(&load, sizeof load), EngineSuccess);
    QVERIFY(load.optionBits != 0xABABABABu);

    auto save = std::make_unique<EngineSaveOptions>();
    std::memset(save.get(), 0xAB, sizeof *save);
    QCOMPARE(InitSaveOptions(save.get(), sizeof *save), EngineSuccess);
    // The last byte of the record, to show that the defaults reach its very end and not just the
    // leading fields.
    QCOMPARE(int(save->reserved[sizeof *save - 1]), 0);
    QVERIFY(InitSaveOptions(nullptr, sizeof *save) != EngineSuccess);
}

// Checks that the two resolutions are stored and read as one pair, even while another thread is
// changing them.
void tst_EngineCore::vectorResolutionIsOneSettingForAllThreads()
{
    // A negative value in either place is enough to refuse the pair, even though the other one is
    // fine.
    QVERIFY(SetVectorLoadResolution(-1, 10) != EngineSuccess);
    QCOMPARE(SetVectorLoadResolution(49, 49), EngineSuccess);
    int32_t x = 0, y = 0;
    vyengine::vectorLoadResolution(x, y);
    QCOMPARE(x, 49);
    QCOMPARE(y, 49);

    // Atomic because the reader polls it while this thread sets it; with a plain bool the loop
    // would be a data race and might never end.
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            int32_t rx, ry;
            vyengine::vectorLoadResolution(rx, ry);
            // The writer only ever stores equal pairs, such as 7 and 7, so unequal values mean
            // that one half came from an older pair than the other.
            if (rx != ry)
                ++torn;
        }
    });
    // No QCOMPARE between starting the thread and joining it: a failed one returns from the
    // function, and destroying a thread that is still joinable ends the whole process.
    for (int32_t i = 0; i < 200000; ++i)
        SetVectorLoadResolution(i, i);
    done = true;
    reader.join();
    QCOMPARE(torn.load(), 0);
    // The setting is global to the process, so it is put back for whatever runs afterwards.
    QCOMPARE(SetVectorLoadResolution(0, 0), EngineSuccess);
}

// Decodes an 8-bit BMP with known size, palette and resolution, and checks each value in the two
// records the engine fills.
void tst_EngineCore::decodeFillsRecordAndFileInfo()
{
    QImage image = gradientImage(13, 7, QImage::Format_Indexed8);
    // Dots per metre become dots per inch by multiplying by 0.0254: 11811 gives 299.9994, expected
    // as 300, and 3780 gives 96.012, expected as 96. The two differ so that swapped axes are
    // noticed.
    image.setDotsPerMeterX(11811);
    image.setDotsPerMeterY(3780);
    const QByteArray file = writtenByQt(image, "BMP");
    OwnedBitmap bitmap;
    EngineFileInfo info = emptyFileInfo();
    // The 100 trailing bytes are not part of the image. The encoded length checked below must be
    // that of the BMP alone, not of the input.
    QCOMPARE(decodeBytes(file + QByteArray(100, 'z'), bitmap, &info), EngineSuccess);

    const EngineBitmap &record = bitmap.record;
    QCOMPARE(record.recordSize, uint32_t(sizeof record));
    QCOMPARE(record.width, 13);
    QCOMPARE(record.height, 7);
    QCOMPARE(record.bitsPerPixel, 8);
    // 13 pixels of one byte each, padded to the next multiple of four.
    QCOMPARE(record.bytesPerLine, 16u);
    QCOMPARE(record.colorOrder, 1u);
    QCOMPARE(record.colorCount, 256);
    QVERIFY(record.palette);
    const QRgb first = image.color(0);
    // Palette entries are stored blue first, matching the colour order of 1 above.
    QCOMPARE(int(record.palette[0]), qBlue(first));
    QCOMPARE(int(record.palette[1]), qGreen(first));
    QCOMPARE(int(record.palette[2]), qRed(first));

    QCOMPARE(info.formatCode, uint32_t(BmpFormatCode));
    QCOMPARE(info.pixelWidth, 13);
    QCOMPARE(info.pixelHeight, 7);
    QCOMPARE(int64_t(info.encodedLength), int64_t(file.size()));
    QCOMPARE(info.dpiX, 300);
    QCOMPARE(info.dpiY, 96);
}

// Files whose pixels carry what another format's sniffer looks for: that
// format's claim wins the detection, but it finds no header of its own, and
// the file reads as what it is.
void tst_EngineCore::anotherFormatsSignatureInsideAFileLeavesItsOwn_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("claimedBy");
    QTest::addColumn<int>("code");

    // PAM pixels with "DICM" at offset 128, where DICOM has it.
    QImage colours(71, 64, QImage::Format_RGB888);
    for (int y = 0; y < colours.height(); ++y) {
        // The index runs on over row ends without scan line padding, as the pixels do in the file.
        // The six-byte pattern puts the D at offset 128 only if the header length leaves 1 when
        // divided by 6, since 128 minus the header must leave 1 too.
        for (int i = 0; i < colours.width() * 3; ++i)
            colours.scanLine(y)[i] = uchar("%DICM\xff"[(y * colours.width() * 3 + i) % 6]);
    }
    const QByteArray pam = encodeAs(PamFormatCode, rasterFromImage(colours));
    // Guards the layout: if the encoder wrote a header of another length, the mark would move and
    // the test would no longer test anything.
    QCOMPARE(pam.mid(128, 4), QByteArray("DICM"));
    QTest::newRow("DICOM's mark in a PAM") << pam << int(DicomFormatCode) << int(PamFormatCode);

    // TGA pixels with a CALS "rtype:" record every 128 bytes of the file;
    // the TGA header is 18 bytes long.
    const QByteArray record = QByteArray("rtype: 1").leftJustified(128, ' ');
    QImage grey(128, 20, QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y) {
        // Pixel x of any row lies at file offset 18 + 128y + x, so its place in the record is (x +
        // 18) % 128. Pixel 110 of the first row thus gets the r at offset 128. All rows are alike,
        // so the order in which they are stored does not matter.
        for (int x = 0; x < grey.width(); ++x)
            grey.scanLine(y)[x] = uchar(record[(x + 18) % 128]);
    }
    const QByteArray tga = encodeAs(TgaFormatCode, rasterFromImage(grey));
    QCOMPARE(tga.mid(128, 6), QByteArray("rtype:"));
    QTest::newRow("CALS records in a TGA") << tga << int(CalsFormatCode) << int(TgaFormatCode);
}

void tst_EngineCore::anotherFormatsSignatureInsideAFileLeavesItsOwn()
{
    QFETCH(QByteArray, file);
    QFETCH(int, claimedBy);
    QFETCH(int, code);
    // The false claim has to succeed first, or the checks below would pass without the engine ever
    // having to fall back on another format.
    QCOMPARE(vyengine::sniffFormat(inputOf(file)), vyengine::formatForCode(claimedBy));

    EngineFileInfo probed = emptyFileInfo();
    QCOMPARE(ProbeMemory(file.constData(), file.size(), &probed, sizeof probed), EngineSuccess);
    QCOMPARE(probed.formatCode, uint32_t(code));
    OwnedBitmap bitmap;
    EngineFileInfo info = emptyFileInfo();
    QCOMPARE(decodeBytes(file, bitmap, &info), EngineSuccess);
    QCOMPARE(info.formatCode, uint32_t(code));
    // Probing and decoding each find the format on their own call, so their sizes are compared as
    // well as their codes.
    QCOMPARE(bitmap.record.width, probed.pixelWidth);
    QCOMPARE(bitmap.record.height, probed.pixelHeight);
}

// Each row departs from 284, 1, 2292 and 0 in a single value, so a refusal can be put down to that
// value alone.
void tst_EngineCore::decodeRefusesBadArguments_data()
{
    QTest::addColumn<uint32_t>("bitmapSize");
    QTest::addColumn<int32_t>("colorOrder");
    QTest::addColumn<uint32_t>("infoRecordSize");
    QTest::addColumn<int32_t>("bitsPerPixel");
    QTest::newRow("bitmap size") << 283u << 1 << 2292u << 0;
    QTest::newRow("red first") << 284u << 0 << 2292u << 0;
    QTest::newRow("file info size") << 284u << 1 << 100u << 0;
    // The file is 8 bits deep, so asking for 24 is a request for a conversion, which decoding
    // refuses.
    QTest::newRow("other depth") << 284u << 1 << 2292u << 24;
}

void tst_EngineCore::decodeRefusesBadArguments()
{
    QFETCH(uint32_t, bitmapSize);
    QFETCH(int32_t, colorOrder);
    QFETCH(uint32_t, infoRecordSize);
    QFETCH(int32_t, bitsPerPixel);
    const QByteArray file = writtenByQt(gradientImage(5, 5, QImage::Format_Indexed8), "BMP");
    OwnedBitmap bitmap;
    EngineFileInfo info = emptyFileInfo();
    // The size of the file info travels inside the record rather than as an argument, so the wrong
    // one is planted here.
    info.recordSize = infoRecordSize;
    QVERIFY(bitmap.take(DecodeMemory(file.constData(), &bitmap.record, bitmapSize, bitsPerPixel,
                                     colorOrder, file.size(), nullptr, &info)) != EngineSuccess);
    QCOMPARE(bitmap.record.width, 0);
}

// Inputs range from no recognisable format at all to a real BMP that breaks off, so both detection
// and the decoder itself have to fail.
void tst_EngineCore::badInputFailsAndLeavesRecordEmpty_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray file = writtenByQt(gradientImage(9, 9, QImage::Format_RGB32), "BMP");
    QTest::newRow("one byte") << QByteArray("B");
    QTest::newRow("text") << QByteArray("Not an image at all, just some words.");
    QTest::newRow("zeros") << QByteArray(4096, '\0');
    // 54 bytes are the BMP file header of 14 and the info header of 40, which leaves a valid
    // description with no pixels behind it.
    QTest::newRow("header only") << file.left(54);
    QTest::newRow("half the pixels") << file.left(file.size() / 2);
}

// Tries the same bytes from memory and then from a file, since both ways in must refuse them.
void tst_EngineCore::badInputFailsAndLeavesRecordEmpty()
{
    QFETCH(QByteArray, bytes);
    OwnedBitmap bitmap;
    EngineFileInfo info = emptyFileInfo();
    QVERIFY(decodeBytes(bytes, bitmap, &info) != EngineSuccess);
    OwnedBitmap untouched;
    // Compares the whole record with a fresh one, so a half-filled field, pointer or handle would
    // be noticed, not just a changed size.
    QVERIFY(std::memcmp(&bitmap.record, &untouched.record, sizeof bitmap.record) == 0);
    QCOMPARE(info.pixelWidth, 0);

    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("input"));
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // QFile buffers what is written; closing it makes sure the engine finds all the bytes when it
    // opens the file by name.
    file.close();
    const std::u16string path = pathOf(name);
    QVERIFY(bitmap.take(DecodeFile(path.c_str(), &bitmap.record, sizeof bitmap.record, 0, 1, 3,
                                   nullptr, nullptr, nullptr, &info)) != EngineSuccess);
}

void tst_EngineCore::badPathsFail_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << QStringLiteral("missing.bmp");
    QTest::newRow("directory") << QStringLiteral(".");
    QTest::newRow("empty file") << QStringLiteral("empty.bmp");
    QTest::newRow("empty name") << QString();
    // Half of a surrogate pair is not valid UTF-16 text and has no proper UTF-8 form, so the name
    // must be refused and not crash a conversion.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + QStringLiteral("x.bmp");
}

// Puts each bad path through all three calls that take one: probing, decoding and the tag query.
void tst_EngineCore::badPathsFail()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QFile empty(dir.filePath(QStringLiteral("empty.bmp")));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // An empty name is passed as it is; joined to the folder it would name the folder, which
    // another row covers.
    const std::u16string path = name.isEmpty() ? std::u16string() : pathOf(dir.filePath(name));

    EngineFileInfo info = emptyFileInfo();
    QVERIFY(ProbeFile(path.c_str(), &info, sizeof info, 0, nullptr) != EngineSuccess);
    OwnedBitmap bitmap;
    QVERIFY(bitmap.take(DecodeFile(path.c_str(), &bitmap.record, sizeof bitmap.record, 0, 1, 3,
                                   nullptr, nullptr, nullptr, &info)) != EngineSuccess);
    uint16_t type = 3;
    uint32_t count = 1;
    int16_t value = -7;
    // The tag query answers 1 for found and 0 for not found instead of an engine status, so
    // failure is 0 here. The -7 shows that the caller's value is not written in that case.
    QCOMPARE(QueryTagInFile(path.c_str(), PhotometricTag, &type, &count, &value, nullptr), 0);
    QCOMPARE(value, int16_t(-7));
}

// Writes, probes and reads back one file by the same path, so a name mangled the same way in each
// direction is caught by Qt's own check that the file exists.
void tst_EngineCore::readsAndWritesNonAsciiPaths()
{
    QTemporaryDir dir;
    // Two letters outside ASCII and a character beyond U+FFFF, which takes a surrogate pair in
    // UTF-16, so converting unit by unit would not do.
    const QString name = dir.filePath(QString::fromUtf8("gr\u00fc\u00dfe \U0001F600.bmp"));
    const std::u16string path = pathOf(name);
    QImage image = gradientImage(6, 4, QImage::Format_RGB32);
    OwnedBitmap wrapped;
    QCOMPARE(wrapImage(image, wrapped), EngineSuccess);
    QCOMPARE(EncodeToFile(path.c_str(), &wrapped.record, 6, 32, 0, 0, nullptr, nullptr, nullptr),
             EngineSuccess);
    QVERIFY(QFile::exists(name));

    EngineFileInfo info = emptyFileInfo();
    QCOMPARE(ProbeFile(path.c_str(), &info, sizeof info, 0, nullptr), EngineSuccess);
    QCOMPARE(info.pixelWidth, 6);
    OwnedBitmap decoded;
    QCOMPARE(decoded.take(DecodeFile(path.c_str(), &decoded.record, sizeof decoded.record, 0, 1, 3,
                                     nullptr, nullptr, nullptr, &info)), EngineSuccess);
    QCOMPARE(largestDifference(imageOf(&decoded.record), image), 0);
}

// The query works on a BMP, so the answer is derived from the image and not read from a stored
// tag.
void tst_EngineCore::tagQueryAnswersPhotometricOnly()
{
    const QByteArray file = writtenByQt(gradientImage(8, 2, QImage::Format_Mono), "BMP");
    uint16_t type = 3;
    uint32_t count = 1;
    int16_t value = 0;
    QCOMPARE(QueryTagInMemory(file.constData(), PhotometricTag, &type, &count, &value, file.size(), nullptr), 1);
    QCOMPARE(value, int16_t(PalettePhotometric));
    QCOMPARE(type, uint16_t(3));
    QCOMPARE(count, 1u);

    // Set again so that the three refusals below can be seen to leave it alone: another tag, data
    // that ends after the two signature bytes, and no data at all.
    value = -7;
    QCOMPARE(QueryTagInMemory(file.constData(), 259, &type, &count, &value, file.size(), nullptr), 0);
    QCOMPARE(QueryTagInMemory(file.constData(), PhotometricTag, &type, &count, &value, 2, nullptr), 0);
    QCOMPARE(QueryTagInMemory(file.constData(), PhotometricTag, &type, &count, &value, 0, nullptr), 0);
    QCOMPARE(value, int16_t(-7));
}

void tst_EngineCore::convertedBitmapOutlivesSource_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("sourceDepth");
    QTest::newRow("1 bit") << int(QImage::Format_Mono) << 1;
    QTest::newRow("8-bit grey") << int(QImage::Format_Grayscale8) << 8;
    QTest::newRow("24 bits") << int(QImage::Format_BGR888) << 24;
    QTest::newRow("32 bits") << int(QImage::Format_ARGB32) << 32;
}

// Converts to 32 bits, then wipes and frees everything the source stood on. Pixels that still
// match show that the result has memory of its own.
void tst_EngineCore::convertedBitmapOutlivesSource()
{
    QFETCH(int, format);
    QFETCH(int, sourceDepth);
    const QImage expected = gradientImage(21, 5, QImage::Format(format));
    OwnedBitmap converted;
    {
        // A deep copy, so that wiping it below leaves the expected image as it was.
        QImage image = expected.copy();
        OwnedBitmap source;
        QCOMPARE(wrapImage(image, source), EngineSuccess);
        QCOMPARE(source.record.bitsPerPixel, sourceDepth);
        QCOMPARE(converted.take(ConvertBitmapDepth(&source.record, &converted.record,
                                                   sizeof converted.record, 32, 0x1000001, nullptr,
                                                   nullptr, 0, nullptr, nullptr)), EngineSuccess);
        // The source only describes the image's memory, so it is let go while that memory still
        // exists.
        source.release();
        image.fill(0);
    }
    QCOMPARE(converted.record.bitsPerPixel, 32);
    QCOMPARE(converted.record.bytesPerLine, 21u * 4);
    QCOMPARE(largestDifference(imageOf(&converted.record), expected), 0);
}

// Wraps a buffer of three 8-byte rows, writes the middle one through the engine, and checks that
// the buffer took the change and survives disposal.
void tst_EngineCore::wrapDescribesButNeverOwnsCallerMemory()
{
    // On the stack: a free of it would not go unnoticed.
    uint8_t pixels[3][8];
    std::memset(pixels, 0x5A, sizeof pixels);
    OwnedBitmap bitmap;
    // The record is prepared with the same size and depth before it is wrapped, here and in the
    // refusal test.
    QCOMPARE(PrepareBitmap(&bitmap.record, sizeof bitmap.record, 2, 3, 32), EngineSuccess);
    QCOMPARE(bitmap.take(WrapPixelBuffer(&bitmap.record, sizeof bitmap.record, 2, 2, 3, 32, 1,
                                         nullptr, 1, pixels, sizeof pixels)), EngineSuccess);
    QCOMPARE(bitmap.record.height, 3);
    QCOMPARE(bitmap.record.bitsPerPixel, 32);
    QCOMPARE(bitmap.record.bytesPerLine, 8u);

    const uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    BeginRowAccess(&bitmap.record);
    QCOMPARE(WriteBitmapRow(&bitmap.record, row, 1, sizeof row), int64_t(8));
    EndRowAccess(&bitmap.record);
    QVERIFY(std::memcmp(pixels[1], row, sizeof row) == 0);

    QCOMPARE(DisposeBitmap(&bitmap.record), EngineSuccess);
    // Disposed by hand above, so the flag is cleared to keep OwnedBitmap from treating the record
    // as still held.
    bitmap.filled = false;
    QVERIFY(std::memcmp(pixels[1], row, sizeof row) == 0);
    // The last byte of the buffer, in a row nobody wrote to, still has its first value.
    QCOMPARE(int(pixels[2][7]), 0x5A);
}

void tst_EngineCore::wrapRefuses_data()
{
    QTest::addColumn<int32_t>("memoryKind");
    QTest::addColumn<int32_t>("width");
    QTest::addColumn<int32_t>("height");
    QTest::addColumn<int32_t>("depth");
    QTest::addColumn<int32_t>("colorOrder");
    QTest::addColumn<int32_t>("perspective");
    QTest::addColumn<int64_t>("byteCount");
    // Five 24-bit pixels take 15 bytes, padded to 16, so four rows need 64. This row offers 63,
    // while most others offer the full 64 and so fail for their own reason.
    QTest::newRow("one byte short") << 2 << 5 << 4 << 24 << 1 << 1 << int64_t(4 * 16 - 1);
    QTest::newRow("no bytes") << 2 << 5 << 4 << 24 << 1 << 1 << int64_t(0);
    QTest::newRow("null image") << 2 << 0 << 0 << 0 << 1 << 1 << int64_t(64);
    QTest::newRow("16 bits") << 2 << 5 << 4 << 16 << 1 << 1 << int64_t(64);
    QTest::newRow("other memory") << 1 << 5 << 4 << 24 << 1 << 1 << int64_t(64);
    QTest::newRow("red first") << 2 << 5 << 4 << 24 << 0 << 1 << int64_t(64);
    QTest::newRow("bottom up") << 2 << 5 << 4 << 24 << 1 << 0 << int64_t(64);
    // Would need 40000 x 40000 x 4 = 6,400,000,000 bytes, more than 32 bits can count, so the size
    // has to be worked out in a wider type.
    QTest::newRow("over the ceiling") << 2 << 40000 << 40000 << 32 << 1 << 1 << int64_t(64);
}

void tst_EngineCore::wrapRefuses()
{
    QFETCH(int32_t, memoryKind);
    QFETCH(int32_t, width);
    QFETCH(int32_t, height);
    QFETCH(int32_t, depth);
    QFETCH(int32_t, colorOrder);
    QFETCH(int32_t, perspective);
    QFETCH(int64_t, byteCount);
    uint8_t pixels[64] = {};
    OwnedBitmap bitmap;
    PrepareBitmap(&bitmap.record, sizeof bitmap.record, width, height, depth);
    QVERIFY(bitmap.take(WrapPixelBuffer(&bitmap.record, sizeof bitmap.record, memoryKind, width,
                                        height, depth, colorOrder, nullptr, perspective, pixels,
                                        byteCount)) != EngineSuccess);
    // A refused wrap leaves nothing to dispose, so disposal must fail as it does for a record
    // never filled.
    QVERIFY(DisposeBitmap(&bitmap.record) != EngineSuccess);
}

// Rows may be copied only between beginning and ending access, and never beyond the row, whatever
// length the caller gives. A result below 1 means nothing was copied.
void tst_EngineCore::rowCopiesStayInsideAccessAndRow()
{
    QImage image = gradientImage(5, 3, QImage::Format_BGR888);
    const QByteArray file = writtenByQt(image, "BMP");
    OwnedBitmap bitmap;
    QCOMPARE(decodeBytes(file, bitmap), EngineSuccess);
    EngineBitmap *record = &bitmap.record;
    QCOMPARE(record->bytesPerLine, 16u);
    // Twice the row length and filled with a marker, so that writing past the 16 bytes of a row is
    // visible.
    QByteArray buffer(32, '\x77');

    QVERIFY(ReadBitmapRow(record, buffer.data(), 0, 16) < 1);
    QVERIFY(WriteBitmapRow(record, buffer.constData(), 0, 16) < 1);
    // Access was never begun, so there is nothing to end.
    QVERIFY(EndRowAccess(record) != EngineSuccess);

    QCOMPARE(BeginRowAccess(record), EngineSuccess);
    // Asks for 32 bytes and gets the 16 the row has; the other half of the buffer must keep its
    // marker.
    QCOMPARE(ReadBitmapRow(record, buffer.data(), 2, 32), int64_t(16));
    QCOMPARE(buffer.mid(16), QByteArray(16, '\x77'));
    // Only 15 of the 16 bytes are pixels. The last is padding, whose value is not compared.
    QCOMPARE(buffer.left(15), QByteArray(reinterpret_cast<const char *>(image.constScanLine(2)), 15));
    // The image has rows 0 to 2, so 3 and -1 are the nearest indexes outside it at either end.
    QVERIFY(ReadBitmapRow(record, buffer.data(), 3, 16) < 1);
    QVERIFY(ReadBitmapRow(record, buffer.data(), -1, 16) < 1);
    QVERIFY(ReadBitmapRow(record, nullptr, 0, 16) < 1);
    QVERIFY(ReadBitmapRow(record, buffer.data(), 0, 0) < 1);
    // A shorter request is not an error: it copies just the part asked for.
    QCOMPARE(ReadBitmapRow(record, buffer.data(), 0, 4), int64_t(4));
    QCOMPARE(EndRowAccess(record), EngineSuccess);

    QVERIFY(ReadBitmapRow(record, buffer.data(), 0, 16) < 1);
}

// The alpha channel comes out as an 8-bit bitmap with its own row length, 7 bytes padded to 8, not
// the 28 of its 32-bit source.
void tst_EngineCore::alphaBitmapHasItsOwnGeometry()
{
    QImage image = gradientImage(7, 3, QImage::Format_ARGB32);
    OwnedBitmap wrapped;
    QCOMPARE(wrapImage(image, wrapped), EngineSuccess);
    OwnedBitmap bitmap;
    // Written by the engine because Qt's BMP writer stores such an image with 24 bits and drops
    // the alpha.
    QCOMPARE(decodeBytes(encodeToBytes(&wrapped.record, BmpFormatCode), bitmap), EngineSuccess);
    QCOMPARE(bitmap.record.bitsPerPixel, 32);

    OwnedBitmap alpha;
    // The call must fill the record from scratch, without relying on anything it held before.
    std::memset(&alpha.record, 0xCD, sizeof alpha.record);
    QCOMPARE(alpha.take(ExtractAlphaBitmap(&bitmap.record, &alpha.record, sizeof alpha.record)),
             EngineSuccess);
    QCOMPARE(alpha.record.width, 7);
    QCOMPARE(alpha.record.height, 3);
    QCOMPARE(alpha.record.bitsPerPixel, 8);
    QCOMPARE(alpha.record.bytesPerLine, 8u);
    // Let go before the alpha is read, so the rows below can only come from memory the alpha
    // bitmap owns.
    bitmap.release();

    BeginRowAccess(&alpha.record);
    for (int y = 0; y < 3; ++y) {
        uint8_t row[8];
        QCOMPARE(ReadBitmapRow(&alpha.record, row, y, sizeof row), int64_t(8));
        for (int x = 0; x < 7; ++x)
            QCOMPARE(int(row[x]), qAlpha(image.pixel(x, y)));
    }
    EndRowAccess(&alpha.record);
}

// The first row matters most: converting a 24-bit image gives a 32-bit one that still has no
// alpha, so depth alone must not decide.
void tst_EngineCore::alphaNeedsAnAlphaChannel_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("convertFirst");
    QTest::newRow("opaque 32 bits") << int(QImage::Format_RGB32) << true;
    QTest::newRow("24 bits") << int(QImage::Format_RGB32) << false;
    QTest::newRow("8 bits") << int(QImage::Format_Indexed8) << false;
    QTest::newRow("1 bit") << int(QImage::Format_Mono) << false;
}

void tst_EngineCore::alphaNeedsAnAlphaChannel()
{
    QFETCH(int, format);
    QFETCH(bool, convertFirst);
    OwnedBitmap decoded;
    QCOMPARE(decodeBytes(writtenByQt(gradientImage(4, 4, QImage::Format(format)), "BMP"), decoded), EngineSuccess);
    OwnedBitmap converted;
    if (convertFirst) {
        QCOMPARE(converted.take(ConvertBitmapDepth(&decoded.record, &converted.record,
                                                   sizeof converted.record, 32, 0x1000001, nullptr,
                                                   nullptr, 0, nullptr, nullptr)), EngineSuccess);
    }
    EngineBitmap *source = convertFirst ? &converted.record : &decoded.record;
    OwnedBitmap alpha;
    QVERIFY(alpha.take(ExtractAlphaBitmap(source, &alpha.record, sizeof alpha.record)) != EngineSuccess);
}

// A zeroed record, a null pointer and a record already disposed are all refused with a status, so
// a second disposal does no harm.
void tst_EngineCore::disposeRefusesRecordsItDoesNotHold()
{
    OwnedBitmap zeroed;
    QVERIFY(DisposeBitmap(&zeroed.record) != EngineSuccess);
    QVERIFY(DisposeBitmap(nullptr) != EngineSuccess);
    QVERIFY(BeginRowAccess(&zeroed.record) != EngineSuccess);

    OwnedBitmap decoded;
    QCOMPARE(decodeBytes(writtenByQt(gradientImage(4, 4, QImage::Format_RGB32), "BMP"), decoded), EngineSuccess);
    QCOMPARE(DisposeBitmap(&decoded.record), EngineSuccess);
    decoded.filled = false;
    QVERIFY(DisposeBitmap(&decoded.record) != EngineSuccess);
}

// The encoded file comes back as one global memory block that the caller locks, reads, unlocks and
// frees.
void tst_EngineCore::encodeToMemoryHandsOutOneBlock()
{
    QImage image = gradientImage(9, 4, QImage::Format_BGR888);
    OwnedBitmap bitmap;
    QCOMPARE(wrapImage(image, bitmap), EngineSuccess);
    EngineMemoryHandle handle = nullptr;
    uint64_t size = 0;
    EngineSaveOptions options;
    QCOMPARE(InitSaveOptions(&options, sizeof options), EngineSuccess);
    QCOMPARE(EncodeToMemory(&handle, &bitmap.record, BmpFormatCode, 0, 0, &size, &options), EngineSuccess);
    QVERIFY(handle);
    // 54 bytes of headers and four rows of 9 x 3 = 27 bytes, each padded to 28: 166 in all.
    QCOMPARE(size, uint64_t(54 + 4 * 28));
    const auto *bytes = static_cast<const char *>(GlobalLock(handle));
    QVERIFY(bytes);
    QCOMPARE(QByteArray(bytes, 2), QByteArray("BM"));
    // Decoded while the block is locked, since the pointer is no longer good once it is unlocked
    // and freed.
    const QImage read = QImage::fromData(reinterpret_cast<const uchar *>(bytes), int(size), "BMP");
    // GlobalUnlock returns 0 when the last lock is gone, and GlobalFree returns null on success,
    // so both of these expect success.
    QCOMPARE(GlobalUnlock(handle), 0);
    QCOMPARE(GlobalFree(handle), EngineMemoryHandle(nullptr));
    QCOMPARE(largestDifference(read, image), 0);
}

void tst_EngineCore::encodeFailuresAreStatuses()
{
    QImage image = gradientImage(4, 4, QImage::Format_RGB32);
    OwnedBitmap bitmap;
    QCOMPARE(wrapImage(image, bitmap), EngineSuccess);
    // Starts with a handle and a size that are plainly wrong, so the checks below show that
    // failure clears both and a caller cannot free or read a stale block.
    EngineMemoryHandle handle = &image;
    uint64_t size = 99;
    QVERIFY(EncodeToMemory(&handle, &bitmap.record, 9999, 0, 0, &size, nullptr) != EngineSuccess);
    QCOMPARE(handle, EngineMemoryHandle(nullptr));
    QCOMPARE(size, uint64_t(0));

    OwnedBitmap zeroed;
    QVERIFY(EncodeToMemory(&handle, &zeroed.record, BmpFormatCode, 0, 0, &size, nullptr) != EngineSuccess);

    QTemporaryDir dir;
    // The folders do not exist and are not created for the caller.
    const std::u16string path = pathOf(dir.filePath(QStringLiteral("no/such/folder/x.bmp")));
    QVERIFY(EncodeToFile(path.c_str(), &bitmap.record, 6, 32, 0, 0, nullptr, nullptr, nullptr)
            != EngineSuccess);
    const std::u16string fine = pathOf(dir.filePath(QStringLiteral("x.bmp")));
    // This folder can be written to, so the refusal comes from asking for 8 bits from a 32-bit
    // bitmap. No file may be left behind by it.
    QVERIFY(EncodeToFile(fine.c_str(), &bitmap.record, 6, 8, 0, 0, nullptr, nullptr, nullptr)
            != EngineSuccess);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("x.bmp"))));
}

// Runs without a GUI application object, so no display is needed; QImage works without one.
QTEST_GUILESS_MAIN(tst_EngineCore)
#include "tst_engine_core.moc"
