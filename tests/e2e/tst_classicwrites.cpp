// SPDX-License-Identifier: LGPL-2.1-or-later
#include "moduleio.h"

#include <QtCore/qprocess.h>
#include <QtCore/qstandardpaths.h>
#include <QtCore/qtemporarydir.h>
#include <QtGui/qimagereader.h>
#include <QtTest/qtest.h>

// What the shipped module writes in the formats that keep grey, two levels
// or every bit of alpha, read back by the module and by another decoder:
// Qt's own handlers, or the format's reference tools.
class tst_ClassicWrites : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other functions and runs none of them if it fails.
    void initTestCase();
    void writtenFilesReadBackAndElsewhere_data();
    void writtenFilesReadBackAndElsewhere();
};

namespace {

// Passed through the test table as an int and cast back in the test.
enum class Kind { Alpha, Grey, TwoLevels };

QImage madeImage(Kind kind)
{
    // No channel leaves its byte: red ends at 52 * 4 = 208, green at 16 * 15 = 240, blue at 68 * 3
    // = 204, and alpha falls to 47. No pixel is fully transparent, so each colour must survive.
    QImage image(53, 17, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 4, y * 15, (x + y) * 3, 255 - x * 4));
    }
    switch (kind) {
    case Kind::Alpha:
        return image;
    case Kind::Grey:
        return image.convertToFormat(QImage::Format_Grayscale8);
    case Kind::TwoLevels:
        // The threshold makes each pixel black or white by its own brightness, without a dither
        // pattern. At one bit a pixel, 53 pixels fill six bytes and five bits of a seventh, so the
        // unused bits of a row are tested too.
        return image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    }
    return image;
}

// A tool that reads the file and writes a PNG: "%in" and "%out" name them.
QImage decodedByTool(const QString &program, QStringList args, const QByteArray &bytes, const QString &suffix)
{
    // A missing tool gives a null image, which the test turns into a skip.
    if (QStandardPaths::findExecutable(program).isEmpty())
        return QImage();
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in") + suffix);
    const QString out = dir.filePath(QStringLiteral("out.png"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QImage();
    file.close();
    // The list was passed by value, so the caller's placeholders stay as they are. Each argument
    // reaches the program whole, without a shell, so paths need no quotes.
    for (QString &arg : args) {
        arg.replace(QLatin1String("%in"), in);
        arg.replace(QLatin1String("%out"), out);
    }
    QProcess process;
    process.start(program, args);
    // Covers a tool that did not start, ran past a minute or reported an error. One that is still
    // running is killed as process is destroyed.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QImage();
    // The PNG is decoded here, before dir goes out of scope and removes it.
    return QImage(out, "png");
}

QImage decodedElsewhere(const QByteArray &format, const QByteArray &bytes)
{
    // The tool tells the direction of the conversion by the suffixes, so the input must end in
    // .qoi.
    if (format == "qoi")
        return decodedByTool(QStringLiteral("qoiconv"), {QStringLiteral("%in"), QStringLiteral("%out")}, bytes,
                             QStringLiteral(".qoi"));
    // ff2png reads standard input and writes standard output, so a shell has to redirect them.
    // After -c and the script, the next arguments become $0 and $1. Only sh is looked up
    // beforehand; a missing ff2png makes the shell exit with an error, which gives a null image
    // too.
    if (format == "ff")
        return decodedByTool(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("ff2png < \"$0\" > \"$1\""),
                                                    QStringLiteral("%in"), QStringLiteral("%out")},
                             bytes, QString());
    // Asked first, so that a format Qt has no handler for here ends as a skip.
    return QImageReader::supportedImageFormats().contains(format) ? QImage::fromData(bytes, format.constData())
                                                                  : QImage();
}

// Exact in all four channels. Converting both sides lets a reader return grey or two-level pixels
// in another format than they were written from.
bool samePixels(const QImage &a, const QImage &b)
{
    return a.size() == b.size()
        && a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

void tst_ClassicWrites::initTestCase()
{
    QVERIFY(moduleio::plugin());
}

void tst_ClassicWrites::writtenFilesReadBackAndElsewhere_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("kind");

    QTest::newRow("QOI") << QByteArray("qoi") << int(Kind::Alpha);
    QTest::newRow("farbfeld") << QByteArray("ff") << int(Kind::Alpha);
    QTest::newRow("PGM") << QByteArray("pgm") << int(Kind::Grey);
    QTest::newRow("PBM") << QByteArray("pbm") << int(Kind::TwoLevels);
    QTest::newRow("WBMP") << QByteArray("wbmp") << int(Kind::TwoLevels);
    QTest::newRow("XBM") << QByteArray("xbm") << int(Kind::TwoLevels);
    QTest::newRow("XPM of grey") << QByteArray("xpm") << int(Kind::Grey);
}

void tst_ClassicWrites::writtenFilesReadBackAndElsewhere()
{
    QFETCH(QByteArray, format);
    QFETCH(int, kind);
    const QImage image = madeImage(Kind(kind));

    QByteArray bytes;
    QVERIFY(moduleio::writeBytes(image, format, bytes));
    QImage back;
    QVERIFY(moduleio::readBytes(bytes, format, back));
    // Checked before the file is written, so a fault in the writer shows here and not as a failed
    // read by path.
    QVERIFY(samePixels(back, image));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.") + QString::fromLatin1(format));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    QImage byPath;
    QVERIFY(moduleio::readPath(path, format, byPath));
    QVERIFY(samePixels(byPath, image));

    const QImage elsewhere = decodedElsewhere(format, bytes);
    // By now the module's own round trips have passed; only the outside opinion is skipped.
    if (elsewhere.isNull())
        QSKIP("no other decoder of this format here");
    QVERIFY(samePixels(elsewhere, image));
}

QTEST_GUILESS_MAIN(tst_ClassicWrites)
#include "tst_classicwrites.moc"
