// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FAKEHOST_H
#define FAKEHOST_H

#include <QtCore/qstringlist.h>

// The host kernel as the unit tests see it: a resources gate that can be
// absent, open or closed, and a string type that records its comparisons.
namespace fakehost {

enum class Gate { None, Available, Unavailable };

struct State
{
    Gate gate = Gate::None;
    int gateQueries = 0;
    QStringList comparedNames;     // name:text for every compareA call
};

State &state();
void reset();

} // namespace fakehost

#endif // FAKEHOST_H
