// SPDX-License-Identifier: LGPL-2.1-or-later
#include "engineoperations.h"

#include <QtCore/qbuffer.h>
#include <QtCore/qfile.h>
#include <QtCore/qtemporarydir.h>
#include <QtGui/qimage.h>
#include <QtTest/qtest.h>

#include <cstring>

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

} // namespace

class tst_EngineProbeCache : public QObject
{
    Q_OBJECT

private slots:
    void answersForTheFileAsItIsNow();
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

QTEST_GUILESS_MAIN(tst_EngineProbeCache)
#include "tst_engine_probecache.moc"
