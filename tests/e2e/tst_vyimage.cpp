// SPDX-License-Identifier: LGPL-2.1-or-later
#include <QtCore/qdir.h>
#include <QtCore/qfile.h>
#include <QtCore/qjsonarray.h>
#include <QtCore/qjsondocument.h>
#include <QtCore/qjsonobject.h>
#include <QtCore/qpluginloader.h>
#include <QtCore/qprocess.h>
#include <QtCore/qregularexpression.h>
#include <QtCore/qtemporarydir.h>
#include <QtGui/qimage.h>
#include <QtGui/qimageiohandler.h>
#include <QtTest/qtest.h>

#include <memory>

// The vyimage program, run as a user runs it.
class tst_VyImage : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order they are declared. A slot whose name ends in
    // _data runs first and fills a table, and the slot of the same name without the ending then
    // runs once for each row.
    void formatsTellsWhatEachNameDoes_data();
    void formatsTellsWhatEachNameDoes();
    void infoDescribesRealFiles_data();
    void infoDescribesRealFiles();
    void infoJsonReportsEachFile();
    void convertKeepsThePixels_data();
    void convertKeepsThePixels();
    void batchConvertsTheRestAndLeavesNoPartialFile_data();
    void batchConvertsTheRestAndLeavesNoPartialFile();
    void batchConvertsTheFilesOfAList_data();
    void batchConvertsTheFilesOfAList();
    void existingOutputIsKeptWithoutForce_data();
    void existingOutputIsKeptWithoutForce();
    void badArgumentsSayWhatWasExpected_data();
    void badArgumentsSayWhatWasExpected();
    void everyCommandHasHelp_data();
    void everyCommandHasHelp();
};

