// SPDX-License-Identifier: LGPL-2.1-or-later
// vybench: reads and writes large and small images through our module, Qt's
// own handlers and the engine alone, interleaved, and reports medians; then
// times a small stream read alone and beside drawings read on other threads.

#include "contestants.h"
#include "peakmemory.h"
#include "report.h"
#include "testimages.h"

#include <QtCore/qcommandlineparser.h>
#include <QtCore/qdir.h>
#include <QtCore/qelapsedtimer.h>
#include <QtCore/qfile.h>
#include <QtCore/qmap.h>
#include <QtCore/qregularexpression.h>
#include <QtCore/qtextstream.h>
#include <QtCore/qbuffer.h>
#include <QtCore/qthread.h>
#include <QtGui/qguiapplication.h>
#include <QtGui/qimageiohandler.h>
#include <QtGui/qimagewriter.h>

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <numeric>
#include <tuple>
#include <utility>

namespace {

// makeFiles() compares its side with this width to recognise the large set, and the report's group
// titles spell out 6000x4000, so a change here has to be carried there.
constexpr int LargeWidth = 6000;
constexpr int LargeHeight = 4000;
// Side of the square GIF in the large set. The row conversion figures in main() are scaled by its
// area, and the label of its read case spells out the size.
constexpr int GifSide = 2000;
constexpr int SmallSide = 256;
constexpr int DrawingWidth = 2048;
constexpr int DrawingHeight = 1536;
constexpr int BesideSide = 64;
constexpr int BesideReads = 400;
constexpr unsigned long BesidePauseUs = 500;
// Compared with the stamp in the work folder. Change it whenever makeFiles() or the images it
// draws on change, or the files of an earlier run are used again.
const QByteArray GeneratorVersion = "4";

// Chooses the decoder in readWithPeer() and the kind of child that measures peak memory in main().
// OpenJpeg has no such child, so its cases show no peak of their own for the peer.
enum class PeerKind { Plugin, Reader, OpenJpeg };

struct Peer
{
    PeerKind kind;
    QString name;       // plug-in file name, reader format, or thread count
    QByteArray format;
    QString label;
};

struct ReadCase
{
    QString label;
    QString file;
    QByteArray format;
    QVector<Peer> peers;    // the first is the reference of the target
    // Set against our time divided by the first peer's: 0.40 stands for a read taking 40 percent
    // of the peer's time. Later peers are reported with -1 in its place.
    double target;
    // Set against the peak bytes of a read divided by the bytes of the decoded image, not against
    // the peer's peak.
    double memoryTarget;
};

// One image saved by both sides. format goes to our plug-in, while qtFormat goes to the peer and,
// for the cases written to files, also names the output suffix.
struct WriteCase
{
    QString label;
    QByteArray format;
    QByteArray qtFormat;
    int quality;
    // Here -1 means the writer's default; see writeWithWriter(), which passes on only values from
    // 0 up.
    int compression;
    QString settings;
    QString peerPlugin;     // empty: QImageWriter with Qt's choice of handler
    double target;
};

// Collects the samples of each contestant under its key. Failures are stored as negative times and
// not dropped, so that they can spoil the median.
struct Timings
{
    QMap<QString, QVector<double>> samples;

    void add(const QString &key, double ms) { samples[key].append(ms); }
    // Gives -1 for a key without samples, as after filtering with --only, and also when a single
    // sample failed, so a contestant that fails now and then shows no figure. With 5 samples it
    // takes the third in order, with 4 the mean of the second and third.
    double median(const QString &key) const
    {
        QVector<double> values = samples.value(key);
        if (values.isEmpty() || std::any_of(values.begin(), values.end(), [](double v) { return v < 0; }))
            return -1;
        std::sort(values.begin(), values.end());
        const int n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
};

// Returns the average of the repeats, which lifts short reads well above the timer's resolution:
// 40 reads in 80 ms give 2 ms. The first failure ends the work and gives -1.
double timeMs(const std::function<bool()> &work, int repeat = 1)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < repeat; ++i) {
        if (!work())
            return -1;
    }
    return timer.nsecsElapsed() / 1e6 / repeat;
}

// Our plug-in is set once by main(); the peers are loaded on first use. For timed contestants that
// use falls in the unrecorded warm-up pass, so loading a library does not count in their samples.
struct Plugins
{
    QImageIOPlugin *ours = nullptr;
    QMap<QString, QImageIOPlugin *> peers;

    QImageIOPlugin *peer(const QString &name)
    {
        // Asks whether the name is known, not whether the pointer is set. A plug-in that failed to
        // load is kept as null, so it is not tried again and its message appears once.
        if (!peers.contains(name)) {
            QString error;
            peers.insert(name, loadPlugin(qtPluginFile(name), &error));
            if (!peers.value(name))
                std::fprintf(stderr, "vybench: %s: %s\n", qPrintable(name), qPrintable(error));
        }
        return peers.value(name);
    }
};

