// SPDX-License-Identifier: LGPL-2.1-or-later
#include "enginebitmap.h"
#include "formattest.h"

#include <QtCore/qtemporarydir.h>

#include <thread>

// What the companion module asks the engine on top of what the module
// asks: a file's orientation, its format told from its first bytes, a
// probe of bytes in memory, and decodes reduced on the asking thread only.
class tst_EngineViewerQueries : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot ending in _data first, then runs the slot of the same name once for
    // each row it added, so the two names in a pair must stay in step.
    void orientationComesFromExif_data();
    void orientationComesFromExif();
    void orientationOfAFileByPath();
    void identifiesTheEntryOfTheFormatList_data();
    void identifiesTheEntryOfTheFormatList();
    void probesBytesInMemoryAsFiles();
    void reducedJpegDecodesNoSmallerThanAsked_data();
    void reducedJpegDecodesNoSmallerThanAsked();
    void reductionStaysOnItsThread();
};

namespace {

// A TIFF-structured block holding one Orientation entry.
QByteArray exifBlock(quint16 orientation, bool bigEndian, quint16 type = 3)
{
    // 26 bytes hold the 8-byte header, a 2-byte entry count, one 12-byte entry from offset 10 to
    // 21, and 4 zero bytes at 22 that say no further directory follows.
    QByteArray tiff(26, '\0');
    const auto put16 = [&](int at, quint32 v) { bigEndian ? putBe16(tiff, at, v) : putLe16(tiff, at, v); };
    const auto put32 = [&](int at, quint32 v) { bigEndian ? putBe32(tiff, at, v) : putLe32(tiff, at, v); };
    // The mark must agree with the order the put lambdas write in, since a reader takes the order
    // of each later field from it.
    tiff.replace(0, 2, bigEndian ? "MM" : "II");
    put16(2, 42);
    // The directory starts at offset 8, right behind the header. The "directory past the block"
    // row overwrites this same field.
    put32(4, 8);
    put16(8, 1);
    put16(10, OrientationTag);
    put16(12, type);
    put32(14, 1);
    // The value takes the first two bytes of a four-byte field. With little-endian type 4 the
    // field still reads as the same number, so in the "wrong type" row only the type can give the
    // entry away.
    put16(18, orientation);
    return tiff;
}

// Puts an APP1 segment straight after the two-byte start marker, ahead of the segments Qt wrote.
// The Exif block may be damaged or cut: the JPEG around it stays well formed, because the segment
// length is taken from the block's real size.
QByteArray jpegWithExif(const QByteArray &tiff)
{
    const QByteArray jpeg = writtenByQt(gradientImage(24, 12, QImage::Format_RGB32), "JPEG");
    // The explicit length keeps the embedded zero bytes, at which a plain C string would end.
    QByteArray segment("\xFF\xE1\0\0Exif\0\0", 10);
    segment += tiff;
    // The length counts its own two bytes but not the marker: a 26-byte block gives 10 + 26 - 2 =
    // 34.
    putBe16(segment, 2, quint32(segment.size() - 2));
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// A simple WebP file has no place for EXIF, so the sample's image chunk is wrapped in the extended
// layout: VP8X header, image chunk, then EXIF chunk.
QByteArray webpWithExif(const QByteArray &tiff)
{
    const QByteArray simple = fileBytes(QStringLiteral(VY_TEST_DATA "/webp/cwebp-lossy.webp"));
    QImage image;
    image.loadFromData(simple, "WEBP");
    QByteArray extended("VP8X", 4);
    extended += QByteArray(14, '\0');
    putLe32(extended, 4, 10);
    // This flag announces the EXIF chunk that is appended at the end.
    extended[8] = 0x08;
    // Width and height are stored less one in three bytes each. The four-byte write of the width
    // also covers byte 15, the first byte of the height, so the height has to be written second.
    // Cutting to 18 then keeps the 8-byte chunk header and its 10-byte payload.
    putLe32(extended, 12, quint32(image.width() - 1));
    putLe32(extended, 15, quint32(image.height() - 1));
    extended = extended.left(18);
    QByteArray exif("EXIF\0\0\0\0", 8);
    // The chunk size leaves out the padding byte that follows an odd payload. The blocks used here
    // are 26 and 32 bytes, so they get none.
    putLe32(exif, 4, quint32(tiff.size()));
    exif += tiff;
    if (tiff.size() & 1)
        exif += '\0';
    // Skipping 12 bytes drops the sample's own RIFF header and leaves its image chunk. The new
    // RIFF size excludes the first 8 bytes of the file.
    QByteArray file = "RIFF" + QByteArray(4, '\0') + "WEBP" + extended + simple.mid(12) + exif;
    putLe32(file, 4, quint32(file.size() - 8));
    return file;
}

// Asks for a single 16-bit value, type 3 as in exifBlock, and gives 0 when the query reports no
// value.
quint16 orientationInMemory(const QByteArray &bytes)
{
    uint16_t type = 3;
    uint32_t count = 1;
    uint16_t value = 0;
    if (QueryTagInMemory(bytes.constData(), OrientationTag, &type, &count, &value, bytes.size(), nullptr) < 1)
        return 0;
    return value;
}

QString extensionsOfEntry(uint32_t index)
{
    EngineFormatEntry *entries = nullptr;
    uint32_t count = 0;
    if (ListFileFormats(&entries, &count) != EngineSuccess)
        return QString();
    // The text is copied into a QString before the list is given back, so the result doesn't
    // depend on the entries. An index past the end gives an empty string, which fails the caller's
    // check with no out-of-range read.
    const QString extensions = index < count ? QString::fromUtf16(engineFormatExtensions(entries[index])) : QString();
    DisposeFormatList(entries, count, 32);
    return extensions;
}

// A failed decode gives QSize(), which is -1 by -1 and so can't match an expected size.
QSize decodedSize(const QByteArray &bytes)
{
    OwnedBitmap bitmap;
    if (decodeBytes(bytes, bitmap) != EngineSuccess)
        return QSize();
    return QSize(bitmap.record.width, bitmap.record.height);
}

} // namespace

void tst_EngineViewerQueries::orientationComesFromExif_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("orientation");
    for (quint16 orientation = UprightOrientation; orientation <= TurnedLeftOrientation; ++orientation) {
        QTest::addRow("JPEG, little-endian, %d", orientation) << jpegWithExif(exifBlock(orientation, false))
                                                              << int(orientation);
        QTest::addRow("JPEG, big-endian, %d", orientation) << jpegWithExif(exifBlock(orientation, true))
                                                           << int(orientation);
    }
    QTest::newRow("WebP, EXIF chunk") << webpWithExif(exifBlock(TurnedRightOrientation, false))
                                      << int(TurnedRightOrientation);
    // Here the payload starts with the same six bytes that JPEG puts before its TIFF block, and
    // the reader has to step over them to find the byte-order mark.
    QTest::newRow("WebP, EXIF chunk after its header")
        << webpWithExif(QByteArray("Exif\0\0", 6) + exifBlock(TurnedLeftOrientation, true)) << int(TurnedLeftOrientation);
    QTest::newRow("JPEG without EXIF")
        << writtenByQt(gradientImage(8, 8, QImage::Format_RGB32), "JPEG") << int(UprightOrientation);
    // Orientation values run from 1 to 8, so 9 has to be reported as upright and not passed on.
    QTest::newRow("JPEG, value out of range") << jpegWithExif(exifBlock(9, false)) << int(UprightOrientation);
    QTest::newRow("JPEG, entry of the wrong type") << jpegWithExif(exifBlock(6, false, 4)) << int(UprightOrientation);
    QByteArray pastTheEnd = exifBlock(6, false);
    putLe32(pastTheEnd, 4, 4000);
    QTest::newRow("JPEG, directory past the block") << jpegWithExif(pastTheEnd) << int(UprightOrientation);
    // 16 bytes end inside the entry's count field, before the value at offset 18. The segment
    // length shrinks along with the block, so only the entry is incomplete.
    QTest::newRow("JPEG, block cut in its entry") << jpegWithExif(exifBlock(6, false).left(16))
                                                  << int(UprightOrientation);
    // The TIFF codec turns its pixels itself: nothing is left to do.
    QTest::newRow("TIFF, tag 6") << QByteArray() << int(UprightOrientation);
}