namespace {

// These globals are built in the order they stand, and the three samples are made from data, so
// data must stay first.
const QString data = QStringLiteral(VY_TEST_DATA);
const QString pcxSample = data + QLatin1String("/pcx/odd_stride.pcx");
const QString jp2Sample = data + QLatin1String("/jp2/rgb_trns_ycbc.jp2");
const QString pngSample = data + QLatin1String("/png/tbrn2c08.png");

// What one run of the program left behind. The exit code stays -1 when the program did not end
// normally, so a comparison with 0, 1 or 2 then fails.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the program, feeds it input and waits for the end. The plug-in option goes in at index 1,
// behind the command: {"info", "a.pcx"} runs as info --plugin=PATH a.pcx. Pass false to see how
// the program behaves when nobody names a plug-in.
Run vyimage(const QStringList &args, bool explicitPlugin = true, const QByteArray &input = QByteArray())
{
    QProcess process;
    QStringList all = args;
    // With no arguments there is no command to put the option behind, so the list stays empty and
    // the "no command" case really runs without any.
    if (explicitPlugin && !all.isEmpty())
        all.insert(1, QStringLiteral("--plugin=" VY_PLUGIN_PATH));
    process.start(QStringLiteral(VY_TOOLS_DIR "/vyimage/vyimage"), all);
    // QProcess holds the bytes until the program takes them. Closing the channel then gives the
    // program an end of input; without it a program that reads standard input to its end would
    // wait until the time limit below.
    process.write(input);
    process.closeWriteChannel();
    Run result;
    // Two minutes is the limit. A crash counts as not finished too, and the reason goes into err,
    // where the QVERIFY2 checks print it.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        result.err = QStringLiteral("vyimage did not finish: ") + process.errorString();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// Reads an image through the plug-in itself, without vyimage, so that a converted file is judged
// by its pixels and not by what the program says of it. The result is a null image when the
// plug-in does not load, the file does not open or nothing is read.
QImage decode(const QString &path)
{
    // Static, so the module is loaded at the first call and used again by the later ones.
    static QPluginLoader loader(QStringLiteral(VY_PLUGIN_PATH));
    auto *plugin = qobject_cast<QImageIOPlugin *>(loader.instance());
    QFile file(path);
    QImage image;
    if (plugin && file.open(QIODevice::ReadOnly)) {
        // The format name is left empty, so a caller gives only a path. The handler ends with this
        // block, before the file it reads from is closed.
        std::unique_ptr<QImageIOHandler> handler(plugin->create(&file, QByteArray()));
        handler->read(&image);
    }
    // One common format, because images of different depths would not compare equal even with the
    // same colours.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Names only, sorted, so that a test can compare the whole list. Hidden files are included so that
// a leftover whose name begins with a dot shows up. A folder that does not exist gives an empty
// list.
QStringList everythingIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// True only if the file opened and took all the bytes. The file is closed on return, so another
// process can read it right after.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gives an empty array for a file that does not open, the same as for an empty file.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The second value is the rest of the name's row in the printed table, with each run of blanks
// reduced to one.
void tst_VyImage::formatsTellsWhatEachNameDoes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("columns");
    for (const char *name : {"TIF", "TIFF", "PCX", "GIF", "TGA", "JP2"})
        QTest::newRow(name) << name << "yes yes yes";
    QTest::newRow("JPEG") << "JPEG" << "yes - yes";
    QTest::newRow("JPG") << "JPG" << "yes - yes";
    QTest::newRow("PNG") << "PNG" << "- - yes";
    QTest::newRow("BMP") << "BMP" << "- - yes";
}

void tst_VyImage::formatsTellsWhatEachNameDoes()
{
    QFETCH(QString, name);
    QFETCH(QString, columns);

    // Static, so the program runs once and all rows look into the same output. It is run without
    // --plugin: the first line of output must show that it found this very module by itself.
    static const Run formats = vyimage({QStringLiteral("formats")}, false);
    QCOMPARE(formats.exitCode, 0);
    const QStringList lines = formats.out.split(QLatin1Char('\n'));
    QCOMPARE(lines.first(), QStringLiteral("plug-in: ") + QFileInfo(QStringLiteral(VY_PLUGIN_PATH)).absoluteFilePath());
    // The name must start the line and be followed by a blank. Otherwise TIF would also pick the
    // TIFF row and the count of one would fail.
    const QStringList row = lines.filter(QRegularExpression(QLatin1Char('^') + name + QLatin1String("\\s")));
    QCOMPARE(row.size(), 1);
    QCOMPARE(row.first().simplified(), name + QLatin1Char(' ') + columns);
}

// The description is part of a regular expression, not plain text: \d+x\d+ accepts whatever
// resolution is printed, while the 300x300 of the PCX sample is fixed.
void tst_VyImage::infoDescribesRealFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("description");
    // Files that store no resolution get whatever the engine reports.
    QTest::newRow("8-bit PCX") << pcxSample << "PCX, 371x150, 32-bit, 300x300 dpi, no alpha";
    QTest::newRow("JP2 with alpha") << jp2Sample << "JP2, 64x64, 32-bit, \\d+x\\d+ dpi, alpha";
    QTest::newRow("1-bit PNG") << data + "/png/basi0g01.png" << "PNG, 32x32, 1-bit, \\d+x\\d+ dpi, no alpha";
    QTest::newRow("PNG with a tRNS colour") << pngSample << "PNG, 32x32, 32-bit, \\d+x\\d+ dpi, alpha";
    QTest::newRow("CMYK JPEG") << data + "/jpeg/pil_sample_cmyk.jpg" << "JPEG, 100x100, 32-bit, \\d+x\\d+ dpi, no alpha";
}

void tst_VyImage::infoDescribesRealFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, description);
    const Run info = vyimage({QStringLiteral("info"), file});
    QVERIFY2(info.exitCode == 0, qPrintable(info.err));
    // The path is escaped because its dots would match any character; the description is not, as
    // it is a pattern. Both go into a single arg() call, so a percent sign in the path cannot be
    // taken for a place to fill.
    const QRegularExpression expected(QStringLiteral("^%1: %2\\n$").arg(QRegularExpression::escape(file), description));
    QVERIFY2(expected.match(info.out).hasMatch(), qPrintable(info.out));
}

