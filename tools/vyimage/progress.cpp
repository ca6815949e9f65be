// SPDX-License-Identifier: LGPL-2.1-or-later
#include "progress.h"

#include <QtCore/qmutex.h>

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int terminalColumns()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void printLine(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

Progress::Progress(int total, bool showBar)
    : m_total(total)
    , m_showBar(showBar)
{
    if (m_showBar)
        drawBar(QString());
}

void Progress::succeeded(const QString &line)
{
    QMutexLocker locker(&m_mutex);
    ++m_done;
    if (m_showBar)
        drawBar(line);
    else
        printLine(stdout, line);
}

void Progress::failed(const QString &message)
{
    QMutexLocker locker(&m_mutex);
    ++m_done;
    ++m_failures;
    if (m_showBar)
        clearBar();
    printLine(stderr, QLatin1String("vyimage: ") + message);
    if (m_showBar)
        drawBar(QString());
}

void Progress::finish()
{
    QMutexLocker locker(&m_mutex);
    if (m_showBar)
        clearBar();
    const int converted = m_done - m_failures;
    QString summary = QStringLiteral("%1 of %2 converted").arg(converted).arg(m_total);
    if (m_failures)
        summary += QStringLiteral(", %1 failed").arg(m_failures);
    printLine(stdout, summary);
}

void Progress::clearBar()
{
    std::fputs("\r\033[K", stderr);
}

void Progress::drawBar(const QString &lastLine)
{
    const QString count = QStringLiteral(" %1/%2 ").arg(m_done).arg(m_total);
    const int columns = terminalColumns();
    const int barWidth = qBound(10, columns / 3, 40);
    const int filled = m_total ? barWidth * m_done / m_total : barWidth;
    QString bar = QLatin1Char('[') + QString(filled, QLatin1Char('#')) + QString(barWidth - filled, QLatin1Char('.'))
        + QLatin1Char(']') + count;
    const int room = columns - bar.size() - 1;
    if (room > 3)
        bar += lastLine.size() > room ? QLatin1String("...") + lastLine.right(room - 3) : lastLine;
    clearBar();
    std::fputs(bar.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}