void tst_EngineViewerQueries::orientationComesFromExif()
{
    QFETCH(QByteArray, file);
    QFETCH(int, orientation);
    if (file.isEmpty()) {
        QImage image = gradientImage(6, 4, QImage::Format_RGB32);
        QImageWriter writer;
        // The buffer writes into the fetched variable, so the comparison at the end reads the new
        // TIFF through the same name as the other rows.
        QBuffer buffer(&file);
        buffer.open(QIODevice::WriteOnly);
        writer.setDevice(&buffer);
        writer.setFormat("tiff");
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        QVERIFY(writer.write(image));
    }
    QCOMPARE(int(orientationInMemory(file)), orientation);
}

void tst_EngineViewerQueries::orientationOfAFileByPath()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("turned.jpg")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(jpegWithExif(exifBlock(TurnedRightOrientation, true)));
    // Closing flushes the written bytes; the engine opens the file by its path and would otherwise
    // find it incomplete.
    file.close();
    const std::u16string path = QDir::toNativeSeparators(file.fileName()).toStdU16String();
    uint16_t type = 3;
    uint32_t count = 1;
    uint16_t value = 0;
    QCOMPARE(QueryTagInFile(path.c_str(), OrientationTag, &type, &count, &value, nullptr), 1);
    QCOMPARE(int(value), int(TurnedRightOrientation));
}

