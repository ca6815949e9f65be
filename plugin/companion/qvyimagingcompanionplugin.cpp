// SPDX-License-Identifier: LGPL-2.1-or-later
#include "qvyimagingcompanionplugin.h"

#include "companionnames.h"
#include "engineoperations.h"
#include "formatname.h"
#include "hbkernel.h"
#include "qvyimagingcompanionhandler.h"
#include "savetable.h"

#include <QtCore/qiodevice.h>

namespace {

constexpr uint32_t FormatListDisposeMode = 32;
// Enough for every signature and header the engine's detection looks at.
constexpr qint64 RecognitionBytes = 64 * 1024;

QStringList companionFormats()
{
    QStringList formats;
    for (const char *name : vyCompanionNames)
        formats.append(QString::fromLatin1(name));
    return formats;
}

// True only if every name in the comma-separated list is in formats: "abc,xyz" needs both ABC and
// XYZ. Names are raised to upper case first, so formats must hold upper-case names.
bool allNamesIn(const char16_t *extensions, const QStringList &formats)
{
    const QString list = QString::fromUtf16(extensions);
    const QStringList names = list.split(QLatin1Char(','));
    for (const QString &name : names) {
        if (!formats.contains(name.toUpper()))
            return false;
    }
    return !list.isEmpty();
}

// Collects positions in the engine's list, to be compared with the entry that IdentifyMemory
// reports. If the list cannot be had the set stays empty, and recognises() then accepts nothing.
QSet<uint32_t> ownEntries(const QStringList &formats)
{
    QSet<uint32_t> entries;
    EngineFormatEntry *list = nullptr;
    uint32_t count = 0;
    if (ListFileFormats(&list, &count) != EngineSuccess)
        return entries;
    for (uint32_t i = 0; i < count; ++i) {
        const char16_t *extensions = engineFormatExtensions(list[i]);
        if (extensions && allNamesIn(extensions, formats))
            entries.insert(i);
    }
    // The extension strings are read from the list's entries, so the list is given back only after
    // the loop.
    DisposeFormatList(list, count, FormatListDisposeMode);
    return entries;
}

} // namespace

// m_ownEntries is worked out from m_formats, which therefore has to stay declared before it in the
// class.
QVyImagingCompanionPlugin::QVyImagingCompanionPlugin()
    : QImageIOPlugin(nullptr)
    , m_formats(companionFormats())
    , m_ownEntries(ownEntries(m_formats))
{
}

QVyImagingCompanionPlugin::~QVyImagingCompanionPlugin() = default;

QImageIOPlugin::Capabilities QVyImagingCompanionPlugin::capabilities(QIODevice *device, const QByteArray &format) const
{
    if (const CVyResources *resources = GetVyResources()) {
        if (!resources->isAvailable())
            return {};
    }
    const QString name = upperCaseFormatName(format);
    // A given name decides alone and the content is not looked at. Without a name the content
    // decides, and then only reading is offered.
    if (!name.isEmpty()) {
        if (!m_formats.contains(name))
            return {};
        return engineSaveCode(format) ? CanRead | CanWrite : CanRead;
    }
    return device && recognises(*device) ? CanRead : Capabilities();
}

// Only a signature counts: a structure guess would take files that another
// plug-in, asked later, recognises for sure.
bool QVyImagingCompanionPlugin::recognises(QIODevice &device) const
{
    if (!device.isOpen() || !device.isReadable())
        return false;
    // Peeking leaves the position alone, so the handler created later starts at the same byte.
    const QByteArray head = device.peek(RecognitionBytes);
    if (head.isEmpty())
        return false;
    uint32_t entry = 0;
    int32_t detection = 0;
    // The comparison relies on the detection values being ordered, with anything below a weak
    // signature counting as a guess.
    return IdentifyMemory(head.constData(), head.size(), &entry, &detection) == EngineSuccess
        && detection >= WeakSignatureFound && m_ownEntries.contains(entry);
}

QImageIOHandler *QVyImagingCompanionPlugin::create(QIODevice *device, const QByteArray &format) const
{
    QImageIOHandler *handler = new QVyImagingCompanionHandler;
    handler->setDevice(device);
    handler->setFormat(format);
    return handler;
}