// The missing file stands between two good ones, which shows that a failure neither ends the run
// nor shifts the others: the array keeps an entry for each argument, in their order.
void tst_VyImage::infoJsonReportsEachFile()
{
    const QString missing = data + QLatin1String("/no-such-file.pcx");
    const Run info = vyimage({QStringLiteral("info"), QStringLiteral("--json"), pcxSample, missing, jp2Sample});
    // One failed file is enough for exit code 1, although the other two were described. The
    // failure is told twice, on standard error and in the file's own JSON entry.
    QCOMPARE(info.exitCode, 1);
    QVERIFY(info.err.contains(missing));

    QJsonParseError error;
    // Text that does not parse gives an empty array, so the parse error is checked before the size
    // to report the real cause.
    const QJsonArray files = QJsonDocument::fromJson(info.out.toUtf8(), &error).array();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(files.size(), 3);
    const QJsonObject pcx = files.at(0).toObject();
    QCOMPARE(pcx.value("file").toString(), pcxSample);
    QCOMPARE(pcx.value("format").toString(), QStringLiteral("PCX"));
    QCOMPARE(pcx.value("width").toInt(), 371);
    QCOMPARE(pcx.value("height").toInt(), 150);
    QCOMPARE(pcx.value("dpiX").toInt(), 300);
    // The default is the opposite of the expected value, so a missing "alpha" key fails here
    // instead of passing as false. The check of the JP2 below gets the same from toBool's own
    // default, false.
    QCOMPARE(pcx.value("alpha").toBool(true), false);
    QCOMPARE(files.at(1).toObject().value("file").toString(), missing);
    QVERIFY(files.at(1).toObject().value("error").toString().contains(missing));
    QCOMPARE(files.at(2).toObject().value("alpha").toBool(), true);
}

// The lossless column says whether the pixels must come back exactly. For jpg only the size is
// compared.
void tst_VyImage::convertKeepsThePixels_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("lossless");
    for (const char *suffix : {"tif", "tiff", "pcx", "tga", "bmp", "png", "jp2", "gif"})
        QTest::addRow("PCX to %s", suffix) << pcxSample << suffix << true;
    for (const char *suffix : {"tif", "tga", "png", "jp2"})
        QTest::addRow("JP2 with alpha to %s", suffix) << jp2Sample << suffix << true;
    QTest::newRow("PCX to jpg") << pcxSample << "jpg" << false;
}

void tst_VyImage::convertKeepsThePixels()
{
    QFETCH(QString, input);
    QFETCH(QString, suffix);
    QFETCH(bool, lossless);

    // A new folder for each row, so the listing below can ask for exactly one file; anything the
    // program left beside its output would fail it.
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("converted.") + suffix);
    const Run convert = vyimage({QStringLiteral("convert"), input, output});
    QVERIFY2(convert.exitCode == 0, qPrintable(convert.err));
    QCOMPARE(convert.out, QStringLiteral("%1 -> %2\n").arg(input, output));
    QCOMPARE(everythingIn(dir.path()), QStringList{QFileInfo(output).fileName()});

    // Input and output are decoded by the same plug-in and brought to one format, so a difference
    // comes from the conversion and not from the depth of the stored file.
    const QImage original = decode(input);
    const QImage converted = decode(output);
    QCOMPARE(converted.size(), original.size());
    if (lossless)
        QCOMPARE(converted, original);
}

// The rows name inputs by their bare file names; outputs is what the folder must hold afterwards,
// in sorted order, and failing is what standard error must mention.
void tst_VyImage::batchConvertsTheRestAndLeavesNoPartialFile_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QStringList>("failing");

    const QStringList inputs{"first.pcx", "corrupt.pcx", "second.jp2", "third.png"};
    QTest::newRow("one corrupt input") << "TIF" << inputs << QStringList{"first.tif", "second.tif", "third.tif"}
                                       << QStringList{"corrupt.pcx"};
    // No input can be saved here, so nothing may be left in the output folder and each input is
    // reported as failed.
    QTest::newRow("a format the plug-in cannot save") << "NOPE" << QStringList{"first.pcx", "second.jp2"}
                                                      << QStringList() << QStringList{"first.pcx", "second.jp2"};
    // Both first.pcx and first.png would become first.tif. The earlier argument gets the name and
    // the later one fails, while second.jp2 is still converted.
    QTest::newRow("two inputs with one output name") << "TIF" << QStringList{"first.pcx", "first.png", "second.jp2"}
                                                     << QStringList{"first.tif", "second.tif"} << QStringList{"first.png"};
}

