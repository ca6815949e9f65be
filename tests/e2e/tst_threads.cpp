// SPDX-License-Identifier: LGPL-2.1-or-later
#include "moduleio.h"
#include "../engine/metafiles.h"

#include <QtCore/qmutex.h>
#include <QtCore/qtemporarydir.h>
#include <QtCore/qthreadpool.h>
#include <QtTest/qtest.h>

#include <atomic>
#include <vector>

// Many reads and writes at once through the module and the real engine,
// raster and vector formats mixed, give what they give one at a time.
class tst_Threads : public QObject
{
    Q_OBJECT

private slots:
    void concurrentReadsAndWritesMatchSequentialOnes();
    void drawingsReadByPathKeepTheirSizeBesideOtherReads_data();
    void drawingsReadByPathKeepTheirSizeBesideOtherReads();
};

namespace {

// Large enough that reading it by path sets the engine's vector resolution.
const char drawing[] =
    "<svg xmlns='http://www.w3.org/2000/svg' width='1800' height='1200' viewBox='0 0 90 60'>"
    "<rect width='90' height='60' fill='#fff'/>"
    "<circle cx='30' cy='30' r='22' fill='#c03' fill-opacity='0.6'/>"
    "<path d='M50 10 L85 50 L50 50 Z' fill='#06c'/></svg>";

QImage testImage()
{
    QImage image(53, 37, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 4, y * 6, (x ^ y) * 3, 255 - x * 2));
    }
    return image;
}

struct Sample
{
    QByteArray format;
    QByteArray bytes;
    QString path;
    QImage byStream;
    QImage byPath;
    QByteArray written;
};

struct Outcome
{
    bool isRead = false;
    QImage image;
    QByteArray written;
};

Outcome readAndWrite(const Sample &sample, bool byPath)
{
    Outcome outcome;
    outcome.isRead = byPath ? moduleio::readPath(sample.path, sample.format, outcome.image)
                            : moduleio::readBytes(sample.bytes, sample.format, outcome.image);
    if (outcome.isRead)
        moduleio::writeBytes(outcome.image, sample.format, outcome.written);
    return outcome;
}

QByteArray drawingOf(const QByteArray &format, const QSize &size)
{
    if (format == "WMF")
        return halfRedWmf(size.width(), size.height(), 96);
    if (format == "EMF")
        return halfRedEmf(size.width(), size.height());
    return "<svg xmlns='http://www.w3.org/2000/svg' width='" + QByteArray::number(size.width())
        + "' height='" + QByteArray::number(size.height()) + "'><rect width='100%' height='100%' fill='#00f'/>"
        "<rect width='50%' height='100%' fill='#f00'/></svg>";
}

struct Read
{
    Read(const QString &name, const QByteArray &format, const QByteArray &bytes, bool byPath = true)
        : name(name), format(format), bytes(bytes), byPath(byPath)
    {
    }

    QString name;
    QByteArray format;
    QByteArray bytes;
    bool byPath;
    QString path;
    QImage alone;
};

bool readOnce(const Read &read, QImage &image)
{
    return read.byPath ? moduleio::readPath(read.path, read.format, image)
                       : moduleio::readBytes(read.bytes, read.format, image);
}

} // namespace

