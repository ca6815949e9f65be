// SPDX-License-Identifier: LGPL-2.1-or-later
#include "engineoperations.h"

#include <QtCore/qbuffer.h>
#include <QtCore/qfile.h>
#include <QtCore/qtemporarydir.h>
#include <QtGui/qimage.h>
#include <QtTest/qtest.h>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace {

QByteArray bmpBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

bool probe(const QString &path, EngineFileInfo &info)
{
    std::memset(&info, 0, sizeof info);
    info.recordSize = sizeof info;
    return ProbeFile(reinterpret_cast<const char16_t *>(path.utf16()), &info, sizeof info, 0,
                     nullptr) == EngineSuccess;
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

struct stat statusOf(const QString &path)
{
    struct stat status {};
    stat(QFile::encodeName(path).constData(), &status);
    return status;
}

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Puts the file's modification time back to what it was.
bool putBack(const QString &path, const struct stat &before)
{
    const timespec times[2] = { before.st_atim, before.st_mtim };
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace

class tst_EngineProbeCache : public QObject
{
    Q_OBJECT

private slots:
    void answersForTheFileAsItIsNow();
    void seesNewBytesUnderTheSameTimes_data();
    void seesNewBytesUnderTheSameTimes();
};

void tst_EngineProbeCache::answersForTheFileAsItIsNow()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.bmp"));
    const QByteArray wide = bmpBytes(4, 2);
    const QByteArray tall = bmpBytes(2, 3);
    QCOMPARE(wide.size(), tall.size());

    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(wide);
    file.close();
    EngineFileInfo info;
    QVERIFY(probe(path, info));
    QCOMPARE(info.pixelWidth, 4);
    QCOMPARE(info.pixelHeight, 2);

    // Same size and inode, and most likely the same timestamps.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(tall);
    file.close();
    QVERIFY(probe(path, info));
    QCOMPARE(info.pixelWidth, 2);
    QCOMPARE(info.pixelHeight, 3);

    QVERIFY(QFile::remove(path));
    QVERIFY(!probe(path, info));
}

void tst_EngineProbeCache::seesNewBytesUnderTheSameTimes_data()
{
    QTest::addColumn<bool>("leftAlone");     // for longer than timestamps are coarse

    QTest::newRow("rewritten within one tick") << false;
    QTest::newRow("rewritten after a while, its modification time put back") << true;
}

// The same size, inode and modification time: within one tick of the file
// system's clock the change time is the same too, later it is not.
void tst_EngineProbeCache::seesNewBytesUnderTheSameTimes()
{
    QFETCH(bool, leftAlone);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.bmp"));
    const QByteArray wide = bmpBytes(4, 2);
    const QByteArray tall = bmpBytes(2, 3);
    EngineFileInfo info;
    bool sameTimes = false;
    for (int attempt = 0; attempt < 100 && !sameTimes; ++attempt) {
        QVERIFY(write(path, wide));
        if (leftAlone)
            QTest::qSleep(3000);
        const struct stat before = statusOf(path);
        QVERIFY(probe(path, info));
        QCOMPARE(info.pixelWidth, 4);
        QVERIFY(write(path, tall));
        QVERIFY(putBack(path, before));
        const struct stat after = statusOf(path);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(after.st_ino, before.st_ino);
        QVERIFY(sameTime(after.st_mtim, before.st_mtim));
        sameTimes = leftAlone || sameTime(after.st_ctim, before.st_ctim);
        QVERIFY(probe(path, info));
        QCOMPARE(info.pixelWidth, 2);
        QCOMPARE(info.pixelHeight, 3);
    }
    if (!sameTimes)
        QSKIP("this file system's change times are finer than a rewrite");
}

QTEST_GUILESS_MAIN(tst_EngineProbeCache)
#include "tst_engine_probecache.moc"