void tst_EngineViewerQueries::identifiesTheEntryOfTheFormatList_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("detection");
    QTest::newRow("JP2") << fileBytes(QStringLiteral(VY_TEST_DATA "/jp2/rgb_trns_ycbc.jp2")) << "jp2"
                         << int(SignatureFound);
    // 64 bytes are far from a decodable image, so this row passes only if identification looks at
    // the start alone.
    QTest::newRow("JP2, first bytes only") << fileBytes(QStringLiteral(VY_TEST_DATA "/jp2/rgb_trns_ycbc.jp2")).left(64)
                                           << "jp2" << int(SignatureFound);
    QTest::newRow("PNG") << writtenByQt(gradientImage(4, 4, QImage::Format_RGB32), "PNG") << "png"
                         << int(SignatureFound);
    QTest::newRow("TGA, no signature") << writtenByQt(gradientImage(4, 4, QImage::Format_RGB32), "TGA") << "tga"
                                       << int(GuessedFromStructure);
    // An empty extension marks a row that must be refused; its detection value isn't compared.
    QTest::newRow("text") << QByteArray("Not an image at all, just some words.") << QString() << 0;
}

void tst_EngineViewerQueries::identifiesTheEntryOfTheFormatList()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, extension);
    QFETCH(int, detection);
    uint32_t index = 0;
    int32_t detected = 0;
    const EngineStatus status = IdentifyMemory(bytes.constData(), bytes.size(), &index, &detected);
    if (extension.isEmpty()) {
        QCOMPARE(status, EngineStatus(vyengine::Unsupported));
        return;
    }
    QCOMPARE(status, EngineSuccess);
    // The list is split at its commas so that a whole extension has to match, not part of a longer
    // one.
    QVERIFY2(extensionsOfEntry(index).split(QLatin1Char(',')).contains(extension), qPrintable(extensionsOfEntry(index)));
    QCOMPARE(int(detected), detection);
    QCOMPARE(IdentifyMemory(bytes.constData(), 0, &index, &detected), EngineStatus(vyengine::BadArgument));
    QCOMPARE(IdentifyMemory(bytes.constData(), bytes.size(), nullptr, &detected), EngineStatus(vyengine::BadArgument));
}