void tst_VyImage::batchConvertsTheRestAndLeavesNoPartialFile()
{
    QFETCH(QString, format);
    QFETCH(QStringList, inputs);
    QFETCH(QStringList, outputs);
    QFETCH(QStringList, failing);

    QTemporaryDir dir;
    const QByteArray pcx = readBytes(pcxSample);
    QVERIFY(writeBytes(dir.filePath("first.pcx"), pcx));
    // Only the first third of the file is kept, so its beginning is that of a real PCX and the
    // data breaks off later.
    QVERIFY(writeBytes(dir.filePath("corrupt.pcx"), pcx.left(pcx.size() / 3)));
    QVERIFY(QFile::copy(jp2Sample, dir.filePath("second.jp2")));
    QVERIFY(QFile::copy(pngSample, dir.filePath("third.png")));
    QVERIFY(QFile::copy(pngSample, dir.filePath("first.png")));
    // All five files exist in every row, but only those the row lists are given to the program, in
    // the row's order.
    QStringList paths;
    for (const QString &input : qAsConst(inputs))
        paths << dir.filePath(input);

    // The test does not create this folder; the program has to.
    const QString out = dir.filePath(QStringLiteral("out"));
    const Run convert = vyimage(QStringList{QStringLiteral("convert"), QStringLiteral("--to"), format,
                                            QStringLiteral("--out"), out} + paths);
    // One failure makes the exit code 1 even when the rest was converted.
    QCOMPARE(convert.exitCode, failing.isEmpty() ? 0 : 1);
    QCOMPARE(everythingIn(out), outputs);
    for (const QString &name : qAsConst(failing))
        QVERIFY2(convert.err.contains(dir.filePath(name)), qPrintable(convert.err));
    // One line for each failure and no others: the first row, with one corrupt input, must give
    // exactly one.
    QCOMPARE(convert.err.count(QLatin1Char('\n')), failing.size());
    for (const QString &name : qAsConst(outputs))
        QVERIFY2(convert.out.contains(QStringLiteral(" -> ") + QDir(out).filePath(name)), qPrintable(convert.out));
    // The summary comes last. For the first row it reads "3 of 4 converted, 1 failed", for the two
    // inputs with one output name "2 of 3 converted, 1 failed".
    QVERIFY(convert.out.endsWith(QStringLiteral("%1 of %2 converted, %3 failed\n")
                                     .arg(outputs.size()).arg(inputs.size()).arg(failing.size())));
}

// The four rows pair each source of the list with each separator.
void tst_VyImage::batchConvertsTheFilesOfAList_data()
{
    QTest::addColumn<bool>("fromStandardInput");
    QTest::addColumn<bool>("nulSeparated");
    QTest::newRow("list file, one a line") << false << false;
    QTest::newRow("list file, NUL-separated") << false << true;
    QTest::newRow("standard input, one a line") << true << false;
    QTest::newRow("standard input, NUL-separated") << true << true;
}

