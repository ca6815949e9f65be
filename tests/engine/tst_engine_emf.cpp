// SPDX-License-Identifier: LGPL-2.1-or-later
#include "childprocess.h"
#include "formattest.h"
#include "metafiles.h"
#include "vectortest.h"

#include <QDirIterator>
#include <QtTest>

#include <sys/wait.h>

using namespace vyengine;

namespace {

Status run(const char *program, const QByteArray &input, size_t padding, size_t maxOutput, int timeoutMs,
           QByteArray &output)
{
    ChildRun child;
    child.program = program;
    child.input = reinterpret_cast<const uint8_t *>(input.constData());
    child.inputSize = size_t(input.size());
    child.zeroPadding = padding;
    child.maxOutput = maxOutput;
    child.timeoutMs = timeoutMs;
    std::vector<uint8_t> bytes;
    const Status status = runChild(child, bytes);
    output = bytesOf(bytes);
    return status;
}

} // namespace

class tst_EngineEmf : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void measuresTheFrame_data();
    void measuresTheFrame();
    void rasterisesAtTheVectorResolution_data();
    void rasterisesAtTheVectorResolution();
    void largeDrawingsComeDownToTheLimitByPath_data();
    void largeDrawingsComeDownToTheLimitByPath();
    void refusesDrawingsPastTheLimitsReach();
    void streamsUseTheResolutionLastSet();
    void refusesMalformedFilesQuietly_data();
    void refusesMalformedFilesQuietly();
    void childProcessesAreFedBoundedAndReaped_data();
    void childProcessesAreFedBoundedAndReaped();
    void readsTheSampleCorpus();
};

void tst_EngineEmf::init()
{
    SetVectorLoadResolution(0, 0);
}

void tst_EngineEmf::measuresTheFrame_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");

    QTest::newRow("frame as drawn") << halfRedEmf(192, 96) << QSize(192, 96);
    const QRect a4Bounds(0, 0, 14030, 9920);
    QTest::newRow("frame, not the device bounds")
        << EmfDrawing(a4Bounds, QRect(0, 0, 29699, 20999)).rectangle(a4Bounds, qRgb(0, 0, 255)).bytes()
        << QSize(1123, 794);
    QTest::newRow("frame away from the origin")
        << EmfDrawing(QRect(0, 0, 96, 48), QRect(1000, 2000, 2540, 1270)).rectangle(QRect(0, 0, 96, 48), qRgb(0, 0, 255)).bytes()
        << QSize(96, 48);
}

void tst_EngineEmf::measuresTheFrame()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);

    QVERIFY(sniffs(formatFor(EmfFormatCode), inputOf(bytes)));
    ProbeResult probed;
    QCOMPARE(probeWith(formatFor(EmfFormatCode), inputOf(bytes), probed), Success);
    QCOMPARE(probed.formatCode, int32_t(EmfFormatCode));
    QCOMPARE(QSize(probed.width, probed.height), size);
    QCOMPARE(probed.dpiX, 96);
    QCOMPARE(probed.dpiY, 96);

    DecodeResult result;
    QCOMPARE(decodeAs(EmfFormatCode, bytes, result), Success);
    QCOMPARE(QSize(result.raster.width, result.raster.height), size);
    QCOMPARE(result.raster.bitsPerPixel, 32);
    QVERIFY(result.raster.hasAlpha);
    QCOMPARE(result.raster.dpiX, 96);
    QCOMPARE(result.encodedLength, qint64(bytes.size()));
    const QImage image = imageFromRaster(result.raster);
    QCOMPARE(image.pixel(size.width() * 3 / 4, size.height() / 2), qRgb(0, 0, 255));
}

void tst_EngineEmf::rasterisesAtTheVectorResolution_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QSize>("size");

    QTest::newRow("own") << 0 << QSize(192, 96);
    QTest::newRow("half") << 48 << QSize(96, 48);
    QTest::newRow("double") << 192 << QSize(384, 192);
}

