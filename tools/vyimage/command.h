// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYIMAGE_COMMAND_H
#define VYIMAGE_COMMAND_H

#include "commandline.h"
#include "imageplugin.h"

enum ExitCode {
    ExitSuccess = 0,
    ExitFileFailed = 1,   // some file could not be read or written
    ExitUsage = 2,        // bad arguments, or no plug-in to load
};

// Parses the command's arguments and loads the plug-in. Returns false when
// the command is done before it started (help shown, or an error), with the
// exit code set.
bool startCommand(const CommandSpec &command, const QStringList &args, ParsedArguments *parsed,
                  ImagePlugin *plugin, int *exitCode, const QString &defaultModule = ImagePlugin::defaultModulePath());

int usageError(const CommandSpec &command, const QString &message);
void printError(const QString &message);
void printOut(const QString &text);

int runFormats(const QStringList &args);
int runInfo(const QStringList &args);
int runConvert(const QStringList &args);
int runThumbnail(const QStringList &args);

#endif // VYIMAGE_COMMAND_H