// Names are taken whole, blanks and all; empty entries are skipped; FILEs
// given as arguments join those of the list.
void tst_VyImage::batchConvertsTheFilesOfAList()
{
    QFETCH(bool, fromStandardInput);
    QFETCH(bool, nulSeparated);
    QTemporaryDir dir;
    const QStringList names{"first one.pcx", " leading blank.jp2", "third.png"};
    QVERIFY(QFile::copy(pcxSample, dir.filePath(names.at(0))));
    QVERIFY(QFile::copy(jp2Sample, dir.filePath(names.at(1))));
    QVERIFY(QFile::copy(pngSample, dir.filePath(names.at(2))));
    const char separator = nulSeparated ? '\0' : '\n';
    // Two names go into the list and the third is left for the command line. Each name is followed
    // by two separators, which makes an empty entry after it.
    QByteArray list;
    for (const QString &name : names.mid(0, 2))
        list += QFile::encodeName(dir.filePath(name)) + separator + separator;
    // In the line lists each pair of newlines becomes one CR LF, so those rows test that the CR is
    // not taken as part of the name. The empty entries therefore remain only in the NUL-separated
    // lists.
    if (!nulSeparated)
        list.replace(QByteArray(1, separator) + separator, "\r\n");
    // The file is written in every row. For standard input it goes unused: the LIST argument is
    // "-" and the same bytes are sent through the pipe.
    const QString listFile = dir.filePath(QStringLiteral("list"));
    QVERIFY(writeBytes(listFile, list));

    const QString out = dir.filePath(QStringLiteral("out"));
    QStringList args{"convert", "--to", "TIF", "--out", out, "--files-from",
                     fromStandardInput ? QStringLiteral("-") : listFile};
    if (nulSeparated)
        args << QStringLiteral("-0");
    args << dir.filePath(names.at(2));
    const Run convert = vyimage(args, true, fromStandardInput ? list : QByteArray());
    QVERIFY2(convert.exitCode == 0, qPrintable(convert.err));
    // A blank sorts before letters, so " leading blank.tif" comes first; had the blank been
    // trimmed, the name would differ. The outer parentheses keep the macro from splitting its
    // arguments at the commas in the braces.
    QCOMPARE(everythingIn(out), (QStringList{" leading blank.tif", "first one.tif", "third.tif"}));
    QCOMPARE(decode(QDir(out).filePath("first one.tif")), decode(pcxSample));
    // With no failures the summary ends after "converted" and has no count of failed files.
    QVERIFY2(convert.out.endsWith(QStringLiteral("3 of 3 converted\n")), qPrintable(convert.out));
}

// The rows cross the two ways of naming an output with the two ways a name can be taken: by an
// ordinary file or by a link that points nowhere.
void tst_VyImage::existingOutputIsKeptWithoutForce_data()
{
    QTest::addColumn<bool>("batch");
    QTest::addColumn<bool>("takenLater");
    QTest::newRow("IN OUT") << false << false;
    QTest::newRow("--to --out") << true << false;
    QTest::newRow("IN OUT, the name taken after it was looked for") << false << true;
    QTest::newRow("--to --out, the name taken after it was looked for") << true << true;
}

// A name taken after the converter looked for it is what a link pointing
// nowhere looks like: there to a rename, not to a look for a file. The
// finished output must not replace it.
void tst_VyImage::existingOutputIsKeptWithoutForce()
{
    QFETCH(bool, batch);
    QFETCH(bool, takenLater);

    QTemporaryDir dir;
    // The name must be the sample's base name with the suffix tga, because the --to --out form
    // builds the output name itself and has to arrive at this same path.
    const QString output = dir.filePath(QStringLiteral("odd_stride.tga"));
    const QByteArray precious("not an image, but somebody's");
    const QString nowhere = dir.filePath(QStringLiteral("nowhere"));
    // The target nowhere is never created, so the link exists while a look for a file at its path
    // finds none.
    QVERIFY(takenLater ? QFile::link(nowhere, output) : writeBytes(output, precious));
    const QStringList args = batch ? QStringList{"convert", "--to", "TGA", "--out", dir.path(), pcxSample}
                                   : QStringList{"convert", pcxSample, output};

    const Run kept = vyimage(args);
    QCOMPARE(kept.exitCode, 1);
    QVERIFY2(kept.err.contains(output), qPrintable(kept.err));
    // The link must still point where it did, and it must be the only entry. QDir::System is
    // needed for the listing, since QDir counts broken links as system files and would otherwise
    // leave them out. These rows end here and do not try --force.
    if (takenLater) {
        QCOMPARE(QFileInfo(output).symLinkTarget(), nowhere);
        const QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden
                                                            | QDir::NoDotAndDotDot);
        QCOMPARE(left, QStringList{QFileInfo(output).fileName()});
        return;
    }
    QVERIFY2(kept.err.contains(QStringLiteral("--force")), qPrintable(kept.err));
    QCOMPARE(readBytes(output), precious);

    // The same command with --force added must now succeed and put the image in place of the old
    // bytes, again with nothing left beside it.
    const Run replaced = vyimage(args + QStringList{QStringLiteral("--force")});
    QVERIFY2(replaced.exitCode == 0, qPrintable(replaced.err));
    QCOMPARE(decode(output), decode(pcxSample));
    QCOMPARE(everythingIn(dir.path()), QStringList{QFileInfo(output).fileName()});
}

