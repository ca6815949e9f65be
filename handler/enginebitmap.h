// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef ENGINEBITMAP_H
#define ENGINEBITMAP_H

#include "engineoperations.h"

#include <cstring>

// An engine bitmap record owned by the operation on whose stack it lies.
// Once an engine operation has filled it, it is disposed exactly once, with
// any row access on it ended first, on every exit including exceptions.
class EngineBitmapGuard
{
public:
    EngineBitmapGuard()
    {
        std::memset(&m_record, 0, sizeof m_record);
        m_record.recordSize = sizeof m_record;
    }
    ~EngineBitmapGuard() { release(); }
    EngineBitmapGuard(const EngineBitmapGuard &) = delete;
    EngineBitmapGuard &operator=(const EngineBitmapGuard &) = delete;

    EngineBitmap *record() { return &m_record; }
    const EngineBitmap *record() const { return &m_record; }
    EngineBitmap *operator->() { return &m_record; }
    const EngineBitmap *operator->() const { return &m_record; }

    bool isFilled() const { return m_filled; }

    // The status of the operation that was to fill the record; the guard
    // owns the bitmap from here on when it is success.
    bool take(EngineStatus status)
    {
        m_filled = status == EngineSuccess;
        return m_filled;
    }

    void beginRowAccess()
    {
        BeginRowAccess(&m_record);
        m_rowAccess = true;
    }

    // Row access that someone else begins on this record is ours to end.
    void adoptRowAccess() { m_rowAccess = m_filled; }

    void endRowAccess()
    {
        if (m_rowAccess)
            EndRowAccess(&m_record);
        m_rowAccess = false;
    }

    void release()
    {
        endRowAccess();
        if (m_filled)
            DisposeBitmap(&m_record);
        m_filled = false;
    }

private:
    EngineBitmap m_record;
    bool m_filled = false;
    bool m_rowAccess = false;
};

#endif // ENGINEBITMAP_H