void tst_EngineViewerQueries::probesBytesInMemoryAsFiles()
{
    const QByteArray bytes = fileBytes(QStringLiteral(VY_TEST_DATA "/jp2/rgb_trns_ycbc.jp2"));
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("probed.jp2")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const std::u16string path = QDir::toNativeSeparators(file.fileName()).toStdU16String();

    EngineFileInfo byPath = emptyFileInfo();
    EngineFileInfo inMemory = emptyFileInfo();
    QCOMPARE(ProbeFile(path.c_str(), &byPath, sizeof byPath, 0, nullptr), EngineSuccess);
    QCOMPARE(ProbeMemory(bytes.constData(), bytes.size(), &inMemory, sizeof inMemory), EngineSuccess);
    QCOMPARE(inMemory.formatCode, byPath.formatCode);
    QCOMPARE(inMemory.pixelWidth, 64);
    QCOMPARE(inMemory.pixelHeight, 64);
    QCOMPARE(inMemory.pixelWidth, byPath.pixelWidth);
    QCOMPARE(inMemory.pixelHeight, byPath.pixelHeight);
    QCOMPARE(inMemory.dpiX, byPath.dpiX);

    EngineFileInfo refused = emptyFileInfo();
    // The first 12 bytes of a JP2 file are just its signature box: enough to name the format, but
    // without any dimensions to report.
    QVERIFY(ProbeMemory(bytes.constData(), 12, &refused, sizeof refused) != EngineSuccess);
    // The last argument is the caller's structure size, and one that doesn't fit is refused. Both
    // refused calls share one structure, so the zero width below covers both.
    QCOMPARE(ProbeMemory(bytes.constData(), bytes.size(), &refused, 100), EngineStatus(vyengine::BadArgument));
    QCOMPARE(refused.pixelWidth, 0);
}

void tst_EngineViewerQueries::reducedJpegDecodesNoSmallerThanAsked_data()
{
    QTest::addColumn<QSize>("asked");
    QTest::addColumn<QSize>("decoded");
    // JPEG can be decoded at a half, a quarter or an eighth, with sizes rounded up: 300 / 8 = 37.5
    // gives 38. The smallest step that still covers both asked sides is expected. 101 by 75
    // exceeds the quarter's 100 by 75 in width, so the half, 200 by 150, is due. Zero by zero
    // means no reduction, and a request above the full size doesn't enlarge.
    QTest::newRow("whole image") << QSize(0, 0) << QSize(400, 300);
    QTest::newRow("an eighth") << QSize(50, 37) << QSize(50, 38);
    QTest::newRow("a quarter") << QSize(100, 75) << QSize(100, 75);
    QTest::newRow("one more pixel: a half") << QSize(101, 75) << QSize(200, 150);
    QTest::newRow("taller than a quarter") << QSize(10, 76) << QSize(200, 150);
    QTest::newRow("larger than the image") << QSize(800, 600) << QSize(400, 300);
}

void tst_EngineViewerQueries::reducedJpegDecodesNoSmallerThanAsked()
{
    QFETCH(QSize, asked);
    QFETCH(QSize, decoded);
    const QByteArray jpeg = writtenByQt(gradientImage(400, 300, QImage::Format_RGB32), "JPEG");
    QCOMPARE(SetReducedDecodeSize(asked.width(), asked.height()), EngineSuccess);
    const QSize size = decodedSize(jpeg);
    // The reduction is cleared before the sizes are compared, because a failing QCOMPARE leaves
    // the function at once and would carry the setting into later tests on this thread. The second
    // decode shows that clearing it worked.
    QCOMPARE(SetReducedDecodeSize(0, 0), EngineSuccess);
    QCOMPARE(size, decoded);
    QCOMPARE(decodedSize(jpeg), QSize(400, 300));
}

void tst_EngineViewerQueries::reductionStaysOnItsThread()
{
    const QByteArray jpeg = writtenByQt(gradientImage(400, 300, QImage::Format_RGB32), "JPEG");
    QCOMPARE(SetReducedDecodeSize(50, 37), EngineSuccess);
    QSize elsewhere;
    // The other thread sets no size of its own, so it must get the whole image while this thread's
    // request is in force. Joining before the read of elsewhere keeps the two from racing.
    std::thread other([&] { elsewhere = decodedSize(jpeg); });
    other.join();
    const QSize here = decodedSize(jpeg);
    // Cleared ahead of the comparisons, so that a failure among them leaves no reduction behind.
    SetReducedDecodeSize(0, 0);
    QCOMPARE(elsewhere, QSize(400, 300));
    QCOMPARE(here, QSize(50, 38));
    QCOMPARE(SetReducedDecodeSize(-1, 5), EngineStatus(vyengine::BadArgument));
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_EngineViewerQueries)
#include "tst_engine_viewerqueries.moc"
