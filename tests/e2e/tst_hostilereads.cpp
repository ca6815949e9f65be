// SPDX-License-Identifier: LGPL-2.1-or-later
#include "../engine/metafiles.h"
#include "moduleio.h"

#include <QtCore/qbuffer.h>
#include <QtCore/qcoreapplication.h>
#include <QtCore/qprocess.h>
#include <QtCore/qtemporarydir.h>
#include <QtGui/qimagewriter.h>
#include <QtTest/qtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

// Small files crafted to make one read run away with memory or time, each
// read through the module by path and by stream in a process of its own
// whose address space may grow by at most 1.3 GiB past what the loaded
// module holds. The outcome is false or an image of the right size, never
// a crash; how long it takes is not weighed.
class tst_HostileReads : public QObject
{
    Q_OBJECT

private slots:
    void readsGiveFalseOrTheRightSize_data();
    void readsGiveFalseOrTheRightSize();
};

namespace {

constexpr qulonglong ReadMargin = 1331ull << 20;    // 1.3 GiB
// The parent passes this as the first argument, and main looks for it there.
constexpr char ChildOption[] = "--read-in-child";

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer reserves a huge range of addresses for itself, so no useful limit can be set under
// it and readInChild leaves the limit out. The test for __has_feature is nested because a
// preprocessor that lacks it cannot parse the call.
constexpr bool AddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool AddressSanitizer = true;
#else
constexpr bool AddressSanitizer = false;
#endif
#else
constexpr bool AddressSanitizer = false;
#endif

// Appends the low size bytes of value, highest first: 338 in two bytes gives 01 52. The size may
// be at most 4, the width of the value.
void appendBig(QByteArray &bytes, quint32 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        bytes.append(char(value >> (8 * i)));
}

// The same with the lowest byte first, as the TIFF below is little-endian.
void appendLittle(QByteArray &bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char(value >> (8 * i)));
}

// A JPEG 2000 codestream's main header of 8-bit components over one tile,
// then an empty tile-part.
QByteArray manyComponents(quint32 side, int components, bool transform)
{
    QByteArray bytes("\xff\x4f\xff\x51", 4);
    // The length counts itself and the fixed fields, 38 bytes, and three more for each component:
    // 338 for 100 components.
    appendBig(bytes, quint32(38 + 3 * components), 2);
    appendBig(bytes, 0, 2);
    // Width, height and their offsets come first, then the same for the tile. Equal sides make the
    // whole image one tile, so a decoder cannot work in smaller pieces.
    for (quint32 field : {side, side, 0u, 0u, side, side, 0u, 0u})
        appendBig(bytes, field, 4);
    appendBig(bytes, quint32(components), 2);
    // A few bytes each in the file, but 4096 x 4096 samples each once decoded. At one byte a
    // sample, 100 components already need 1600 MiB, more than the margin of 1331 MiB.
    for (int c = 0; c < components; ++c)
        bytes.append("\x07\x01\x01", 3);
    // The byte count is given because the literal contains zeros, at which the string would
    // otherwise end.
    bytes.append("\xff\x52\x00\x0c\x00\x00\x00\x01", 8);
    bytes.append(char(transform ? 1 : 0)).append("\x05\x04\x04\x00\x01", 5);
    bytes.append("\xff\x5c\x00\x13\x40", 5).append(QByteArray(16, '\x48'));
    bytes.append("\xff\x90\x00\x0a\x00\x00\x00\x00\x00\x0e\x00\x01\xff\x93\xff\xd9", 16);
    return bytes;
}

