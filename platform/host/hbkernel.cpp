// SPDX-License-Identifier: LGPL-2.1-or-later
#include "hbkernel.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<bool> resourcesAvailable{true};
}

CVyResources::~CVyResources() = default;

bool CVyResources::isAvailable() const
{
    return resourcesAvailable.load(std::memory_order_relaxed);
}

void CVyResources::setAvailable(bool available)
{
    resourcesAvailable.store(available, std::memory_order_relaxed);
}

CVyResources *GetVyResources()
{
    static CVyResources resources;
    return &resources;
}

CVyString::CVyString(const QString &text)
    : m_text(text)
{
}

CVyString::~CVyString() = default;

int CVyString::compareA(const char *text) const
{
    return m_text.compare(QLatin1String(text ? text : ""));
}
