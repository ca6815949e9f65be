// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef HBKERNEL_H
#define HBKERNEL_H

#include <QtCore/qglobal.h>
#include <QtCore/qstring.h>

#if defined(VY_BUILDING_HBKERNEL)
#  define VY_HBKERNEL_API Q_DECL_EXPORT
#else
#  define VY_HBKERNEL_API Q_DECL_IMPORT
#endif

// The host application's kernel: its resources object gates every capability
// of the plug-in, and its string type compares format names.

class VY_HBKERNEL_API CVyResources
{
public:
    virtual ~CVyResources();
    virtual bool isAvailable() const;

    // Lets an embedding program switch the gate; the stand-in starts open.
    static void setAvailable(bool available);
};

VY_HBKERNEL_API CVyResources *GetVyResources();

class VY_HBKERNEL_API CVyString
{
public:
    explicit CVyString(const QString &text);
    ~CVyString();

    int compareA(const char *text) const;

private:
    QString m_text;
};

#endif // HBKERNEL_H
