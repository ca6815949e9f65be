// SPDX-License-Identifier: LGPL-2.1-or-later
#include "moduleio.h"
#include "../engine/referencetools.h"

#include <QtCore/qdiriterator.h>
#include <QtCore/qfileinfo.h>
#include <QtTest/qtest.h>

#include <cmath>

// HEIF, AVIF, camera raw, OpenEXR and JPEG XR through the shipped module,
// by path and by stream, against the families' own decoders.
class tst_PhotoFormats : public QObject
{
    Q_OBJECT

private slots:
    void readsByPathAndStream_data();
    void readsByPathAndStream();
    void writesWhatOthersRead_data();
    void writesWhatOthersRead();
};

namespace {

struct Family
{
    // Names both the subfolder of the test data and the branch taken in referenceDecoding.
    const char *folder;
    // The format name handed to the module, which differs from the folder for heif and raw.
    const char *format;
};

// The read test's rows carry an index into this table.
const Family families[] = {
    {"heif", "heic"}, {"avif", "avif"}, {"raw", "dng"}, {"exr", "exr"}, {"jxr", "jxr"},
};

// The family's own decoder, as Qt reads what it writes; null without one.
// JxrDecApp is told the pixel format it converts to by number: 8-bit grey,
// RGB or BGRA, or 16-bit RGB, which it alone converts right from 48 bits.
QImage referenceDecoding(const QString &folder, const QByteArray &bytes, const QString &jxrFormat = QString())
{
    using referencetools::decoded;
    const QStringList inOut = {QStringLiteral("%in"), QStringLiteral("%out")};
    if (folder == QLatin1String("heif"))
        return decoded(QStringLiteral("heif-convert"), inOut, bytes, QStringLiteral("in.heic"), QStringLiteral("out.png"));
    if (folder == QLatin1String("avif"))
        return decoded(QStringLiteral("avifdec"), inOut, bytes, QStringLiteral("in.avif"), QStringLiteral("out.png"));
    // No output path is passed here. The result is expected under the input's name with .ppm
    // added. The options ask for the camera's white balance and sRGB output.
    if (folder == QLatin1String("raw"))
        return decoded(QStringLiteral("dcraw_emu"), {QStringLiteral("-w"), QStringLiteral("-o"), QStringLiteral("1"), QStringLiteral("%in")},
                       bytes, QStringLiteral("in.dng"), QStringLiteral("in.dng.ppm"));
    if (folder == QLatin1String("jxr"))
        return decoded(QStringLiteral("JxrDecApp"),
                       {QStringLiteral("-i"), QStringLiteral("%in"), QStringLiteral("-o"), QStringLiteral("%out"),
                        QStringLiteral("-c"), jxrFormat},
                       bytes, QStringLiteral("in.jxr"), QStringLiteral("out.tif"));
    // Reached for exr and for names not handled above; callers have to test for null.
    return QImage();
}

// The largest difference of a channel, premultiplied.
int largestDifference(const QImage &a, const QImage &b)
{
    // More than two 8-bit channels can differ, which is 255, so images of unequal size fail every
    // limit used here.
    if (a.size() != b.size())
        return 1000;
    // Premultiplying turns the colour of fully transparent pixels to 0, so decoders that keep
    // different values there still agree.
    const QImage p = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage q = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int worst = 0;
    for (int y = 0; y < p.height(); ++y) {
        // Runs over the bytes of a line, four to a pixel, one for each channel.
        for (int x = 0; x < p.width() * 4; ++x)
            worst = qMax(worst, qAbs(int(p.constScanLine(y)[x]) - int(q.constScanLine(y)[x])));
    }
    return worst;
}

// Smooth gradients without hard edges, which lossy codecs keep closely. Red stays within 38 and
// 218, green and blue run from 0 to 255 at the last column and row. Alpha falls from 255 to 255 -
// 69 * 3 = 48, so no pixel is fully transparent and every colour can be recovered.
QImage photoLike(bool alpha)
{
    QImage image(70, 45, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int r = 128 + int(90 * std::sin(x * 0.08) * std::cos(y * 0.06));
            image.setPixel(x, y, qRgba(r, x * 255 / 69, y * 255 / 44, alpha ? 255 - x * 3 : 255));
        }
    }
    return image;
}

} // namespace

void tst_PhotoFormats::readsByPathAndStream_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("family");
    for (size_t i = 0; i < std::size(families); ++i) {
        QDirIterator files(QStringLiteral(VY_TEST_DATA "/") + QLatin1String(families[i].folder), QDir::Files);
        QStringList paths;
        while (files.hasNext())
            paths += files.next();
        // QDirIterator promises no order; sorting keeps the rows the same from run to run.
        paths.sort();
        for (const QString &path : paths)
            QTest::newRow(qPrintable(QLatin1String(families[i].folder) + '/' + QFileInfo(path).fileName()))
                << path << int(i);
    }
}