void tst_EngineEmf::rasterisesAtTheVectorResolution()
{
    QFETCH(int, dpi);
    QFETCH(QSize, size);

    DecodeResult result;
    QCOMPARE(decodeAs(EmfFormatCode, halfRedEmf(192, 96), result, dpi), Success);
    const QImage image = imageFromRaster(result.raster);
    QCOMPARE(image.size(), size);
    QCOMPARE(result.raster.dpiX, dpi ? dpi : 96);
    compareHalves(image);
}

void tst_EngineEmf::largeDrawingsComeDownToTheLimitByPath_data()
{
    QTest::addColumn<QSize>("drawing");
    QTest::addColumn<QSize>("size");

    QTest::newRow("wide") << QSize(2016, 1008) << QSize(1008, 504);
    QTest::newRow("tall") << QSize(1008, 2016) << QSize(504, 1008);
    QTest::newRow("uneven") << QSize(4104, 504) << QSize(984, 121);
    QTest::newRow("coarse: 4 DPI") << QSize(20016, 1008) << QSize(834, 42);
    QTest::newRow("small") << QSize(480, 240) << QSize(480, 240);
}

void tst_EngineEmf::largeDrawingsComeDownToTheLimitByPath()
{
    QFETCH(QSize, drawing);
    QFETCH(QSize, size);

    QTemporaryDir dir;
    const QString fileName = writeTemporary(dir, QStringLiteral("drawing.emf"),
                                            halfRedEmf(drawing.width(), drawing.height()));
    OwnedBitmap bitmap;
    EngineFileInfo probed;
    QCOMPARE(decodeDrawingFile(fileName, bitmap, probed), EngineSuccess);
    QCOMPARE(probed.formatCode, uint32_t(EmfFormatCode));
    QCOMPARE(QSize(probed.pixelWidth, probed.pixelHeight), drawing);
    QCOMPARE(QSize(bitmap.record.width, bitmap.record.height), size);
    compareHalves(imageOf(&bitmap.record));
}

void tst_EngineEmf::refusesDrawingsPastTheLimitsReach()
{
    // Past 98304 pixels the limit's resolution rounds down to 0, which
    // asks for the drawing's own size: refused, not allocated.
    QTemporaryDir dir;
    OwnedBitmap bitmap;
    EngineFileInfo probed;
    QCOMPARE(decodeDrawingFile(writeTemporary(dir, QStringLiteral("huge.emf"), halfRedEmf(100008, 1008)), bitmap,
                               probed),
             EngineStatus(TooLarge));
    QCOMPARE(probed.pixelWidth, 100008);
    QVERIFY(!bitmap.filled);
}

void tst_EngineEmf::streamsUseTheResolutionLastSet()
{
    QTemporaryDir dir;
    OwnedBitmap first;
    EngineFileInfo probed;
    QCOMPARE(decodeDrawingFile(writeTemporary(dir, QStringLiteral("large.emf"), halfRedEmf(2016, 1008)), first,
                               probed),
             EngineSuccess);
    OwnedBitmap second;
    EngineFileInfo info = emptyFileInfo();
    QCOMPARE(decodeBytes(halfRedEmf(192, 96), second, &info), EngineSuccess);
    QCOMPARE(QSize(second.record.width, second.record.height), QSize(96, 48));
    QCOMPARE(info.dpiX, 48);
}

void tst_EngineEmf::refusesMalformedFilesQuietly_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray valid = halfRedEmf(96, 48);
    QTest::newRow("header cut short") << valid.left(60);
    QTest::newRow("header alone") << valid.left(88);
    QByteArray oversized = valid;
    oversized.replace(88 + 4, 4, QByteArray("\xF0\xFF\xFF\x7F", 4));
    QTest::newRow("record longer than the file") << oversized;
    QByteArray empty = valid;
    empty.replace(88 + 4, 4, QByteArray(4, '\0'));
    QTest::newRow("record of no length") << empty;
    QByteArray noFrame = valid;
    noFrame.replace(24, 16, QByteArray(16, '\0'));
    QTest::newRow("no frame") << noFrame;
    QTest::newRow("noise after the header") << valid.left(88) + noiseBytes(4000);
}

