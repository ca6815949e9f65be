// SPDX-License-Identifier: LGPL-2.1-or-later
#include "childprocess.h"
#include "documents.h"
#include "formattest.h"

#include <QtCore/qtemporarydir.h>
#include <QtTest/qtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

// The confinement of programs that are not ours: what a child sees of its
// parent, and what is left of it after its time runs out.

using namespace vyengine;

namespace {

constexpr char Shell[] = "/bin/sh";
// 1 GiB in bytes. The "address space" row expects the same limit in KiB, 1048576.
constexpr size_t AddressSpace = size_t(1) << 30;

// Runs the script with "sh -c" under a 1 MiB output limit and a time limit of ten seconds unless
// told otherwise. The run only points at the script, the input and the argument list, which all
// live until runChild() returns. Output is replaced on failure too, which lets tests check that a
// failed run hands back nothing.
Status runConfined(const char *script, QByteArray &output, int timeoutMs = 10000,
                   const QByteArray &input = QByteArray())
{
    // The list begins after the program's name, and the null pointer ends it.
    const char *const arguments[] = { "-c", script, nullptr };
    ChildRun run;
    run.program = Shell;
    run.arguments = arguments;
    run.input = reinterpret_cast<const uint8_t *>(input.constData());
    run.inputSize = size_t(input.size());
    run.maxOutput = 1 << 20;
    run.timeoutMs = timeoutMs;
    run.maxAddressSpace = AddressSpace;
    std::vector<uint8_t> bytes;
    const Status status = runChild(run, bytes);
    output = bytesOf(bytes);
    return status;
}

// Splitting an empty array gives one empty element; removing it makes no output an empty list.
// Blank lines inside the output vanish as well, so an unset variable shows as a missing line.
QByteArrayList linesOf(const QByteArray &output)
{
    QByteArrayList lines = output.trimmed().split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

} // namespace

class tst_EngineChildProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void confinedChildrenSeeOnlyWhatTheyAreGiven_data();
    void confinedChildrenSeeOnlyWhatTheyAreGiven();
    void confinedChildrenKeepNoDescriptorOfOurs();
    void confinedChildrenWorkInAPrivateDirectoryRemovedAfter();
    void confinedChildrenHaveNoNetwork();
    void childrenPastTheirTimeAreKilledWithWhatTheyStarted();
    void confinedChildrenFailOnTheirExitStatus();
    void programsThatAreNotThereAreNotInstalled();
    void outputFillsTheCallersBytes_data();
    void outputFillsTheCallersBytes();
};

void tst_EngineChildProcess::initTestCase()
{
    // When this fails Qt Test runs none of the other tests, which all but one need the shell.
    QVERIFY(isInstalled(Shell));
}

void tst_EngineChildProcess::confinedChildrenSeeOnlyWhatTheyAreGiven_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("input and output") << QByteArray("cat") << QByteArray("fed through a pipe");
    QTest::newRow("address space, KiB") << QByteArray("ulimit -v") << QByteArray::number(qulonglong(AddressSpace >> 10));
    QTest::newRow("no core files") << QByteArray("ulimit -c") << QByteArray("0");
    QTest::newRow("search path") << QByteArray("echo \"$PATH\"") << QByteArray("/usr/bin:/bin");
    QTest::newRow("locale") << QByteArray("echo \"$LC_ALL\"") << QByteArray("C");
    // The brackets make an empty value visible: an inherited variable would print "[visible]".
    QTest::newRow("none of our variables") << QByteArray("echo \"[$VY_CHILD_SECRET]\"") << QByteArray("[]");
    QTest::newRow("no privileges to gain") << QByteArray("grep NoNewPrivs /proc/self/status | tr -d ' \\t'")
                                           << QByteArray("NoNewPrivs:1");
    // $$ is the shell's process id, equal to its group id only if it leads a group. Otherwise
    // nothing is printed and the script's exit status is not zero.
    QTest::newRow("a process group of its own")
        << QByteArray("[ \"$(ps -o pgid= -p $$ | tr -d ' ')\" = \"$$\" ] && echo own") << QByteArray("own");
}

void tst_EngineChildProcess::confinedChildrenSeeOnlyWhatTheyAreGiven()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, expected);
    // Set in the parent just before the run, so that there is something the child could inherit.
    qputenv("VY_CHILD_SECRET", "visible");
    QByteArray output;
    // Each row gets the same input, but only "cat" reads it.
    QCOMPARE(runConfined(script.constData(), output, 10000, "fed through a pipe"), Success);
    qunsetenv("VY_CHILD_SECRET");
    QCOMPARE(output.trimmed(), expected);
}

void tst_EngineChildProcess::confinedChildrenKeepNoDescriptorOfOurs()
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("held")));
    const int held = open(path.constData(), O_CREAT | O_WRONLY, 0600);     // inheritable
    // Rules out a failed open, which gives -1, and the numbers 0 to 2, among which a leaked
    // descriptor would not be noticed below.
    QVERIFY(held > 2);
    QByteArray output;
    const Status status = runConfined("ls /proc/$$/fd", output);
    // Closed before the comparisons, since a failing one returns at once.
    close(held);
    QCOMPARE(status, Success);
    QCOMPARE(linesOf(output), QByteArrayList({ "0", "1", "2" }));
}