bool readWithPeer(Plugins &plugins, const Peer &peer, const QString &path, QImage *image)
{
    switch (peer.kind) {
    case PeerKind::Plugin: {
        QImageIOPlugin *plugin = plugins.peer(peer.name);
        return plugin && readWithPlugin(plugin, path, peer.format, image);
    }
    case PeerKind::Reader:
        return readWithReader(path, peer.format, image);
    case PeerKind::OpenJpeg:
        // For this kind the name holds the thread count as text. The image is not filled, so
        // callers may go only by the returned flag.
        return readWithOpenJpeg(path, peer.name.toInt());
    }
    return false;
}

// A file that cannot be opened gives the same empty array as an empty file. prepareFiles() relies
// on this: a missing stamp simply differs from the version.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds the table of reads for one set of files. The suffixes joined to prefix have to match the
// names makeFiles() writes, and the order of peers matters: the first one carries the target and
// is the one whose peak memory is measured.
QVector<ReadCase> readCases(const QString &prefix, bool large)
{
    const Peer qtiff{PeerKind::Plugin, QStringLiteral("libqtiff"), "tiff", QStringLiteral("qtiff")};
    // The target for large compressed TIFFs depends on the machine: 0.40 with four or more logical
    // cores, 1.00 with fewer.
    const double compressedTiff = QThread::idealThreadCount() >= 4 ? 0.40 : 1.00;
    const double small = 1.00;
    const double memory = 1.15;
    QVector<ReadCase> cases = {
        {QStringLiteral("TIFF uncompressed"), prefix + "none.tif", "TIFF", {qtiff}, large ? 0.40 : small, memory},
        {QStringLiteral("TIFF LZW"), prefix + "lzw.tif", "TIFF", {qtiff}, large ? compressedTiff : small, memory},
        {QStringLiteral("TIFF deflate"), prefix + "deflate.tif", "TIFF", {qtiff}, large ? compressedTiff : small, memory},
        {QStringLiteral("TIFF LZW tiles"), prefix + "lzw-tiles.tif", "TIFF", {qtiff}, large ? compressedTiff : small, memory},
        {QStringLiteral("TIFF Group 4, 1-bit"), prefix + "g4.tif", "TIFF", {qtiff}, large ? -1 : small, memory},
        {QStringLiteral("JPEG q90"), prefix + "q90.jpg", "JPEG",
         {{PeerKind::Plugin, QStringLiteral("libqjpeg"), "jpeg", QStringLiteral("qjpeg")}}, large ? 0.80 : small, memory},
        {QStringLiteral("PNG"), prefix + "png.png", "PNG",
         {{PeerKind::Reader, QStringLiteral("png"), "png", QStringLiteral("Qt png")}}, large ? 0.95 : small, memory},
        {large ? QStringLiteral("GIF 2000x2000") : QStringLiteral("GIF"), prefix + "gif.gif", "GIF",
         {{PeerKind::Plugin, QStringLiteral("libqgif"), "gif", QStringLiteral("qgif")}}, large ? 0.90 : small, memory},
        {QStringLiteral("BMP 24-bit"), prefix + "bmp.bmp", "BMP",
         {{PeerKind::Reader, QStringLiteral("bmp"), "bmp", QStringLiteral("Qt bmp")}}, large ? 0.40 : small, memory},
        {QStringLiteral("TGA 24-bit"), prefix + "tga.tga", "TGA",
         {{PeerKind::Plugin, QStringLiteral("kimg_tga"), "tga", QStringLiteral("kimg_tga")},
          {PeerKind::Plugin, QStringLiteral("libqtga"), "tga", QStringLiteral("qtga")}}, large ? 0.40 : small, memory},
        {QStringLiteral("PCX 24-bit RLE"), prefix + "pcx.pcx", "PCX",
         {{PeerKind::Plugin, QStringLiteral("kimg_pcx"), "pcx", QStringLiteral("kimg_pcx")}}, large ? 0.15 : small, memory},
        {QStringLiteral("WebP q75"), prefix + "webp.webp", "WEBP",
         {{PeerKind::Plugin, QStringLiteral("libqwebp"), "webp", QStringLiteral("qwebp")}}, 1.00, memory},
        {QStringLiteral("JPEG XL d1"), prefix + "jxl.jxl", "JXL",
         {{PeerKind::Plugin, QStringLiteral("kimg_jxl"), "jxl", QStringLiteral("kimg_jxl")}}, 1.00, memory},
        {QStringLiteral("AVIF default quality"), prefix + "avif.avif", "AVIF",
         {{PeerKind::Plugin, QStringLiteral("kimg_avif"), "avif", QStringLiteral("kimg_avif")}}, 1.00, memory},
        {QStringLiteral("JP2 rate 20"), prefix + "jp2.jp2", "JP2",
         {{PeerKind::OpenJpeg, QString::number(QThread::idealThreadCount()), "",
           QStringLiteral("OpenJPEG %1 threads").arg(QThread::idealThreadCount())},
          {PeerKind::OpenJpeg, QStringLiteral("1"), "", QStringLiteral("OpenJPEG 1 thread")}}, large ? 1.00 : -1, 2.20},
    };
    // JP2 has to stay the last entry. makeFiles() writes no JP2 file for the small set, and this
    // drops the case by its position alone.
    if (!large)
        cases.removeLast();
    return cases;
}

