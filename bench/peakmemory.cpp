// SPDX-License-Identifier: LGPL-2.1-or-later
#include "peakmemory.h"

#include <QtCore/qcoreapplication.h>
#include <QtCore/qfile.h>
#include <QtCore/qprocess.h>
#include <QtCore/qtextstream.h>

#include <cstdio>

// Measures how far a read raises the process's peak resident memory, using Linux's /proc files.
// measureInChild starts this same program again and parses the two numbers that printPeak writes
// there. Failures travel as -1 or a non-zero return, so an unmeasured run keeps the -1 defaults of
// PeakMemory. The kernel gives VmHWM in kB, hence the factor 1024.
int64_t residentHighWater()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Reads until an empty line comes back, because files in /proc report a size of zero.
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

bool resetHighWater()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

int printPeak(int64_t baseline, int64_t imageBytes)
{
    const int64_t peak = residentHighWater();
    if (baseline < 0 || peak < 0 || imageBytes < 0)
        return 1;
    std::printf("%lld %lld\n", static_cast<long long>(peak - baseline), static_cast<long long>(imageBytes));
    return 0;
}

PeakMemory measureInChild(const QStringList &arguments)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), arguments);
    PeakMemory result;
    // Waits without a time limit, since a large read may take long.
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return result;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() == 2) {
        result.peakBytes = fields[0].toLongLong();
        result.imageBytes = fields[1].toLongLong();
    }
    return result;
}
