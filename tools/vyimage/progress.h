// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYIMAGE_PROGRESS_H
#define VYIMAGE_PROGRESS_H

#include <QtCore/qmutex.h>
#include <QtCore/qstring.h>

// Reports the files of a batch as they finish, from any thread: a bar on a
// terminal, one plain line a file otherwise. Failures always get a line.
class Progress
{
public:
    Progress(int total, bool showBar);

    void succeeded(const QString &line);
    void failed(const QString &message);
    void finish();

    int failures() const { return m_failures; }

private:
    void drawBar(const QString &lastLine);
    void clearBar();

    QMutex m_mutex;
    const int m_total;
    const bool m_showBar;
    int m_done = 0;
    int m_failures = 0;
};

bool stderrIsTerminal();

#endif // VYIMAGE_PROGRESS_H