// A deflated TIFF whose every strip or tile holds the same 16 bytes: what
// its bands cost to hold shows before any is decoded.
QByteArray bandedTiff(quint32 width, quint32 height, quint16 bits, quint16 samples, bool planar, quint32 tileSide,
                      quint32 rowsPerStrip)
{
    // Rounded up, so a partly filled tile at the edge counts as a whole one. Strips run the full
    // width, hence 1.
    const quint32 across = tileSide ? (width + tileSide - 1) / tileSide : 1;
    // With tileSide 0 the file is in strips and rowsPerStrip must not be 0, as the next line
    // divides by it.
    const quint32 rows = tileSide ? tileSide : rowsPerStrip;
    // Planes kept apart each need their own set of pieces. 16384 rows in strips of 4096 with three
    // planes make 4 * 3 = 12 strips.
    const quint32 pieces = across * ((height + rows - 1) / rows) * (planar ? samples : 1);
    const QByteArray data(16, '\x5a');
    // The data follows the 8-byte header directly, and every piece's offset points to it. The file
    // stays small whatever size it claims.
    const quint32 dataAt = 8;
    // One directory entry before it is laid out. The values are kept as numbers, since whether
    // they fit inside the entry depends on their total size.
    struct Entry
    {
        quint16 tag;
        quint16 type;       // 3 short, 4 long
        QVector<quint32> values;
    };
    const QVector<quint32> offsets(int(pieces), dataAt);
    const QVector<quint32> counts(int(pieces), quint32(data.size()));
    QVector<Entry> entries{
        {256, 4, {width}}, {257, 4, {height}}, {258, 3, QVector<quint32>(samples, bits)}, {259, 3, {8}},
        {262, 3, {2}}, {277, 3, {samples}}, {284, 3, {planar ? 2u : 1u}},
    };
    if (tileSide)
        entries << Entry{322, 4, {tileSide}} << Entry{323, 4, {tileSide}} << Entry{324, 4, offsets}
                << Entry{325, 4, counts};
    else
        entries << Entry{273, 4, offsets} << Entry{278, 4, {rowsPerStrip}} << Entry{279, 4, counts};
    // The colour type accounts for three samples, so a fourth has to be declared as an extra one,
    // here alpha.
    if (samples == 4)
        entries << Entry{338, 3, {2}};
    // TIFF wants the directory in ascending order of tags, and the entries added above come after
    // higher ones.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });

    const quint32 directoryAt = dataAt + quint32(data.size());
    // The directory takes 2 bytes for the count, 12 for each entry and 4 for the link to the next.
    // With ten entries and the directory at 24, the outside values start at 24 + 2 + 120 + 4 =
    // 150.
    const quint32 outsideAt = directoryAt + 2 + 12 * quint32(entries.size()) + 4;
    QByteArray directory;
    QByteArray outside;
    appendLittle(directory, quint32(entries.size()), 2);
    for (const Entry &entry : entries) {
        QByteArray values;
        for (quint32 value : entry.values)
            appendLittle(values, value, entry.type == 3 ? 2 : 4);
        appendLittle(directory, entry.tag, 2);
        appendLittle(directory, entry.type, 2);
        appendLittle(directory, quint32(entry.values.size()), 4);
        // Up to 4 bytes sit in the entry itself, padded at the end. Longer values go outside, and
        // the entry holds their offset: three 16-bit values take 6 bytes and so do not fit.
        if (values.size() <= 4) {
            directory += values.leftJustified(4, '\0');
        } else {
            appendLittle(directory, outsideAt + quint32(outside.size()), 4);
            outside += values;
        }
    }
    // A zero link ends the chain of directories.
    appendLittle(directory, 0, 4);
    QByteArray file("II*\0", 4);
    appendLittle(file, directoryAt, 4);
    // The offsets were worked out for this order: header, data, directory, outside values.
    return file + data + directory + outside;
}

QByteArray jpegOf(const QImage &image, bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    // Empty when the handler cannot write, so that a half-written file is not used.
    return writer.write(image) ? bytes : QByteArray();
}

// The frame header's size, for a baseline or progressive frame.
QByteArray withFrameSize(QByteArray bytes, int side)
{
    // A baseline frame's marker is looked for first, then a progressive one's. With neither there
    // is nothing to change, and the empty result fails the row at its start.
    int frame = bytes.indexOf("\xff\xc0");
    if (frame < 0)
        frame = bytes.indexOf("\xff\xc2");
    if (frame < 0)
        return QByteArray();
    // The marker, the length and the precision take 5 bytes, then come height and width, high byte
    // first. 16384 becomes 40 00, and a side above 65535 would not fit.
    for (int field : {frame + 5, frame + 7}) {
        bytes[field] = char(side >> 8);
        bytes[field + 1] = char(side);
    }
    return bytes;
}

QImage greyImage(int side)
{
    QImage image(side, side, QImage::Format_Grayscale8);
    // At a side of 16 the values run from 0 to 15 * 16 + 15 = 255, each used once. A larger side
    // would wrap.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.scanLine(y)[x] = uchar(x * 16 + y);
    return image;
}

// A progressive file's last scan repeated, over a frame that is larger
// than its data: every scan is a pass over nothing.
QByteArray emptyScans(int extra, int side)
{
    // A real progressive file of 16 x 16, from which valid scans can be copied.
    const QByteArray progressive = jpegOf(greyImage(16), true);
    const int lastScan = progressive.lastIndexOf("\xff\xda");
    // From the last scan's marker up to the end marker, whose two bytes are left out so that the
    // copies can follow one another.
    const QByteArray scan = progressive.mid(lastScan, progressive.size() - 2 - lastScan);
    // The end marker is taken off, the copies are added and the marker is put back. The file grows
    // by one short scan a copy, while each copy asks for a pass over the enlarged frame.
    return withFrameSize(progressive.left(progressive.size() - 2) + scan.repeated(extra) + "\xff\xd9", side);
}