// These are written to files, and main() always sets them against QImageWriter, without looking at
// peerPlugin.
const QVector<WriteCase> writeCases = {
    {QStringLiteral("JPEG q90"), "JPEG", "jpeg", 90, -1, QStringLiteral("quality 90"), QString(), 1.00},
    {QStringLiteral("TIFF LZW"), "TIFF", "tiff", -1, 1, QStringLiteral("LZW"), QString(), 1.00},
    {QStringLiteral("PNG"), "PNG", "png", -1, -1, QStringLiteral("defaults"), QString(), 1.00},
    {QStringLiteral("BMP 24-bit"), "BMP", "bmp", -1, -1, QStringLiteral("defaults"), QString(), 1.00},
};

// Saving into a QBuffer, against what a program would use for the name.
const QVector<WriteCase> streamWriteCases = {
    {QStringLiteral("JPEG q90"), "JPEG", "jpeg", 90, -1, QStringLiteral("quality 90"), QString(), 0.90},
    {QStringLiteral("TIFF LZW"), "TIFF", "tiff", -1, 1, QStringLiteral("LZW"), QString(), 0.35},
    {QStringLiteral("PNG"), "PNG", "png", -1, -1, QStringLiteral("defaults"), QString(), 0.95},
    {QStringLiteral("BMP 24-bit"), "BMP", "bmp", -1, -1, QStringLiteral("defaults"), QString(), 0.60},
    {QStringLiteral("TGA"), "TGA", "tga", -1, -1, QStringLiteral("kimg_tga"), QStringLiteral("kimg_tga"), 1.00},
    {QStringLiteral("PCX"), "PCX", "pcx", -1, -1, QStringLiteral("kimg_pcx"), QStringLiteral("kimg_pcx"), 1.00},
};

// Writes one set of test files, stopping at the first failure. Qt's writers and the TIFF and JP2
// helpers make some of them; GIF, TGA, PCX, WebP, JPEG XL, AVIF and the drawing come from our own
// plug-in, so it has to be able to write these before any read can be measured.
bool makeFiles(Plugins &plugins, const QString &prefix, int side, int height)
{
    const QImage photo = photoImage(side, height);
    // GIFs are square in both sets: 2000x2000 beside the 6000x4000 images and 256x256 in the small
    // set.
    const int gifSide = side == LargeWidth ? GifSide : side;
    const QImage gifPhoto = photoImage(gifSide, gifSide);
    bool ok = writeTiff(photo, prefix + "none.tif", COMPRESSION_NONE)
        && writeTiff(photo, prefix + "lzw.tif", COMPRESSION_LZW)
        && writeTiff(photo, prefix + "deflate.tif", COMPRESSION_ADOBE_DEFLATE)
        && writeTiff(photo, prefix + "lzw-tiles.tif", COMPRESSION_LZW, TiffLayout::Tiles)
        && writeTiff(documentImage(side, height), prefix + "g4.tif", COMPRESSION_CCITTFAX4)
        && writeWithWriter(photo, prefix + "q90.jpg", "jpeg", 90, -1)
        && writeWithWriter(photo, prefix + "png.png", "png", -1, -1)
        && writeWithWriter(photo, prefix + "bmp.bmp", "bmp", -1, -1)
        && writeWithPlugin(plugins.ours, gifPhoto, prefix + "gif.gif", "GIF")
        && writeWithPlugin(plugins.ours, photo, prefix + "tga.tga", "TGA")
        && writeWithPlugin(plugins.ours, photo, prefix + "pcx.pcx", "PCX")
        && writeWithPlugin(plugins.ours, photo, prefix + "webp.webp", "WEBP")
        && writeWithPlugin(plugins.ours, photo, prefix + "jxl.jxl", "JXL")
        && writeWithPlugin(plugins.ours, photo, prefix + "avif.avif", "AVIF");
    // Only the large set gets a JP2 file and the drawing that the threads of
    // streamReadsBesideDrawings() read.
    if (ok && side == LargeWidth) {
        ok = writeJp2(photo, prefix + "jp2.jp2")
            && writeWithPlugin(plugins.ours, photoImage(DrawingWidth, DrawingHeight), prefix + "drawing.wmf", "WMF");
    }
    return ok;
}