void tst_PhotoFormats::readsByPathAndStream()
{
    QFETCH(QString, path);
    QFETCH(int, family);
    QVERIFY(moduleio::plugin());
    const Family &f = families[family];

    QImage byPath;
    QVERIFY(moduleio::readPath(path, f.format, byPath));
    QVERIFY(!byPath.isNull());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QImage byStream;
    QVERIFY(moduleio::readBytes(bytes, f.format, byStream));
    // Both ways lead to the same pixels, so not even a rounding difference is allowed. Unequal
    // sizes fail here as well.
    QCOMPARE(largestDifference(byPath, byStream), 0);

    // No program of OpenEXR's decodes pixels; the engine's own test compares
    // them with the library's read.
    if (QLatin1String(f.folder) == QLatin1String("exr"))
        return;
    const QString name = QFileInfo(path).fileName();
    // The order matters: a name with both 48 and rgba takes the first branch. The value is worked
    // out for each family but used only for jxr.
    const QString jxrFormat = name.contains(QLatin1String("48")) ? QStringLiteral("10")
        : name.contains(QLatin1String("rgba"))                   ? QStringLiteral("22")
        : name.contains(QLatin1String("grey"))                   ? QStringLiteral("2")
                                                                 : QStringLiteral("9");
    const QImage expected = referenceDecoding(QLatin1String(f.folder), bytes, jxrFormat);
    // The comparison of path and stream has already passed by now, so only the check against
    // another decoder is skipped.
    if (expected.isNull())
        QSKIP("no reference decoder for this file here");
    // The tools give deeper samples at 16 bits, which Qt rounds again.
    QVERIFY2(largestDifference(byPath, expected) <= 1, qPrintable(QString::number(largestDifference(byPath, expected))));
}

void tst_PhotoFormats::writesWhatOthersRead_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<int>("tolerance");     // of the mean, through our own read
    for (const char *format : {"avif", "heic", "exr"}) {
        // Half a level is added where this is used, so exr may differ by 0.5 in the mean and the
        // lossy formats by 3.5.
        const int tolerance = qstrcmp(format, "exr") == 0 ? 0 : 3;
        QTest::addRow("%s", format) << QByteArray(format) << false << tolerance;
        QTest::addRow("%s with alpha", format) << QByteArray(format) << true << tolerance;
    }
}

void tst_PhotoFormats::writesWhatOthersRead()
{
    QFETCH(QByteArray, format);
    QFETCH(bool, alpha);
    QFETCH(int, tolerance);
    QVERIFY(moduleio::plugin());
    const QImage image = photoLike(alpha);
    QByteArray bytes;
    QVERIFY(moduleio::writeBytes(image, format, bytes));
    QImage back;
    QVERIFY(moduleio::readBytes(bytes, format, back));
    // The size comes first, as the mean is meant for images of equal size.
    QCOMPARE(back.size(), image.size());
    QCOMPARE(back.hasAlphaChannel(), alpha);
    const double mean = referencetools::meanDifference(back, image);
    QVERIFY2(mean <= tolerance + 0.5, qPrintable(QString::number(mean)));

    if (format == "exr") {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("ours.exr")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing writes out buffered data, so that the tool sees the whole file.
        file.close();
        if (!referencetools::have(QStringLiteral("exrheader")))
            QSKIP("exrheader is not installed");
        QProcess tool;
        tool.start(QStringLiteral("exrheader"), {file.fileName()});
        // Also false when the tool could not be started.
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 0);
        const QByteArray header = tool.readAllStandardOutput();
        // The corners of the window are inclusive, so the 70 by 45 image ends at (69 44).
        QVERIFY(header.contains("dataWindow (type box2i): (0 0) - (69 44)"));
        // The alpha channel has to be there when the image has alpha, and absent when it has none.
        QCOMPARE(header.contains("A, 16-bit floating-point"), alpha);
        return;
    }
    // The reference is chosen by folder name, so heic becomes heif while avif stays as it is. Its
    // result is compared with our own read of the same bytes, not with the source image: the loss
    // from encoding is then in both, and the limit can be tighter than the one above.
    const QImage reference = referenceDecoding(format == "heic" ? QStringLiteral("heif") : QString::fromLatin1(format), bytes);
    if (reference.isNull())
        QSKIP("no other decoder for this format here");
    QCOMPARE(reference.size(), image.size());
    QCOMPARE(reference.hasAlphaChannel(), alpha);
    // avifdec widens halved chroma bilinearly, libheif by repeating it.
    QVERIFY2(referencetools::meanDifference(reference, back) <= 1.5,
             qPrintable(QString::number(referencetools::meanDifference(reference, back))));
}

// QImage needs no GUI application, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_PhotoFormats)
#include "tst_photoformats.moc"
