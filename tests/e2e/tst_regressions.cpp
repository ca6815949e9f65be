// SPDX-License-Identifier: LGPL-2.1-or-later
#include "moduleio.h"

#include <QtCore/qdir.h>
#include <QtCore/qhash.h>
#include <QtTest/qtest.h>

// Inputs the fuzzer once found faults with, read through the module by path
// and by stream, each giving what outcomes.tsv says (false, or an image of
// the size given), and written back in every saved format.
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

const QString folder = QStringLiteral(VY_TEST_DATA "/../fuzz-regressions");

// Each finding's outcome by path and by stream: "false", or its size as
// WIDTHxHEIGHT; the lines of outcomes.tsv are NAME, by path, by stream.
QHash<QString, QPair<QByteArray, QByteArray>> expectedOutcomes()
{
    QHash<QString, QPair<QByteArray, QByteArray>> outcomes;
    QFile file(QDir(folder).filePath(QStringLiteral("outcomes.tsv")));
    if (!file.open(QIODevice::ReadOnly))
        return outcomes;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split('\t');
        if (fields.size() == 3 && !line.startsWith('#'))
            outcomes.insert(QString::fromUtf8(fields[0]), qMakePair(fields[1], fields[2]));
    }
    return outcomes;
}

QByteArray outcomeOf(bool isRead, const QImage &image)
{
    return isRead ? QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height()) : "false";
}

} // namespace

void tst_Regressions::foundInputIsReadSafely_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("byPath");
    QTest::addColumn<QByteArray>("byStream");
    const QStringList files = QDir(folder).entryList({QStringLiteral("*-*")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        QSKIP("no fuzz findings kept");
    const auto outcomes = expectedOutcomes();
    for (const QString &name : files) {
        const auto outcome = outcomes.value(name);
        QTest::newRow(qPrintable(name)) << QDir(folder).filePath(name) << outcome.first << outcome.second;
    }
}

void tst_Regressions::foundInputIsReadSafely()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, byPath);
    QFETCH(QByteArray, byStream);
    QVERIFY2(!byPath.isEmpty() && !byStream.isEmpty(), "no line for it in outcomes.tsv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();

    QImage readByPath;
    QImage readByStream;
    const bool isReadByPath = moduleio::readPath(path, QByteArray(), readByPath);
    QCOMPARE(readByPath.isNull(), !isReadByPath);
    QCOMPARE(outcomeOf(isReadByPath, readByPath), byPath);
    const bool isReadByStream = moduleio::readBytes(bytes, QByteArray(), readByStream);
    QCOMPARE(readByStream.isNull(), !isReadByStream);
    QCOMPARE(outcomeOf(isReadByStream, readByStream), byStream);
    if (!isReadByStream || qint64(readByStream.width()) * readByStream.height() > WriteBackPixels)
        return;
    for (const char *format : saveFormats) {
        QByteArray written;
        moduleio::writeBytes(readByStream, format, written);
    }
}

QTEST_GUILESS_MAIN(tst_Regressions)
#include "tst_regressions.moc"
