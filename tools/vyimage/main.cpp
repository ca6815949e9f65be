// SPDX-License-Identifier: LGPL-2.1-or-later
#include "command.h"

#include <QtCore/qcoreapplication.h>

#include <cstdio>

namespace {

struct Command
{
    const char *name;
    int (*run)(const QStringList &args);
};

const Command commands[] = {
    {"formats", runFormats},
    {"info", runInfo},
    {"convert", runConvert},
    {"thumbnail", runThumbnail},
};

const char generalHelp[] =
    "usage: vyimage COMMAND [options] [arguments]\n"
    "\n"
    "Reads and writes images through the VyQtImagePlugin module, loaded the way a\n"
    "Qt host application loads it.\n"
    "\n"
    "commands:\n"
    "  formats    list the format names the plug-in serves\n"
    "  info       describe image files: format, size, depth, resolution, alpha\n"
    "  convert    convert one file, or many files into a folder\n"
    "  thumbnail  make a PNG thumbnail, as file managers ask a thumbnailer\n"
    "\n"
    "vyimage COMMAND --help tells more about each.\n";

const Command *findCommand(const QString &name)
{
    for (const Command &command : commands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vyimage"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VY_VERSION));

    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        std::fputs(generalHelp, stderr);
        return ExitUsage;
    }
    QString name = args.takeFirst();
    if (name == QLatin1String("--version")) {
        printOut(QStringLiteral("vyimage %1\n").arg(QCoreApplication::applicationVersion()));
        return ExitSuccess;
    }
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        if (args.isEmpty()) {
            printOut(QString::fromLatin1(generalHelp));
            return ExitSuccess;
        }
        name = args.first();
        args = QStringList{QStringLiteral("--help")};
    }
    if (const Command *command = findCommand(name))
        return command->run(args);
    printError(QStringLiteral("unknown command %1 (expected formats, info, convert or thumbnail; see vyimage --help)").arg(name));
    return ExitUsage;
}
