// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fakehost.h"

#include "hbkernel.h"

namespace fakehost {

namespace {
State theState;
}

State &state()
{
    return theState;
}

void reset()
{
    // Assigning a fresh State closes no gate but removes it, since the default is None, and it
    // drops the query count and the recorded names together.
    theState = State();
}

} // namespace fakehost

CVyResources::~CVyResources() = default;

bool CVyResources::isAvailable() const
{
    // The count rises before the gate is read, so a refused question is counted like a granted
    // one.
    ++fakehost::state().gateQueries;
    return fakehost::state().gate == fakehost::Gate::Available;
}

void CVyResources::setAvailable(bool available)
{
    fakehost::state().gate = available ? fakehost::Gate::Available : fakehost::Gate::Unavailable;
}

CVyResources *GetVyResources()
{
    static CVyResources resources;
    // One object serves each caller, and with the gate at None it is withheld, so isAvailable is
    // not reached through this pointer.
    return fakehost::state().gate == fakehost::Gate::None ? nullptr : &resources;
}

CVyString::CVyString(const QString &text)
    : m_text(text)
{
}

CVyString::~CVyString() = default;

int CVyString::compareA(const char *text) const
{
    fakehost::state().comparedNames.append(m_text + QLatin1Char(':') + QLatin1String(text));
    return m_text.compare(QLatin1String(text));
}