// Makes both sets unless the stamp already holds the current version. Only the stamp is looked at,
// not the images, so whoever deletes images by hand has to delete the stamp too.
bool prepareFiles(Plugins &plugins, const QString &work)
{
    const QString stampPath = work + QStringLiteral("/stamp");
    if (fileBytes(stampPath) == GeneratorVersion)
        return true;
    std::fprintf(stderr, "vybench: making test images in %s\n", qPrintable(work));
    if (!makeFiles(plugins, work + QStringLiteral("/large-"), LargeWidth, LargeHeight)
        || !makeFiles(plugins, work + QStringLiteral("/small-"), SmallSide, SmallSide)) {
        return false;
    }
    // Written last, after both sets are complete. A run that stops halfway leaves no matching
    // stamp, and the next one starts again.
    QFile stamp(stampPath);
    return stamp.open(QIODevice::WriteOnly) && stamp.write(GeneratorVersion) == GeneratorVersion.size();
}

// A contestant's run gives its time in milliseconds, below 0 on failure.
struct Contestant
{
    QString key;
    std::function<double()> run;
};

// Turns one case into contestants with keys of the form file|who|xN, for example
// "small-gif.gif|ours|x40" after the folder. main() builds the same keys to fetch the medians, so
// the two places have to change together.
QVector<Contestant> readContestants(Plugins &plugins, const ReadCase &c, const QByteArray &bytes,
                                    int repeat, bool withEngine)
{
    QVector<std::pair<QString, std::function<bool()>>> list;
    const QString base = c.file;
    list.append({base + "|ours", [&plugins, c] { QImage i; return readWithPlugin(plugins.ours, c.file, c.format, &i); }});
    // The encoded bytes are held by reference and not copied, as is plugins. Both have to outlive
    // the contestants, and the map in main() that owns the bytes must not change while they exist.
    list.append({base + "|stream", [&plugins, c, &bytes] { QImage i; return readStreamWithPlugin(plugins.ours, bytes, c.format, &i); }});
    if (withEngine)
        list.append({base + "|engine", [c] { return readWithEngine(c.file); }});
    for (int p = 0; p < c.peers.size(); ++p) {
        const Peer peer = c.peers[p];
        list.append({base + "|peer" + QString::number(p), [&plugins, peer, c] { QImage i; return readWithPeer(plugins, peer, c.file, &i); }});
    }
    QVector<Contestant> timed;
    // The new capture once = once is needed because C++17 does not let a lambda capture a
    // structured binding directly.
    for (const auto &[key, once] : list)
        timed.append({key + QStringLiteral("|x%1").arg(repeat), [once = once, repeat] { return timeMs(once, repeat); }});
    return timed;
}

// Runs every contestant once per pass, so that a slow spell of the machine is spread over all of
// them and does not fall on one. Pass 0 is the warm-up and its times are thrown away; with runs at
// 5 there are six passes and five samples for each key.
void runInterleaved(const QVector<Contestant> &all, Timings &timings, int runs)
{
    for (int run = 0; run <= runs; ++run) {
        std::fprintf(stderr, "vybench: %s %d of %d\n", run ? "run" : "warm-up", run, runs);
        for (int i = 0; i < all.size(); ++i) {
            // Each pass starts 7 places further on and wraps around, so a contestant does not keep
            // the same place in the pass. With 100 contestants, pass 2 starts at index 14 and
            // still visits each one once.
            const Contestant &contestant = all[(i + run * 7) % all.size()];
            const double ms = contestant.run();
            if (run > 0)
                timings.add(contestant.key, ms);
        }
    }
}

// Passes a failure on as -1 and also guards the division against a reference of 0. With 30 ms
// against 75 ms it gives 0.4.
double ratio(double ours, double reference)
{
    return ours < 0 || reference <= 0 ? -1 : ours / reference;
}

// The machine's 1-minute load: other work running beside the benchmark.
QString loadAverage()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? QString::fromLatin1(load.readAll().split(' ').value(0))
                                          : QStringLiteral("unknown");
}