// The header of a baseline file up to its first scan's header, then its
// end: no coded data at all.
QByteArray noScanData(int side)
{
    const QByteArray baseline = jpegOf(greyImage(16), false);
    const int scan = baseline.indexOf("\xff\xda");
    // The length counts its own two bytes but not the marker's, hence the extra 2. The casts keep
    // a byte above 127 from turning negative where char is signed.
    const int scanHeader = scan + 2 + (uchar(baseline[scan + 2]) << 8 | uchar(baseline[scan + 3]));
    return withFrameSize(baseline.left(scanHeader) + "\xff\xd9", side);
}

QByteArray inRtf(const QByteArray &jpeg)
{
    // RTF carries the picture as hex digits, so the same JPEG also reaches the module inside a
    // document.
    return "{\\rtf1\\ansi{\\pict\\jpegblip\\picw100\\pich100 " + jpeg.toHex() + "}}";
}

QByteArray svgDocument(int side, const QByteArray &content)
{
    // The blur is only defined here. The content has to ask for it by url(#b), so the id must stay
    // as it is.
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + QByteArray::number(side) + "\" height=\""
        + QByteArray::number(side) + "\"><filter id=\"b\"><feGaussianBlur stdDeviation=\"40\"/></filter>"
        + content + "</svg>";
}

// Swings between the left and right edges while going down from 0 to side - 1, so each edge
// crosses the full width. With 16384 for both arguments, y is simply i. At least two points are
// needed, as the step divides by points - 1.
QVector<QPoint> zigzag(int side, int points)
{
    QVector<QPoint> zigzag;
    for (int i = 0; i < points; ++i)
        zigzag << QPoint(i % 2 ? side - 1 : 0, int(qint64(i) * (side - 1) / (points - 1)));
    return zigzag;
}

QByteArray polygonsWmf(int side, int polygons)
{
    WmfDrawing drawing(side, side, 96);
    for (int i = 0; i < polygons; ++i)
        drawing.polygon(zigzag(side, 16384), qRgb(0, 0, 255));
    return drawing.bytes();
}

// The kernel reports the size in units of 1024 bytes, which the shift turns into bytes. 0 means
// that it could not be read.
qulonglong addressSpaceInUse()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toULongLong() << 10;
    }
    return 0;
}

// The child: the module loaded and one small image read, then its address
// space held to what it holds now and the margin, then the one read.
int readInChild(const QString &route, const QString &path, const QByteArray &format)
{
    // Read before the limit is set, for both routes. The exit codes 2, 3 and 4 tell the parent
    // which step of the preparation failed.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray bytes = file.readAll();
    file.close();
    // A first round trip loads what the module loads on first use. Done later, that would count
    // against the margin and could fail a read for the wrong reason.
    QImage warm(64, 64, QImage::Format_RGB32);
    warm.fill(Qt::red);
    QByteArray warmBytes;
    QImage read;
    if (!moduleio::writeBytes(warm, "tiff", warmBytes) || !moduleio::readBytes(warmBytes, "tiff", read))
        return 3;
    const qulonglong inUse = addressSpaceInUse();
    if (!AddressSanitizer) {
        // Only the soft limit: our helper programs set their own.
        const rlimit limit{rlim_t(inUse + ReadMargin), RLIM_INFINITY};
        // A size of 0 would set the limit at the margin alone, so the child gives up instead.
        if (inUse == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            return 4;
    }
    QImage image;
    const bool isRead = route == QLatin1String("path") ? moduleio::readPath(path, format, image)
                                                       : moduleio::readBytes(bytes, format, image);
    // Standard output carries this one line and nothing else, since the parent compares the whole
    // of it. An accepted read without an image prints words that match neither permitted answer,
    // so the parent fails it.
    if (isRead && !image.isNull())
        std::printf("read %dx%d\n", image.width(), image.height());
    else
        std::printf(isRead ? "read nothing\n" : "false\n");
    return 0;
}

} // namespace

