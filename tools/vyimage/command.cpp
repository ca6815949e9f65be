// SPDX-License-Identifier: LGPL-2.1-or-later
#include "command.h"

#include <cstdio>

// Holds what the subcommands share: text output in the local 8-bit encoding, usage errors, and the
// common start of a command. startCommand parses the arguments, then answers --help, then loads
// the plug-in, so neither bad arguments nor help need a loadable module.
void printOut(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void printError(const QString &message)
{
    std::fputs((QLatin1String("vyimage: ") + message + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
}

// Returns the exit code so that a command can report and leave in one return statement.
int usageError(const CommandSpec &command, const QString &message)
{
    printError(QStringLiteral("%1: %2").arg(command.name, message));
    std::fputs(usageLine(command).toLocal8Bit().constData(), stderr);
    return ExitUsage;
}

bool startCommand(const CommandSpec &command, const QStringList &args, ParsedArguments *parsed,
                  ImagePlugin *plugin, int *exitCode, const QString &defaultModule)
{
    QString error;
    if (!parseArguments(command, args, parsed, &error)) {
        *exitCode = usageError(command, error);
        return false;
    }
    // Help is shown only when all arguments parse; --help beside an unknown option is a usage
    // error.
    if (parsed->isSet(QStringLiteral("help"))) {
        printOut(helpText(command));
        *exitCode = ExitSuccess;
        return false;
    }
    const QString module = parsed->isSet(QStringLiteral("plugin")) ? parsed->value(QStringLiteral("plugin"))
                                                                    : defaultModule;
    if (!plugin->load(module, &error)) {
        printError(error);
        *exitCode = ExitUsage;
        return false;
    }
    // The exit code is not touched on success, so callers set it to ExitSuccess beforehand.
    return true;
}
