// SPDX-License-Identifier: LGPL-2.1-or-later
#include "moduleio.h"

#include <QtCore/qdir.h>
#include <QtTest/qtest.h>

// Inputs the fuzzer once found faults with, read through the module by path
// and by stream and written back in every saved format.
class tst_Regressions : public QObject
{
    Q_OBJECT

private slots:
    void foundInputIsReadSafely_data();
    void foundInputIsReadSafely();
};

namespace {

// As the fuzzer does, larger images are only read.
constexpr qint64 WriteBackPixels = qint64(1) << 22;

const char *const saveFormats[] = {
    "TIF", "TIFF", "PCX", "GIF", "TGA", "BMP", "JPEG", "WMF", "PNG", "RTF", "SVG", "JP2",
};

} // namespace

void tst_Regressions::foundInputIsReadSafely_data()
{
    QTest::addColumn<QString>("path");
    const QDir folder(QStringLiteral(VY_TEST_DATA "/../fuzz-regressions"));
    const QStringList files = folder.entryList({QStringLiteral("*-*")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        QSKIP("no fuzz findings kept");
    for (const QString &name : files)
        QTest::newRow(qPrintable(name)) << folder.filePath(name);
}

void tst_Regressions::foundInputIsReadSafely()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();

    QImage byPath;
    QImage byStream;
    const bool isReadByPath = moduleio::readPath(path, QByteArray(), byPath);
    QCOMPARE(byPath.isNull(), !isReadByPath);
    const bool isReadByStream = moduleio::readBytes(bytes, QByteArray(), byStream);
    QCOMPARE(byStream.isNull(), !isReadByStream);
    if (!isReadByStream || qint64(byStream.width()) * byStream.height() > WriteBackPixels)
        return;
    for (const char *format : saveFormats) {
        QByteArray written;
        moduleio::writeBytes(byStream, format, written);
    }
}

QTEST_GUILESS_MAIN(tst_Regressions)
#include "tst_regressions.moc"