QString cpuModel()
{
    QFile info(QStringLiteral("/proc/cpuinfo"));
    if (!info.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    // The loop ends on an empty read, not on a blank line: the blank lines between processors
    // still hold their newline. The first match is enough.
    for (QByteArray line = info.readLine(); !line.isEmpty(); line = info.readLine()) {
        if (line.startsWith("model name"))
            return QString::fromLatin1(line.mid(line.indexOf(':') + 1).trimmed());
    }
    return QStringLiteral("unknown");
}

// The child's side of measureInChild(): takes the kind, the path, the format and, for "plugin",
// the plug-in's name. It exits with 2 when arguments are missing and with 3 when no plug-in could
// be loaded, which is also where an unknown kind ends up.
int runPeakChild(const QStringList &arguments)
{
    if (arguments.size() < 3)
        return 2;
    const QString kind = arguments[0];
    const QString path = arguments[1];
    const QByteArray format = arguments[2].toLatin1();
    QImageIOPlugin *plugin = nullptr;
    if (kind == QLatin1String("ours") || kind == QLatin1String("stream"))
        plugin = loadPlugin(ourModuleFile(), nullptr);
    else if (kind == QLatin1String("plugin") && arguments.size() > 3)
        plugin = loadPlugin(qtPluginFile(arguments[3]), nullptr);
    if (kind != QLatin1String("reader") && !plugin)
        return 3;
    // The stream kind gets its encoded bytes here, before the measured callback runs; the other
    // kinds open the file inside it.
    const QByteArray bytes = kind == QLatin1String("stream") ? fileBytes(path) : QByteArray();
    return reportPeakOf([&]() -> int64_t {
        QImage image;
        bool ok = false;
        if (kind == QLatin1String("stream"))
            ok = readStreamWithPlugin(plugin, bytes, format, &image);
        else if (kind == QLatin1String("reader"))
            ok = readWithReader(path, format, &image);
        else
            ok = readWithPlugin(plugin, path, format, &image);
        // The size of the decoded image goes back with the peak, and main() divides by it. A
        // failed read gives -1.
        return ok ? int64_t(image.sizeInBytes()) : -1;
    });
}

// The fields start at -1, so an empty set of samples shows up as not measured once it passes
// through ratio().
struct Spread
{
    double median = -1;
    double mean = -1;
    double worst = -1;
};

// Takes its samples by value because it sorts them. After the sort the worst time is simply the
// last.
Spread spreadOf(QVector<double> samples)
{
    Spread spread;
    if (samples.isEmpty())
        return spread;
    std::sort(samples.begin(), samples.end());
    const int n = samples.size();
    spread.median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    spread.mean = std::accumulate(samples.begin(), samples.end(), 0.0) / n;
    spread.worst = samples.last();
    return spread;
}

// Each read timed on its own, with a pause between reads so that beside
// drawings they fall at every point of a drawing's decode. Reads go on past
// count until enough is true; empty on a failed read.
QVector<double> pacedStreamReads(QImageIOPlugin *plugin, const QByteArray &bytes, int count,
                                 const std::function<bool()> &enough)
{
    QVector<double> times;
    // count is a minimum. enough is not asked until that many reads are in, so a condition that is
    // true from the start gives exactly count reads.
    while (times.size() < count || !enough()) {
        QImage image;
        const double ms = timeMs([&] { return readStreamWithPlugin(plugin, bytes, "PNG", &image); });
        if (ms < 0)
            return {};
        times.append(ms);
        // The pause lies outside timeMs() and does not count in the sample.
        QThread::usleep(BesidePauseUs);
    }
    return times;
}

// The same reads while each of threads reads the drawing by path, one read
// after another, until they are done; at least two drawings a thread.
QVector<double> streamReadsBesideDrawings(QImageIOPlugin *plugin, const QByteArray &bytes,
                                          const QString &drawing, int threads)
{
    // These three are shared with the reader threads: stop is set here and read there, while
    // failed and drawn go the other way.
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<int> drawn{0};
    QVector<QThread *> readers;
    for (int t = 0; t < threads; ++t) {
        // The lambda holds the locals of this function by reference, so no thread may still be
        // running when the function returns; the loop with wait() below sees to that.
        readers.append(QThread::create([&] {
            while (!stop) {
                QImage image;
                if (!readWithPlugin(plugin, drawing, "WMF", &image)) {
                    // The flag also makes the condition of the paced reads true. Without it they
                    // could wait forever for drawings that a stopped thread will never finish.
                    failed = true;
                    return;
                }
                ++drawn;
            }
        }));
        readers.last()->start();
    }
    // drawn is one total for all threads: with 4 of them, the reads go on until 8 drawings have
    // been finished between them, even after the 400 reads are done.
    const QVector<double> times = pacedStreamReads(plugin, bytes, BesideReads,
                                                   [&] { return failed || drawn >= 2 * threads; });
    // Reached after failed stream reads as well, since those come back as an empty list. Each
    // thread finishes the drawing it is on before it sees the flag, and the caller owns what
    // QThread::create() returns, hence the delete.
    stop = true;
    for (QThread *reader : readers) {
        reader->wait();
        delete reader;
    }
    // One failed drawing discards all the times, because from then on the load beside the reads
    // was lighter than the row claims.
    return failed ? QVector<double>() : times;
}

// Compares the same small reads without and with load. The PNG is encoded once into memory, so no
// sample includes writing it. If that fails, no rows are added and the rest of the report goes on.
QVector<ResultRow> besideDrawingsRows(QImageIOPlugin *plugin, const QString &drawing)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !QImageWriter(&buffer, "png").write(photoImage(BesideSide, BesideSide)))
        return {};
    // Leaves one logical core for the timed reads where there is one to spare, within 1 to 4
    // threads: 2 cores give 1 thread, 8 give 4, and a single core still gives 1.
    const int threads = std::clamp(QThread::idealThreadCount() - 1, 1, 4);
    std::fprintf(stderr, "vybench: a small stream read alone and beside %d threads reading drawings\n", threads);
    // An unrecorded warm-up of 40 reads, so that the first costs of the PNG path do not weigh on
    // the figures taken alone, which are measured first.
    pacedStreamReads(plugin, png, BesideReads / 10, [] { return true; });
    const Spread alone = spreadOf(pacedStreamReads(plugin, png, BesideReads, [] { return true; }));
    const Spread beside = spreadOf(streamReadsBesideDrawings(plugin, png, drawing, threads));
    const QString group = QStringLiteral("read PNG %1x%1 from a QBuffer beside drawings (ms per read)").arg(BesideSide);
    const QString reference = QStringLiteral("alone; beside %1 threads reading WMF %2x%3 by path")
                                  .arg(threads).arg(DrawingWidth).arg(DrawingHeight);
    QVector<ResultRow> rows;
    for (const auto &[label, aloneMs, besideMs] : {std::make_tuple(QStringLiteral("median"), alone.median, beside.median),
                                                  std::make_tuple(QStringLiteral("mean"), alone.mean, beside.mean),
                                                  std::make_tuple(QStringLiteral("worst"), alone.worst, beside.worst)}) {
        // The time beside drawings goes in the stream column and the time alone in the peer's, so
        // a ratio of 2 means that the drawings doubled the time of a read.
        rows.append({group, QStringLiteral("PNG ") + label, reference, -1, besideMs, -1, aloneMs, -1,
                     ratio(besideMs, aloneMs), -1});
    }
    return rows;
}

