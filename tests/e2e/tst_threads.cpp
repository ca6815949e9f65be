#include "moduleio.h"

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

QTEST_GUILESS_MAIN(tst_Threads)
#include "tst_threads.moc"