void tst_EngineChildProcess::confinedChildrenWorkInAPrivateDirectoryRemovedAfter()
{
    QByteArray output;
    // Prints five lines: the working directory, HOME, TMPDIR, the number of entries and the mode.
    // The nested file made afterwards means that the directory is not empty when it has to be
    // removed.
    QCOMPARE(runConfined("pwd; echo \"$HOME\"; echo \"$TMPDIR\"; ls -A | wc -l; stat -c %a .; mkdir -p left/behind; "
                         "touch left/behind/file",
                         output),
             Success);
    const QByteArrayList lines = linesOf(output);
    QCOMPARE(lines.size(), 5);
    const QString directory = QString::fromLocal8Bit(lines[0]);
    QVERIFY2(directory.startsWith(QStringLiteral("/tmp/")), lines[0].constData());
    QCOMPARE(lines[1], lines[0]);
    QCOMPARE(lines[2], lines[0]);
    // Some versions of wc pad the number with blanks.
    QCOMPARE(lines[3].trimmed(), QByteArray("0"));
    QCOMPARE(lines[4], QByteArray("700"));
    QVERIFY(!QFileInfo::exists(directory));
}

void tst_EngineChildProcess::confinedChildrenHaveNoNetwork()
{
    QByteArray output;
    // The first two lines of /proc/net/dev are headings; from the rest only the name before the
    // colon is kept.
    QCOMPARE(runConfined("tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d ' '", output), Success);
    const QByteArrayList interfaces = linesOf(output);
    if (interfaces != QByteArrayList({ "lo" }))
        QSKIP("this system grants no namespaces: the child shares the network");
    // No route leads anywhere, not even to this host.
    QByteArray routes;
    // This table has a single heading line, so without routes nothing at all is left.
    QCOMPARE(runConfined("tail -n +2 /proc/net/route", routes), Success);
    QCOMPARE(routes, QByteArray());
}

void tst_EngineChildProcess::childrenPastTheirTimeAreKilledWithWhatTheyStarted()
{
    QTemporaryDir dir;
    const QByteArray pidFile = QFile::encodeName(dir.filePath(QStringLiteral("pid")));
    // The shell starts a sleeper, notes its process id and then spins, so only the time limit can
    // end it. The id goes to a directory of the test's own, which is still there after the run.
    // With 300 seconds to sleep, a sleeper gone within the ten seconds waited below did not end by
    // itself.
    const QByteArray script = "sleep 300 & echo $! > " + pidFile + "; while :; do :; done";
    QByteArray output;
    QVERIFY(runConfined(script.constData(), output, 1000) != Success);
    QVERIFY(output.isEmpty());
    // Empty when no child is left, so the shell must have been waited for as well as killed.
    QCOMPARE(documents::childrenOfThisProcess(), QByteArray());
    const pid_t sleeper = pid_t(fileBytes(QString::fromLocal8Bit(pidFile)).trimmed().toInt());
    // toInt() gives 0 for an empty or unreadable file, which would make the check below look at
    // the wrong path.
    QVERIFY(sleeper > 0);
    // Gone, or a zombie waiting for init, once the kill has been delivered.
    const QString stat = QStringLiteral("/proc/%1/stat").arg(sleeper);
    // The sleeper was the shell's child, so this process cannot wait for it and reads its state
    // from /proc. The state letter follows the name in parentheses, hence ") Z ".
    const auto goneOrZombie = [&] {
        const QByteArray state = fileBytes(stat);
        return state.isEmpty() || state.contains(") Z ");
    };
    QTRY_VERIFY_WITH_TIMEOUT(goneOrZombie(), 10000);
}

void tst_EngineChildProcess::confinedChildrenFailOnTheirExitStatus()
{
    QByteArray output;
    // Output written before a failing exit is dropped, not handed over as a partial result.
    QCOMPARE(runConfined("echo partial; exit 3", output), BadData);
    QVERIFY(output.isEmpty());
    QCOMPARE(runConfined("kill -9 $$", output), BadData);
    QCOMPARE(documents::childrenOfThisProcess(), QByteArray());
}

void tst_EngineChildProcess::programsThatAreNotThereAreNotInstalled()
{
    QVERIFY(!isInstalled("/usr/bin/vy-no-such-program"));
    // A bare name is not looked up in the search path, although the shell itself is installed.
    QVERIFY(!isInstalled("sh"));
    QVERIFY(!isInstalled(nullptr));
}


void tst_EngineChildProcess::outputFillsTheCallersBytes_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("status");

    // The sizes lie around the ten bytes that the test offers: 10 and 5 fit, 11 do not, and 0 is a
    // success too.
    QTest::newRow("exactly as many") << QByteArray("0123456789") << int(Success);
    QTest::newRow("fewer") << QByteArray("01234") << int(Success);
    QTest::newRow("one more") << QByteArray("0123456789X") << int(TooLarge);
    QTest::newRow("none") << QByteArray() << int(Success);
}

// What a child writes goes into the caller's bytes, never past them.
void tst_EngineChildProcess::outputFillsTheCallersBytes()
{
    QFETCH(QByteArray, written);
    QFETCH(int, status);
    const char *const arguments[] = { "-c", "cat", nullptr };
    ChildRun run;
    run.program = Shell;
    run.arguments = arguments;
    run.input = reinterpret_cast<const uint8_t *>(written.constData());
    run.inputSize = size_t(written.size());
    run.timeoutMs = 10000;
    run.maxAddressSpace = AddressSpace;
    // Two bytes more than are offered, filled with dots, show any write past the end.
    QByteArray buffer(12, '.');
    // No row expects 99, so a count left unset is noticed where the run succeeds.
    size_t received = 99;
    QCOMPARE(int(runChildInto(run, reinterpret_cast<uint8_t *>(buffer.data()), 10, received)), status);
    if (status == Success) {
        QCOMPARE(received, size_t(written.size()));
        QCOMPARE(buffer.left(written.size()), written);
    }
    // Checked after TooLarge as well: the X of "one more" would land on the first dot.
    QCOMPARE(buffer.mid(10), QByteArray(".."));
}

QTEST_GUILESS_MAIN(tst_EngineChildProcess)

#include "tst_engine_childprocess.moc"
