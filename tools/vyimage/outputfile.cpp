// SPDX-License-Identifier: LGPL-2.1-or-later
#include "outputfile.h"

#include <QtCore/qdir.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qsavefile.h>
#include <QtCore/qtemporaryfile.h>

#include <sys/stat.h>

namespace {

// Read once before any thread starts: umask can only be read by setting it.
QFileDevice::Permissions permissionsForNewFiles()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = 0666 & ~mask;
    QFileDevice::Permissions permissions;
    const std::pair<mode_t, QFileDevice::Permission> bits[] = {
        {S_IRUSR, QFileDevice::ReadOwner}, {S_IWUSR, QFileDevice::WriteOwner},
        {S_IRGRP, QFileDevice::ReadGroup}, {S_IWGRP, QFileDevice::WriteGroup},
        {S_IROTH, QFileDevice::ReadOther}, {S_IWOTH, QFileDevice::WriteOther},
    };
    for (const auto &[bit, permission] : bits) {
        if (mode & bit)
            permissions |= permission;
    }
    return permissions;
}

const QFileDevice::Permissions newFilePermissions = permissionsForNewFiles();

QString existsMessage(const QString &path)
{
    return QStringLiteral("not writing %1: it exists (use --force to replace it)").arg(path);
}

bool replaceFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool createFile(const QString &path, const QByteArray &bytes, QString *error)
{
    if (QFileInfo::exists(path)) {
        *error = existsMessage(path);
        return false;
    }
    const QFileInfo info(path);
    QTemporaryFile file(info.dir().filePath(QLatin1Char('.') + info.fileName() + QLatin1String(".XXXXXX")));
    if (!file.open()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    if (!file.setPermissions(newFilePermissions) || file.write(bytes) != bytes.size() || !file.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    // The rename refuses to replace a file, so one made meanwhile is kept.
    if (!file.rename(path)) {
        *error = QFileInfo::exists(path) ? existsMessage(path)
                                         : QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    // The file now has its final name, which auto-removal would delete.
    file.setAutoRemove(false);
    return true;
}

} // namespace

bool writeOutputFile(const QString &path, const QByteArray &bytes, bool overwrite, QString *error)
{
    return overwrite ? replaceFile(path, bytes, error) : createFile(path, bytes, error);
}