// Keeps a negative size as -1 instead of turning it into a tiny negative number.
double mebibytes(int64_t bytes)
{
    return bytes < 0 ? -1 : bytes / 1048576.0;
}

} // namespace

int main(int argc, char **argv)
{
    // Handled before any other set-up, because the benchmark starts itself again for each peak.
    // The child runs with a QCoreApplication alone and gets the arguments after the program name
    // and the switch.
    if (argc > 1 && qstrcmp(argv[1], "--peak") == 0) {
        QCoreApplication app(argc, argv);
        return runPeakChild(app.arguments().mid(2));
    }
    // Has to come before the QGuiApplication, which reads the variable when it is constructed. A
    // platform the user has chosen is left as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Our image module against Qt's own handlers"));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Measured runs after the warm-up."),
                                        QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption smallOption(QStringLiteral("small-reads"), QStringLiteral("Reads of a small file per sample."),
                                         QStringLiteral("n"), QStringLiteral("40"));
    const QCommandLineOption workOption(QStringLiteral("work"), QStringLiteral("Folder for the test images."),
                                        QStringLiteral("dir"), QDir::tempPath() + QStringLiteral("/vybench"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Folder for the CSV and the chart."),
                                       QStringLiteral("dir"), QStringLiteral("bench/results"));
    const QCommandLineOption onlyOption(QStringLiteral("only"),
                                        QStringLiteral("Only the timings and peaks whose key matches, for a quick look."),
                                        QStringLiteral("pattern"));
    parser.addOptions({runsOption, smallOption, workOption, outOption, onlyOption});
    parser.process(app);
    // Text that is not a number converts to 0 and is raised to 1, as is a negative value, so there
    // is at least one measured pass and one read per sample.
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int smallReads = std::max(1, parser.value(smallOption).toInt());
    const QString work = QDir(parser.value(workOption)).absolutePath();
    const QString out = QDir(parser.value(outOption)).absolutePath();
    // The pattern is matched against whole keys. Those of the reads contain the full path, so a
    // pattern that also occurs in the work folder's name selects all of them.
    const QRegularExpression only(parser.value(onlyOption));
    const bool everything = !parser.isSet(onlyOption);
    QDir().mkpath(work);
    QDir().mkpath(out);

    Plugins plugins;
    QString error;
    // Without our module there is nothing to compare, so this is fatal. A peer that does not load
    // only leaves its own figures at -1.
    plugins.ours = loadPlugin(ourModuleFile(), &error);
    if (!plugins.ours) {
        std::fprintf(stderr, "vybench: %s\n", qPrintable(error));
        return 1;
    }
    if (!prepareFiles(plugins, work)) {
        std::fprintf(stderr, "vybench: could not make the test images\n");
        return 1;
    }

    const QVector<ReadCase> large = readCases(work + QStringLiteral("/large-"), true);
    const QVector<ReadCase> small = readCases(work + QStringLiteral("/small-"), false);
    // Filled completely before any contestant is made, and left alone afterwards, because the
    // stream reads keep references to the arrays in it.
    QMap<QString, QByteArray> bytes;
    QMap<QString, int> depths;
    for (const QVector<ReadCase> *set : {&large, &small}) {
        for (const ReadCase &c : *set) {
            bytes.insert(c.file, fileBytes(c.file));
            int depth = 0;
            // The result is not checked: a failed decode leaves the depth at 0, and the row
            // conversion part below skips the case.
            readWithEngine(c.file, &depth);
            depths.insert(c.file, depth);
        }
    }

    // The write contestants refer to this image without copying it, so it has to live until
    // runInterleaved() returns.
    const QImage photo = photoImage(LargeWidth, LargeHeight);
    QVector<Contestant> all;
    for (const ReadCase &c : large)
        all += readContestants(plugins, c, bytes[c.file], 1, true);
    // Small files are read many times per sample and without the engine contestant; its missing
    // key then gives -1 in the engine column.
    for (const ReadCase &c : small)
        all += readContestants(plugins, c, bytes[c.file], smallReads, false);
    for (const WriteCase &w : writeCases) {
        // Both sides write to fixed names that each pass truncates and fills again, so the output
        // files do not pile up.
        const QString ours = work + QStringLiteral("/out-ours.") + QString::fromLatin1(w.qtFormat);
        const QString qt = work + QStringLiteral("/out-qt.") + QString::fromLatin1(w.qtFormat);
        all.append({QStringLiteral("write|") + w.label + QStringLiteral("|ours"),
                    [&plugins, &photo, w, ours] { return timeMs([&] { return writeWithPlugin(plugins.ours, photo, ours, w.format); }); }});
        all.append({QStringLiteral("write|") + w.label + QStringLiteral("|peer0"),
                    [&photo, w, qt] { return timeMs([&] { return writeWithWriter(photo, qt, w.qtFormat, w.quality, w.compression); }); }});
    }
    for (const WriteCase &w : streamWriteCases) {
        all.append({QStringLiteral("stream write|") + w.label + QStringLiteral("|ours"),
                    [&plugins, &photo, w] { return timeMs([&] { return writeStreamWithPlugin(plugins.ours, photo, w.format); }); }});
        all.append({QStringLiteral("stream write|") + w.label + QStringLiteral("|peer0"),
                    [&plugins, &photo, w] {
                        return timeMs([&] {
                            if (w.peerPlugin.isEmpty())
                                return writeStreamWithWriter(photo, w.qtFormat, w.quality, w.compression);
                            // Looked up inside the timed work, but apart from the first time, in
                            // the warm-up pass, this is a map lookup. A missing plug-in makes the
                            // contestant fail instead of crashing.
                            QImageIOPlugin *peer = plugins.peer(w.peerPlugin);
                            return peer && writeStreamWithPlugin(peer, photo, w.qtFormat);
                        });
                    }});
    }
    // The two depths take the two image formats of rowConversionMs(), RGB32 for 24 bits and ARGB32
    // for 32.
    for (int depth : {24, 32}) {
        all.append({QStringLiteral("convert|%1").arg(depth),
                    [depth] { return rowConversionMs(LargeWidth, LargeHeight, depth); }});
    }

    if (!everything) {
        // Contestants left out here have no samples. Their rows are still built further down, with
        // -1 for the figures.
        all.erase(std::remove_if(all.begin(), all.end(), [&](const Contestant &c) { return !c.key.contains(only); }),
                  all.end());
    }
    const QString loadBefore = loadAverage();
    Timings timings;
    runInterleaved(all, timings, runs);

    QVector<ResultRow> rows;
    const auto readRows = [&](const QVector<ReadCase> &cases, const QString &group, int repeat) {
        for (const ReadCase &c : cases) {
            // The %1 stays open for the contestant's name, and the ending has to repeat the number
            // of reads that was given to readContestants().
            const QString key = c.file + QStringLiteral("|%1|x") + QString::number(repeat);
            const double ours = timings.median(key.arg(QStringLiteral("ours")));
            const double stream = timings.median(key.arg(QStringLiteral("stream")));
            const double engine = timings.median(key.arg(QStringLiteral("engine")));
            for (int p = 0; p < c.peers.size(); ++p) {
                const double peer = timings.median(key.arg(QStringLiteral("peer%1").arg(p)));
                // Only the first peer is held to the target; the others are there for comparison.
                rows.append({group, c.label, c.peers[p].label, ours, stream, engine, peer,
                             ratio(ours, peer), ratio(stream, peer), p == 0 ? c.target : -1});
            }
        }
    };
    readRows(large, QStringLiteral("read 6000x4000 (ms)"), 1);
    readRows(small, QStringLiteral("read 256x256 (ms per read)"), smallReads);
    for (const WriteCase &w : writeCases) {
        const double ours = timings.median(QStringLiteral("write|") + w.label + QStringLiteral("|ours"));
        const double qt = timings.median(QStringLiteral("write|") + w.label + QStringLiteral("|peer0"));
        // The -1 values stand for the stream and engine columns, which a write does not have.
        rows.append({QStringLiteral("write 6000x4000 (ms)"), w.label,
                     QStringLiteral("QImageWriter, ") + w.settings, ours, -1, -1, qt, ratio(ours, qt), -1, w.target});
    }
    for (const WriteCase &w : streamWriteCases) {
        const double ours = timings.median(QStringLiteral("stream write|") + w.label + QStringLiteral("|ours"));
        const double peer = timings.median(QStringLiteral("stream write|") + w.label + QStringLiteral("|peer0"));
        const QString reference = w.peerPlugin.isEmpty() ? QStringLiteral("QImageWriter, ") + w.settings : w.settings;
        rows.append({QStringLiteral("write 6000x4000 to a QBuffer (ms)"), w.label, reference, ours, -1, -1, peer,
                     ratio(ours, peer), -1, w.target});
    }
    // Estimates which part of our read by path is spent on filling the QImage, from the separate
    // conversion timings at the large size.
    for (const ReadCase &c : large) {
        const int depth = depths.value(c.file);
        const double ours = timings.median(c.file + QStringLiteral("|ours|x1"));
        // Skips the 1-bit case and files whose depth could not be found. Images of 8 bits stay in
        // and are set against the 32-bit conversion time.
        if (depth != 24 && depth != 32 && depth != 8)
            continue;
        // The conversion is timed for 6000x4000 pixels, but the GIF has 2000x2000, a sixth of
        // them, so 12 ms become 2 ms. A failed timing of -1 stays negative after the scaling, and
        // ratio() still sees the failure.
        const double pixelsShare = c.label.startsWith(QLatin1String("GIF")) ? double(GifSide) * GifSide / (double(LargeWidth) * LargeHeight) : 1.0;
        const double conversion = timings.median(QStringLiteral("convert|%1").arg(depth == 24 ? 24 : 32)) * pixelsShare;
        // The columns are used differently here: the conversion stands in our place and our whole
        // read is the reference, so the target of 0.10 is a share of the read.
        rows.append({QStringLiteral("row conversion (ms, share of a read)"), c.label,
                     QStringLiteral("our read by path"), conversion, -1, -1, ours, ratio(conversion, ours), -1, 0.10});
    }

    // Left out of a run with --only, as its rows have no key the pattern could be matched against.
    if (everything)
        rows += besideDrawingsRows(plugins.ours, work + QStringLiteral("/large-drawing.wmf"));

    std::fprintf(stderr, "vybench: peak memory, one child a read\n");
    for (const ReadCase &c : large) {
        // Peaks are not contestants, so the pattern is applied here to a key made up for the
        // purpose, the file followed by "|peak".
        if (!everything && !(c.file + QStringLiteral("|peak")).contains(only))
            continue;
        const Peer &peer = c.peers.first();
        const QString format = QString::fromLatin1(c.format);
        // Each read gets a process of its own because a peak never goes down again: in a shared
        // process, one large read would hide the smaller ones after it.
        const PeakMemory ours = measureInChild({QStringLiteral("--peak"), QStringLiteral("ours"), c.file, format});
        const PeakMemory stream = measureInChild({QStringLiteral("--peak"), QStringLiteral("stream"), c.file, format});
        // Stays at its default values for an OpenJPEG peer, for which runPeakChild() has no kind.
        PeakMemory theirs;
        if (peer.kind == PeerKind::Plugin)
            theirs = measureInChild({QStringLiteral("--peak"), QStringLiteral("plugin"), c.file, QString::fromLatin1(peer.format), peer.name});
        else if (peer.kind == PeerKind::Reader)
            theirs = measureInChild({QStringLiteral("--peak"), QStringLiteral("reader"), c.file, QString::fromLatin1(peer.format)});
        // Both ratios divide by the image size our own read by path reported, so our read and the
        // stream read share one base.
        const double image = double(ours.imageBytes);
        rows.append({QStringLiteral("peak memory of one read (MiB, ratio to image bytes)"), c.label,
                     QStringLiteral("image %1 MiB; %2").arg(mebibytes(ours.imageBytes), 0, 'f', 1).arg(peer.label),
                     mebibytes(ours.peakBytes), mebibytes(stream.peakBytes), -1, mebibytes(theirs.peakBytes),
                     ratio(double(ours.peakBytes), image), ratio(double(stream.peakBytes), image),
                     c.memoryTarget});
    }

    // The second load figure is taken while this text is put together, after the timings and the
    // peaks. Compared with the first, it tells whether other work disturbed the run.
    const QString machine = QStringLiteral("%1, %2 logical cores, Qt %3, %4 runs after a warm-up, medians; "
                                           "load average %5 before the run, %6 after")
                                .arg(cpuModel()).arg(QThread::idealThreadCount()).arg(QString::fromLatin1(qVersion())).arg(runs)
                                .arg(loadBefore, loadAverage());
    const QString table = formatTable(rows);
    // Results go to standard output and progress to standard error, so the table can be redirected
    // without the progress lines.
    QTextStream(stdout) << machine << "\n\n" << table;
    QFile machineFile(out + QStringLiteral("/machine.txt"));
    // The two text files are extras: if one cannot be opened it is skipped and the exit code does
    // not change.
    if (machineFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        machineFile.write(machine.toUtf8() + '\n');
    QFile tableFile(out + QStringLiteral("/results.txt"));
    if (tableFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        tableFile.write(machine.toUtf8() + "\n\n" + table.toUtf8());
    // The chart is drawn only once the CSV has been written. The exit code tells whether both were
    // saved; a missed target does not change it.
    const bool saved = writeCsv(rows, out + QStringLiteral("/results.csv"))
        && drawChart(rows, QStringLiteral("VyQtImagePlugin against Qt's handlers: ") + machine,
                     out + QStringLiteral("/results.png"));
    return saved ? 0 : 1;
}
