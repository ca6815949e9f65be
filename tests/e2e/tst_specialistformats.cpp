// SPDX-License-Identifier: LGPL-2.1-or-later
#include "moduleio.h"
#include "../engine/referencedecoders.h"

#include <QtCore/qfileinfo.h>
#include <QtTest/qtest.h>

// The film, medical, scientific and device formats through the shipped
// module: each read by path and by stream alike, with the pixels another
// decoder gives.
class tst_SpecialistFormats : public QObject
{
    Q_OBJECT

private slots:
    void readsByPathAndStream_data();
    void readsByPathAndStream();
    void offersNoWriting_data();
    void offersNoWriting();
};

namespace {

struct Sample
{
    const char *file;       // below tests/data
    const char *format;     // the name Qt asks the plug-in for
    const char *magick;     // ImageMagick's name for the format, or null
    int tolerance;          // of one channel, for curves computed differently
};

const Sample samples[] = {
    {"dpx/rgb10-magick.dpx", "dpx", "dpx", 0},
    {"dpx/rgba8-magick.dpx", "dpx", "dpx", 0},
    // ImageMagick runs printing densities over 1024 steps, not 1023.
    {"cineon/rgb10-magick.cin", "cin", "cin", 1},
    {"fits/ramp16.fits", "fits", "fits", 0},
    {"dicom/mono16-jpegls.dcm", "dcm", nullptr, 0},
    {"dicom/rgb8-j2k.dcm", "dcm", nullptr, 0},
    {"jbig/progressive.jbg", "jbg", nullptr, 0},
    {"cals/circle-magick.cal", "cal", "cals", 0},
    {"pict/rgb-magick.pict", "pict", "pict", 0},
    // ImageMagick's palette PNG truncates 16-bit colour table entries.
    {"pict/palette-magick.pict", "pict", "pict", 1},
    {"mng/two-frames-magick.mng", "mng", "mng", 0},
    {"mng/opaque-magick.jng", "jng", "jng", 0},
    {"viff/palette-magick.viff", "viff", "viff", 0},
    {"viff/rgba-magick.viff", "viff", "viff", 0},
    {"mtv/ramp-magick.mtv", "mtv", "mtv", 0},
    {"otb/circle-magick.otb", "otb", "otb", 0},
    {"palm/rle-magick.palm", "palm", "palm", 0},
    {"palm/scanline-magick.palm", "palm", "palm", 0},
};

int worstChannel(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size())
        return 256;
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = qMax(worst, qAbs(qRed(p) - qRed(q)));
            worst = qMax(worst, qAbs(qGreen(p) - qGreen(q)));
            worst = qMax(worst, qAbs(qBlue(p) - qBlue(q)));
            worst = qMax(worst, qAbs(qAlpha(p) - qAlpha(q)));
        }
    }
    return worst;
}

} // namespace

void tst_SpecialistFormats::readsByPathAndStream_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QString>("magick");
    QTest::addColumn<int>("tolerance");
    for (const Sample &sample : samples) {
        QTest::newRow(sample.file) << QStringLiteral(VY_TEST_DATA "/") + QLatin1String(sample.file)
                                   << QByteArray(sample.format) << QString::fromLatin1(sample.magick)
                                   << sample.tolerance;
    }
}

void tst_SpecialistFormats::readsByPathAndStream()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, format);
    QFETCH(QString, magick);
    QFETCH(int, tolerance);
    QVERIFY(moduleio::plugin());

    QImage byPath;
    QVERIFY(moduleio::readPath(path, format, byPath));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QImage byStream;
    QVERIFY(moduleio::readBytes(bytes, format, byStream));
    QCOMPARE(worstChannel(byStream, byPath), 0);

    if (magick.isEmpty())
        return;
    const QImage expected = reference::byImageMagick(bytes, magick);
    if (expected.isNull())
        QSKIP("ImageMagick is not installed");
    QVERIFY(worstChannel(byPath, expected) <= tolerance);
}

void tst_SpecialistFormats::offersNoWriting_data()
{
    QTest::addColumn<QByteArray>("format");
    for (const char *name : {"dpx", "cin", "fits", "dcm", "jbg", "cal", "pict", "mng", "jng", "viff", "mtv", "otb", "palm"})
        QTest::newRow(name) << QByteArray(name);
}

void tst_SpecialistFormats::offersNoWriting()
{
    QFETCH(QByteArray, format);
    QVERIFY(moduleio::plugin());
    const QImageIOPlugin::Capabilities capabilities = moduleio::plugin()->capabilities(nullptr, format);
    QVERIFY(capabilities & QImageIOPlugin::CanRead);
    QVERIFY(!(capabilities & QImageIOPlugin::CanWrite));
}

QTEST_GUILESS_MAIN(tst_SpecialistFormats)
#include "tst_specialistformats.moc"
