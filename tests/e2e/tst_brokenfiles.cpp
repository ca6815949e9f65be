// SPDX-License-Identifier: LGPL-2.1-or-later
#include "moduleio.h"

#include <QtCore/qdiriterator.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qtemporarydir.h>
#include <QtTest/qtest.h>

#include <utility>

// Malformed and cut files through the module by path and by stream: each
// gives an image or false, never a crash, a hang, a leak or a bad read.
class tst_BrokenFiles : public QObject
{
    Q_OBJECT

private slots:
    void brokenFileGivesImageOrFalse_data();
    void brokenFileGivesImageOrFalse();
    void cutSampleGivesWholeSizeOrFalse_data();
    void cutSampleGivesWholeSizeOrFalse();

private:
    QTemporaryDir m_cuts;
};

namespace {

const QString corpus = QStringLiteral(VY_CORPUS);

QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix != QLatin1String("md") && suffix != QLatin1String("txt")
            && suffix != QLatin1String("tsv")) {
            files += path;
        }
    }
    files.sort();
    return files;
}

QByteArray formatOf(const QString &path)
{
    return QFileInfo(path).suffix().toUpper().toLatin1();
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Outcome
{
    bool isRead = false;
    QImage image;
};

Outcome readPath(const QString &path)
{
    Outcome outcome;
    outcome.isRead = moduleio::readPath(path, formatOf(path), outcome.image);
    return outcome;
}

Outcome readBytes(const QByteArray &bytes, const QByteArray &format)
{
    Outcome outcome;
    outcome.isRead = moduleio::readBytes(bytes, format, outcome.image);
    return outcome;
}

// A refusal leaves the caller's image empty; an acceptance gives a whole one.
bool isSound(const Outcome &outcome)
{
    return outcome.isRead ? !outcome.image.isNull() : outcome.image.isNull();
}

} // namespace

void tst_BrokenFiles::brokenFileGivesImageOrFalse_data()
{
    QTest::addColumn<QString>("path");
    QStringList files = filesUnder(QStringLiteral(VY_TEST_DATA "/broken"));
    files += filesUnder(corpus + QLatin1String("/broken"));
    for (const QString &path : files)
        QTest::newRow(qPrintable(path)) << path;
}

void tst_BrokenFiles::brokenFileGivesImageOrFalse()
{
    QFETCH(QString, path);
    QVERIFY(isSound(readPath(path)));
    QVERIFY(isSound(readBytes(contents(path), formatOf(path))));
}

void tst_BrokenFiles::cutSampleGivesWholeSizeOrFalse_data()
{
    if (!QFileInfo::exists(corpus))
        QSKIP("the sample corpus is not here");
    QVERIFY(m_cuts.isValid());
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("length");
    const QString broken = corpus + QLatin1String("/broken/");
    for (const QString &path : filesUnder(corpus)) {
        if (path.startsWith(broken))
            continue;
        const qint64 size = QFileInfo(path).size();
        for (const qint64 length : {qint64(8), size / 3, size * 2 / 3, size - 1}) {
            if (length > 0 && length < size)
                QTest::addRow("%s@%lld", qPrintable(path), length) << path << int(length);
        }
    }
}

void tst_BrokenFiles::cutSampleGivesWholeSizeOrFalse()
{
    QFETCH(QString, path);
    QFETCH(int, length);
    const QByteArray format = formatOf(path);
    const QByteArray cut = contents(path).left(length);

    const QString cutPath = m_cuts.filePath(QString::number(length) + QLatin1Char('.')
                                            + QFileInfo(path).suffix());
    QFile file(cutPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(cut), qint64(cut.size()));
    file.close();

    // Vector drawings come out smaller by path, so each route has its own
    // reference.
    const std::pair<Outcome, Outcome> routes[] = {
        {readPath(cutPath), readPath(path)},
        {readBytes(cut, format), readBytes(contents(path), format)},
    };
    for (const auto &[outcome, whole] : routes) {
        QVERIFY(isSound(outcome));
        if (outcome.isRead && whole.isRead)
            QCOMPARE(outcome.image.size(), whole.image.size());
    }
}

QTEST_GUILESS_MAIN(tst_BrokenFiles)
#include "tst_brokenfiles.moc"