void tst_EngineEmf::refusesMalformedFilesQuietly()
{
    QFETCH(QByteArray, bytes);

    const WatchedDecode decode = decodeWatchingStandardError(bytes);
    QVERIFY(decode.status != EngineSuccess);
    QVERIFY(!decode.filled);
    QCOMPARE(decode.printed, QByteArray());
}

void tst_EngineEmf::childProcessesAreFedBoundedAndReaped_data()
{
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("maxOutput");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("output");

    QTest::newRow("input and padding come back")
        << QByteArray("/bin/cat") << QByteArray("abc") << 100 << int(Success) << QByteArray("abc").append(16, '\0');
    QTest::newRow("large input while it writes")
        << QByteArray("/bin/cat") << QByteArray(3 << 20, 'x') << (4 << 20) << int(Success)
        << QByteArray(3 << 20, 'x').append(16, '\0');
    QTest::newRow("too much output") << QByteArray("/bin/cat") << QByteArray(1 << 20, 'y') << 1000
                                     << int(TooLarge) << QByteArray();
    QTest::newRow("failure status") << QByteArray("/bin/sh") << QByteArray("echo partial; exit 3\n") << 100
                                    << int(BadData) << QByteArray();
    QTest::newRow("killed when late") << QByteArray("/bin/sh") << QByteArray("sleep 30\n") << 100
                                      << int(Failure) << QByteArray();
    QTest::newRow("stops reading early")
        << QByteArray("/bin/sh") << QByteArray("exec 0</dev/null; echo done\n").append(8 << 20, '#') << 100
        << int(Success) << QByteArray("done\n");
    QTest::newRow("relative program") << QByteArray("cat") << QByteArray("abc") << 100 << int(BadArgument)
                                      << QByteArray();
    QTest::newRow("missing program") << QByteArray("/nonexistent/helper") << QByteArray("abc") << 100
                                     << int(Failure) << QByteArray();
}

void tst_EngineEmf::childProcessesAreFedBoundedAndReaped()
{
    QFETCH(QByteArray, program);
    QFETCH(QByteArray, input);
    QFETCH(int, maxOutput);
    QFETCH(int, status);
    QFETCH(QByteArray, output);

    QByteArray collected;
    QCOMPARE(int(run(program.constData(), input, 16, size_t(maxOutput), 2000, collected)), status);
    QCOMPARE(collected, output);
    QCOMPARE(waitpid(-1, nullptr, WNOHANG), pid_t(-1));
}

void tst_EngineEmf::readsTheSampleCorpus()
{
    const QDir corpus(QStringLiteral(VY_CORPUS "/emf"));
    if (!corpus.exists())
        QSKIP("no sample corpus");
    // Drawn only in EMF+ records, which libemf2svg leaves out, or with
    // nothing to draw at all.
    const QStringList blank = { "EA-test-file-010.emf", "EA-test-file-012.emf", "EA-test-file-013.emf",
                                "EA-test-file-014.emf", "test_libuemf_p_ref.emf", "test-030.emf" };
    QStringList problems;
    int read = 0;
    QDirIterator it(corpus.path(), { "*.emf" }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString fileName = it.next();
        const QString name = corpus.relativeFilePath(fileName);
        OwnedBitmap bitmap;
        EngineFileInfo probed;
        EngineStatus status = EngineSuccess;
        const QByteArray printed = standardErrorDuring([&] { status = decodeDrawingFile(fileName, bitmap, probed); });
        if (!printed.isEmpty())
            problems << name + QStringLiteral(" printed ") + QString::fromLocal8Bit(printed);
        if (status != EngineSuccess) {
            problems << name + QStringLiteral(" failed with status ") + QString::number(status);
            continue;
        }
        ++read;
        const QImage image = imageOf(&bitmap.record);
        if (qMax(image.width(), image.height()) > 1024)
            problems << name + QStringLiteral(" is past the limit");
        if (isUniform(image) != blank.contains(it.fileName()))
            problems << name + (isUniform(image) ? QStringLiteral(" is blank") : QStringLiteral(" is no longer blank"));
    }
    QVERIFY(read >= 30);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
}

QTEST_GUILESS_MAIN(tst_EngineEmf)
#include "tst_engine_emf.moc"
