// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYBENCH_PEAKMEMORY_H
#define VYBENCH_PEAKMEMORY_H

#include <QtCore/qstringlist.h>

#include <cstdint>

// Peak resident bytes of one read above the process's baseline, measured in
// a child process that runs this program with the given arguments.
struct PeakMemory
{
    int64_t peakBytes = -1;
    int64_t imageBytes = -1;
};

PeakMemory measureInChild(const QStringList &arguments);

int64_t residentHighWater();
bool resetHighWater();
int printPeak(int64_t baseline, int64_t imageBytes);

// In the child: resets the high-water mark, runs read (which returns the
// image's bytes and keeps nothing), prints the growth and the image's bytes.
template<typename Read>
int reportPeakOf(Read read)
{
    const bool reset = resetHighWater();
    const int64_t baseline = reset ? residentHighWater() : -1;
    const int64_t imageBytes = read();
    return printPeak(baseline, imageBytes);
}

#endif // VYBENCH_PEAKMEMORY_H