// The expected text is a part of the message, not the whole of it. None of the named inputs has to
// exist, as each run must stop at its arguments.
void tst_VyImage::badArgumentsSayWhatWasExpected_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no command") << QStringList() << "usage: vyimage COMMAND";
    QTest::newRow("unknown command") << QStringList{"resize"} << "unknown command resize (expected formats, info, convert or thumbnail";
    QTest::newRow("unknown option") << QStringList{"info", "--deep", "x.pcx"} << "unknown option --deep";
    QTest::newRow("info without files") << QStringList{"info"} << "expected at least one FILE";
    QTest::newRow("convert with one file") << QStringList{"convert", "a.pcx"} << "expected IN OUT, or --to NAME --out DIR FILE...";
    QTest::newRow("--to without --out") << QStringList{"convert", "--to", "TIF", "a.pcx"} << "--to NAME and --out DIR go together";
    QTest::newRow("--to without files") << QStringList{"convert", "--to", "TIF", "--out", "d"} << "expected at least one FILE after";
    QTest::newRow("option without value") << QStringList{"convert", "a.pcx", "--to"} << "--to expects NAME";
    QTest::newRow("option instead of value") << QStringList{"convert", "--to", "--force", "a.pcx"} << "--to expects NAME, not --force";
    QTest::newRow("no suffix") << QStringList{"convert", "a.pcx", "b"} << "cannot tell the format of b";
    QTest::newRow("bad --jobs") << QStringList{"convert", "-j", "0", "a.pcx", "b.tif"} << "--jobs expects a whole number";
    QTest::newRow("flag with a value") << QStringList{"convert", "--force=yes", "a.pcx", "b.tif"} << "--force takes no value";
    QTest::newRow("-0 without a list") << QStringList{"convert", "-0", "--to", "TIF", "--out", "d", "a.pcx"}
                                       << "-0 is for the names of --files-from LIST";
    QTest::newRow("list without --to") << QStringList{"convert", "--files-from", "-", "a.pcx", "b.tif"}
                                       << "--files-from LIST goes with --to NAME --out DIR";
    QTest::newRow("thumbnail without size") << QStringList{"thumbnail", "a.pcx", "b.png"} << "-s expects a whole number";
    QTest::newRow("no such module") << QStringList{"formats", "--plugin", "/nonexistent/module.so"}
                                    << "cannot load the plug-in /nonexistent/module.so";
}

void tst_VyImage::badArgumentsSayWhatWasExpected()
{
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    // A row that brings its own --plugin is run as it stands, so that its path is the only one
    // given.
    const Run run = vyimage(args, !args.contains(QStringLiteral("--plugin")));
    // Exit code 2 means the command line was wrong, as against 1 for files that failed. Standard
    // output must stay empty, so a caller that reads it gets no error text there.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(expected), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
}

// Each command is asked in both forms, --help after it and help before it, and both must begin
// with the same usage line.
void tst_VyImage::everyCommandHasHelp_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("usage");
    for (const char *command : {"formats", "info", "convert", "thumbnail"}) {
        QTest::addRow("%s --help", command) << QStringList{command, "--help"} << QStringLiteral("usage: vyimage ") + command;
        QTest::addRow("help %s", command) << QStringList{"help", command} << QStringLiteral("usage: vyimage ") + command;
    }
    QTest::newRow("--help") << QStringList{"--help"} << "usage: vyimage COMMAND";
}

void tst_VyImage::everyCommandHasHelp()
{
    QFETCH(QStringList, args);
    QFETCH(QString, usage);
    // No plug-in is named, so the arguments reach the program exactly as the row gives them.
    const Run run = vyimage(args, false);
    QCOMPARE(run.exitCode, 0);
    // Help that was asked for goes to standard output with exit code 0 and must start with the
    // usage line; standard error stays empty.
    QVERIFY2(run.out.startsWith(usage), qPrintable(run.out));
    QVERIFY(run.out.contains(QStringLiteral("--help")));
    QVERIFY(run.err.isEmpty());
}

// Only a QCoreApplication is set up, which is enough for QImage and QProcess and needs no display.
QTEST_GUILESS_MAIN(tst_VyImage)
#include "tst_vyimage.moc"
