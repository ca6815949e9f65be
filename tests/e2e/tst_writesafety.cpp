// SPDX-License-Identifier: LGPL-2.1-or-later
#include "moduleio.h"

#include <QtCore/qtemporarydir.h>
#include <QtTest/qtest.h>

#include <csignal>
#include <sys/resource.h>

// What a write leaves of the caller's device: what was there before it
// stays, and a write that fails takes back what it wrote.
class tst_WriteSafety : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keepsWhatTheFileHeldBefore_data();
    void keepsWhatTheFileHeldBefore();
    void refusesAFileOpenForReading();
    void leavesNoPartialImageWhenTheDiskIsFull_data();
    void leavesNoPartialImageWhenTheDiskIsFull();
    void refusesDrawingsTooLongToReadBack_data();
    void refusesDrawingsTooLongToReadBack();

private:
    // Shared by all tests, so each uses file names of its own. The folder is removed with its
    // contents when the test object goes.
    QTemporaryDir m_dir;
};

namespace {

// Eight bytes that stand for what a file held before the image; sizes and offsets below are taken
// from its length.
const QByteArray Prefix = QByteArrayLiteral("HEADER01");

// Neighbouring pixels differ, so run-length coding finds little to shorten and the file stays
// large. qRgb keeps the low eight bits of each value, so the growing products wrap round.
QImage photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 7 + y, y * 5 ^ x, (x * y) & 0xFF));
    }
    return image;
}

// False when there is no handler for the format as well as when the write fails. The handler is
// gone on return, so the tests see the device as a caller would after the write.
bool writeTo(QIODevice *device, const QByteArray &format, const QImage &image)
{
    const std::unique_ptr<QImageIOHandler> handler(moduleio::plugin()->create(device, format));
    return handler && handler->write(image);
}

// Files of this process may not grow past limit bytes while it lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // By default SIGXFSZ ends the process. It is ignored before the limit is lowered, so a
        // write beyond the limit just fails with an error, much as on a full disk.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        // Only the soft limit is changed. A process may raise that again up to its hard limit,
        // which lets the destructor restore it without special rights.
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        // The limit goes back first and the signal handling second, so there is no moment with the
        // low limit and the deadly signal together.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

} // namespace

// The other tests use the plug-in and the folder without asking again. When this slot fails, Qt
// Test does not run them.
void tst_WriteSafety::initTestCase()
{
    QVERIFY(moduleio::plugin());
    QVERIFY(m_dir.isValid());
}

void tst_WriteSafety::keepsWhatTheFileHeldBefore_data()
{
    QTest::addColumn<QByteArray>("format");
    for (const char *format : {"TGA", "PCX", "TIFF", "BMP", "PNG"})
        QTest::newRow(format) << QByteArray(format);
}

void tst_WriteSafety::keepsWhatTheFileHeldBefore()
{
    QFETCH(QByteArray, format);
    const QImage image = photo(40, 30);
    QFile file(m_dir.filePath(QStringLiteral("prefixed.") + QString::fromLatin1(format)));
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    // Leaves the file's position at 8, where the image has to begin.
    QCOMPARE(file.write(Prefix), qint64(Prefix.size()));

    QVERIFY(writeTo(&file, format, image));

    // The device belongs to the caller, so a write must not close it. It is closed and reopened
    // here so that the bytes are read from the file itself.
    QVERIFY(file.isOpen());
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith(Prefix));
    QImage readBack;
    // The image is read without the prefix, as a file of its own. Offsets stored in it, as TIFF
    // has them, must therefore count from the start of the image and not from the start of the
    // file.
    QVERIFY(moduleio::readBytes(bytes.mid(Prefix.size()), format, readBack));
    QCOMPARE(readBack.convertToFormat(QImage::Format_RGB32), image);
}

void tst_WriteSafety::refusesAFileOpenForReading()
{
    const QString path = m_dir.filePath(QStringLiteral("readonly.tga"));
    {
        // The block closes the seed file, so its bytes are written out before the file is opened
        // again for reading.
        QFile seed(path);
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write(Prefix);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));

    QVERIFY(!writeTo(&file, "TGA", photo(16, 16)));

    file.close();
    // Opened anew to read from the start: the refused write must have left exactly the prefix.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), Prefix);
}

void tst_WriteSafety::leavesNoPartialImageWhenTheDiskIsFull_data()
{
    QTest::addColumn<bool>("prefixed");
    QTest::newRow("whole file by its path") << false;
    QTest::newRow("after what the file held") << true;
}

void tst_WriteSafety::leavesNoPartialImageWhenTheDiskIsFull()
{
    QFETCH(bool, prefixed);
    const QString path = m_dir.filePath(prefixed ? QStringLiteral("full-prefixed.tga")
                                                 : QStringLiteral("full.tga"));
    QFile file(path);
    // Unbuffered, so each write goes straight to the system and meets the size limit inside
    // write() instead of later, when a buffer is flushed.
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered));
    if (prefixed)
        QCOMPARE(file.write(Prefix), qint64(Prefix.size()));

    bool written;
    {
        // The 200x200 image has 120000 bytes of colour at three bytes a pixel, far above these
        // 16384, so the write fails midway. The block ends the limit before the checks below.
        const FileSizeLimit limit(16 * 1024);
        written = writeTo(&file, "TGA", photo(200, 200));
    }

    QVERIFY(!written);
    file.close();
    // The failed write must be taken back to where it began: 8 bytes remain with the prefix, none
    // without it.
    QCOMPARE(QFileInfo(path).size(), prefixed ? qint64(Prefix.size()) : qint64(0));
}

// The last row is one pixel over the longest side that is accepted, 32767; the others are far over
// it, one in each direction.
void tst_WriteSafety::refusesDrawingsTooLongToReadBack_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1 x 100000") << QSize(1, 100000);
    QTest::newRow("100000 x 1") << QSize(100000, 1);
    QTest::newRow("1 x 32768") << QSize(1, 32768);
}

void tst_WriteSafety::refusesDrawingsTooLongToReadBack()
{
    QFETCH(QSize, size);
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;

    QVERIFY(!moduleio::writeBytes(image, "SVG", bytes));
    // A refused drawing must leave no bytes at all, not the beginning of one.
    QVERIFY(bytes.isEmpty());

    // The other side of the limit: the same shape with a long side of 32767 must be written and
    // come back with its full size, so the refusal does not start too early.
    QImage longest(size.width() == 1 ? QSize(1, 32767) : QSize(32767, 1), QImage::Format_RGB32);
    longest.fill(Qt::darkCyan);
    QVERIFY(moduleio::writeBytes(longest, "SVG", bytes));
    QImage readBack;
    QVERIFY(moduleio::readBytes(bytes, "SVG", readBack));
    QCOMPARE(readBack.size(), longest.size());
}

QTEST_GUILESS_MAIN(tst_WriteSafety)
#include "tst_writesafety.moc"
