// SPDX-License-Identifier: LGPL-2.1-or-later
#include "moduleio.h"

#include <QtCore/qdiriterator.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qhash.h>
#include <QtCore/qtemporarydir.h>
#include <QtTest/qtest.h>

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
    // What the uncut sample gives on one route. Only the size is kept, so the caches below hold no
    // decoded pixels, however large the corpus.
    struct Whole
    {
        bool isRead = false;
        QSize size;
    };

    Whole wholeByPath(const QString &path);
    Whole wholeByStream(const QString &path);

    // Holds the cut copies. They are named by length and suffix alone, so 8.png of one sample
    // overwrites 8.png of the one before it.
    QTemporaryDir m_cuts;
    QHash<QString, Whole> m_byPath;
    QHash<QString, Whole> m_byStream;
};

namespace {

const QString corpus = QStringLiteral(VY_CORPUS);

// Lists a folder and its subfolders, leaving out the notes and tables kept beside the samples. A
// folder that is not there gives an empty list. Sorting keeps the row order the same whatever
// order the file system returns.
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

// Takes the part after the last dot, in upper case: photo.jpg gives JPG. A name without a dot
// gives an empty format.
QByteArray formatOf(const QString &path)
{
    return QFileInfo(path).suffix().toUpper().toLatin1();
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each read starts from false and a null image, so pixels found after a refusal can only have been
// put there by that read.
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

// Drawings read from a stream take the resolution the last drawing read by
// path left, which a cut one's read may have changed.
bool isDrawing(const QString &path)
{
    // Listed in lower case, because the lookup is case-sensitive and the suffix is lowered first.
    static const QStringList suffixes{"svg", "svgz", "wmf", "emf", "pdf", "ps", "eps", "djvu", "djv"};
    return suffixes.contains(QFileInfo(path).suffix().toLower());
}

} // namespace

// Each uncut sample is decoded once a route, not once a cut.
tst_BrokenFiles::Whole tst_BrokenFiles::wholeByPath(const QString &path)
{
    auto known = m_byPath.constFind(path);
    if (known == m_byPath.constEnd()) {
        const Outcome outcome = readPath(path);
        known = m_byPath.insert(path, Whole{outcome.isRead, outcome.image.size()});
    }
    return *known;
}

tst_BrokenFiles::Whole tst_BrokenFiles::wholeByStream(const QString &path)
{
    auto known = m_byStream.constFind(path);
    // A drawing is decoded again on each call, even when its size is known, and the new size
    // replaces the stored one.
    if (known == m_byStream.constEnd() || isDrawing(path)) {
        const Outcome outcome = readBytes(contents(path), formatOf(path));
        known = m_byStream.insert(path, Whole{outcome.isRead, outcome.image.size()});
    }
    return *known;
}

void tst_BrokenFiles::brokenFileGivesImageOrFalse_data()
{
    QTest::addColumn<QString>("path");
    QStringList files = filesUnder(QStringLiteral(VY_TEST_DATA "/broken"));
    // Without the corpus this adds nothing, and the rows from the test data still run.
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
    // A skip in the data function skips the whole test, so no row runs without samples.
    if (!QFileInfo::exists(corpus))
        QSKIP("the sample corpus is not here");
    QVERIFY(m_cuts.isValid());
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("length");
    const QString broken = corpus + QLatin1String("/broken/");
    for (const QString &path : filesUnder(corpus)) {
        // Files that are already broken have no whole size to compare a cut with; the other test
        // reads them.
        if (path.startsWith(broken))
            continue;
        const qint64 size = QFileInfo(path).size();
        // A file of 300 bytes is cut to 8, 100, 200 and 299 bytes. One of 8 bytes drops the first
        // length, which cuts nothing, and keeps 2, 5 and 7. Files of 0 or 1 byte give no row.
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

    // The copy keeps the sample's suffix, since readPath takes the format from it.
    const QString cutPath = m_cuts.filePath(QString::number(length) + QLatin1Char('.')
                                            + QFileInfo(path).suffix());
    QFile file(cutPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(cut), qint64(cut.size()));
    // Closed before the read, so that the buffered bytes are in the file by then.
    file.close();

    // Vector drawings come out smaller by path, so each route has its own
    // reference.
    const Outcome byPath = readPath(cutPath);
    QVERIFY(isSound(byPath));
    const Whole wholePath = wholeByPath(path);
    // Sizes are compared only when both reads succeed. A cut that is refused, or a sample the
    // module refuses whole, has only to be sound.
    if (byPath.isRead && wholePath.isRead)
        QCOMPARE(byPath.image.size(), wholePath.size);
    // No read by path comes between this one and wholeByStream, so a cut drawing and its whole are
    // sized at the same resolution.
    const Outcome byStream = readBytes(cut, format);
    QVERIFY(isSound(byStream));
    const Whole wholeStream = wholeByStream(path);
    if (byStream.isRead && wholeStream.isRead)
        QCOMPARE(byStream.image.size(), wholeStream.size);
}

QTEST_GUILESS_MAIN(tst_BrokenFiles)
#include "tst_brokenfiles.moc"