void tst_Threads::concurrentReadsAndWritesMatchSequentialOnes()
{
    QVERIFY(moduleio::plugin());
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    std::vector<Sample> samples;
    const QImage source = testImage();
    for (const char *format : {"TIFF", "PCX", "GIF", "TGA", "BMP", "JPEG", "PNG", "JP2", "WMF",
                               "SVG", "RTF"}) {
        Sample sample;
        sample.format = format;
        QVERIFY2(moduleio::writeBytes(source, format, sample.bytes), format);
        samples.push_back(sample);
    }
    samples.push_back({"SVG", QByteArray(drawing), {}, {}, {}, {}});

    for (size_t i = 0; i < samples.size(); ++i) {
        Sample &sample = samples[i];
        sample.path = folder.filePath(QString::number(i) + QLatin1Char('.')
                                      + QString::fromLatin1(sample.format.toLower()));
        QFile file(sample.path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(sample.bytes);
        file.close();
        const Outcome stream = readAndWrite(sample, false);
        const Outcome path = readAndWrite(sample, true);
        sample.byStream = stream.image;
        sample.byPath = path.image;
        sample.written = stream.written;
    }
    for (const Sample &sample : samples)
        QVERIFY2(!sample.byStream.isNull() && !sample.byPath.isNull(), sample.format);

    constexpr int Rounds = 8;
    std::atomic<int> mismatches{0};
    QMutex lock;
    QStringList failures;
    QThreadPool pool;
    pool.setMaxThreadCount(8);
    for (int round = 0; round < Rounds; ++round) {
        for (size_t i = 0; i < samples.size(); ++i) {
            const Sample &sample = samples[i];
            const bool byPath = (round + i) % 2 == 1;
            pool.start([&sample, byPath, round, &mismatches, &lock, &failures] {
                const Outcome outcome = readAndWrite(sample, byPath);
                const QImage &expected = byPath ? sample.byPath : sample.byStream;
                const bool same = outcome.isRead && outcome.image == expected
                    && (byPath || outcome.written == sample.written);
                if (!same) {
                    ++mismatches;
                    QMutexLocker locked(&lock);
                    failures += QStringLiteral("%1 round %2").arg(QString::fromLatin1(sample.format))
                                    .arg(round);
                }
            });
        }
    }
    pool.waitForDone();
    QVERIFY2(mismatches == 0, qPrintable(failures.join(QLatin1String(", "))));
}

void tst_Threads::drawingsReadByPathKeepTheirSizeBesideOtherReads_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("drawing");
    QTest::addColumn<QSize>("size");

    QTest::newRow("SVG past the limit") << QByteArray("SVG") << QSize(1800, 1200) << QSize(1800, 1200);
    QTest::newRow("small SVG") << QByteArray("SVG") << QSize(300, 200) << QSize(300, 200);
    QTest::newRow("wide WMF") << QByteArray("WMF") << QSize(2048, 1024) << QSize(1024, 512);
    QTest::newRow("tall WMF") << QByteArray("WMF") << QSize(1000, 2000) << QSize(510, 1020);
    QTest::newRow("small WMF") << QByteArray("WMF") << QSize(300, 200) << QSize(300, 200);
    QTest::newRow("wide EMF") << QByteArray("EMF") << QSize(2016, 1008) << QSize(1008, 504);
    QTest::newRow("small EMF") << QByteArray("EMF") << QSize(480, 240) << QSize(480, 240);
}

// Each drawing read by path comes out as it does alone while other threads
// read drawings that set other resolutions, and rasters by path and by stream.
void tst_Threads::drawingsReadByPathKeepTheirSizeBesideOtherReads()
{
    QFETCH(QByteArray, format);
    QFETCH(QSize, drawing);
    QFETCH(QSize, size);

    QVERIFY(moduleio::plugin());
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QByteArray png;
    QVERIFY(moduleio::writeBytes(testImage(), "PNG", png));
    // The first is the drawing under test, read on two threads at once.
    QVector<Read> reads = {
        {QString::fromLatin1(QTest::currentDataTag()), format, drawingOf(format, drawing)},
        {QStringLiteral("WMF at 24 DPI"), "WMF", drawingOf("WMF", QSize(4096, 2048))},
        {QStringLiteral("EMF at 48 DPI"), "EMF", drawingOf("EMF", QSize(504, 2016))},
        {QStringLiteral("WMF at its own size"), "WMF", drawingOf("WMF", QSize(96, 64))},
        {QStringLiteral("PNG by path"), "PNG", png},
        {QStringLiteral("PNG by stream"), "PNG", png, false},
    };
    for (int i = 0; i < reads.size(); ++i) {
        Read &read = reads[i];
        read.path = folder.filePath(QString::number(i) + QLatin1Char('.') + QString::fromLatin1(read.format.toLower()));
        QFile file(read.path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(read.bytes), qint64(read.bytes.size()));
        file.close();
        QVERIFY2(readOnce(read, read.alone), qPrintable(read.name));
    }
    QCOMPARE(reads.first().alone.size(), size);

    constexpr int Rounds = 6;
    QMutex lock;
    QStringList failures;
    QThreadPool pool;
    pool.setMaxThreadCount(8);
    const auto start = [&](const Read &read) {
        pool.start([&read, &lock, &failures] {
            QImage image;
            if (!readOnce(read, image) || image != read.alone) {
                QMutexLocker locked(&lock);
                failures += QStringLiteral("%1 at %2x%3").arg(read.name).arg(image.width()).arg(image.height());
            }
        });
    };
    for (int round = 0; round < Rounds; ++round) {
        start(reads.first());
        for (int i = 0; i < reads.size(); ++i)
            start(reads[(i + round) % reads.size()]);
    }
    pool.waitForDone();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1String(", "))));
}

QTEST_GUILESS_MAIN(tst_Threads)
#include "tst_threads.moc"