void tst_HostileReads::readsGiveFalseOrTheRightSize_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("byPath");      // drawings by path come down to the plug-in's limit
    QTest::addColumn<QSize>("byStream");

    const QSize huge(16384, 16384);
    const QSize limited(1024, 1024);
    QTest::newRow("JPEG 2000, 100 components, transformed") << manyComponents(4096, 100, true) << QByteArray("jp2")
                                                            << QSize(4096, 4096) << QSize(4096, 4096);
    QTest::newRow("JPEG 2000, 100 components") << manyComponents(4096, 100, false) << QByteArray("jp2")
                                               << QSize(4096, 4096) << QSize(4096, 4096);
    // One tile holds 8192 * 8192 pixels of 8 bytes, which is 512 MiB, and the image has four of
    // them.
    QTest::newRow("TIFF, RGBA16 tiles of 512 MiB") << bandedTiff(8192, 32768, 16, 4, false, 8192, 0)
                                                   << QByteArray("tiff") << QSize(8192, 32768) << QSize(8192, 32768);
    // Each strip holds 16384 * 4096 bytes of one plane, 64 MiB, so a band of all three planes
    // takes 192 MiB.
    QTest::newRow("TIFF, planes of 64 MiB a band") << bandedTiff(16384, 16384, 8, 3, true, 0, 4096)
                                                   << QByteArray("tiff") << huge << huge;
    QTest::newRow("SVG, a blur over 16384 square")
        << svgDocument(16384, "<rect width=\"100%\" height=\"100%\" fill=\"red\" filter=\"url(#b)\"/>")
        << QByteArray("svg") << huge << huge;
    // Each nested group needs a layer of its own. At 4 bytes a pixel one layer over 4096 square is
    // 64 MiB, so twenty held at once would take 1280 MiB.
    QTest::newRow("SVG, twenty nested blurs over 4096 square")
        << svgDocument(4096, QByteArray("<g filter=\"url(#b)\">").repeated(20) + "<rect width=\"4096\" height=\"4096\"/>"
                                 + QByteArray("</g>").repeated(20))
        << QByteArray("svg") << QSize(4096, 4096) << QSize(4096, 4096);
    QTest::newRow("JPEG, 999 empty scans over 16384 square") << emptyScans(999, 16384) << QByteArray("jpeg")
                                                             << huge << huge;
    QTest::newRow("RTF, 999 empty scans over 16384 square") << inRtf(emptyScans(999, 16384)) << QByteArray("rtf")
                                                            << huge << huge;
    QTest::newRow("JPEG, no scan data over 16384 square") << noScanData(16384) << QByteArray("jpeg") << huge << huge;
    QTest::newRow("WMF, a rectangle over 16384 square")
        << WmfDrawing(16384, 16384, 96).rectangle(0, 0, 8192, 16384, qRgb(255, 0, 0)).bytes() << QByteArray("wmf")
        << limited << huge;
    QTest::newRow("WMF, 2 polygons of 16384 points") << polygonsWmf(16384, 2) << QByteArray("wmf") << limited << huge;
    QTest::newRow("WMF, 20 polygons of 16384 points") << polygonsWmf(16384, 20) << QByteArray("wmf") << limited << huge;
}

void tst_HostileReads::readsGiveFalseOrTheRightSize()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, format);
    QFETCH(QSize, byPath);
    QFETCH(QSize, byStream);
    // The builders return an empty array when they fail, and an empty file would be refused and
    // pass without testing anything.
    QVERIFY(!bytes.isEmpty());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hostile.") + QString::fromLatin1(format));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();

    // Each route gets its own process, so memory held after one read cannot affect the other, and
    // its own expected size, since drawings differ by route.
    for (const auto &[route, size] : {std::make_pair(QStringLiteral("path"), byPath),
                                      std::make_pair(QStringLiteral("stream"), byStream)}) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // One heap for all threads: reserves per thread would count against the limit.
        environment.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("2"));
        child.setProcessEnvironment(environment);
        // Messages from the child go to the test's own error output and leave its standard output
        // to the answer.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this same program again. With its name and these four arguments it has the five
        // that main checks for.
        child.start(QCoreApplication::applicationFilePath(),
                    {QLatin1String(ChildOption), route, path, QString::fromLatin1(format)});
        QVERIFY(child.waitForStarted());
        // Waits without a limit, as a slow read is not a failure here.
        QVERIFY2(child.waitForFinished(-1), qPrintable(route));
        // A child ended by a signal, as after a failed allocation that nothing caught, is not a
        // normal exit, and a failed preparation has a code other than 0.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(QStringLiteral("%1: status %2, code %3").arg(route).arg(child.exitStatus()).arg(child.exitCode())));
        const QByteArray outcome = child.readAllStandardOutput().trimmed();
        const QByteArray rightSize = "read " + QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
        QVERIFY2(outcome == "false" || outcome == rightSize, qPrintable(route + QLatin1String(": ") + outcome));
    }
}

// Written by hand and not by a Qt Test macro, because the child's arguments must be caught before
// Qt Test parses them and rejects the unknown option.
int main(int argc, char *argv[])
{
    if (argc == 5 && std::strcmp(argv[1], ChildOption) == 0) {
        QCoreApplication application(argc, argv);
        return readInChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), argv[4]);
    }
    QCoreApplication application(argc, argv);
    // The Qt Test main macros do this themselves, so a main written by hand has to.
    QTEST_SET_MAIN_SOURCE_PATH
    tst_HostileReads test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostilereads.moc"
