// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VYIMAGE_COMMANDLINE_H
#define VYIMAGE_COMMANDLINE_H

#include <QtCore/qhash.h>
#include <QtCore/qstringlist.h>
#include <QtCore/qvector.h>

struct OptionSpec
{
    QString name;          // long name, without the dashes
    QChar shortName;       // null when there is none
    QString valueName;     // empty for a flag
    QString help;
};

struct CommandSpec
{
    QString name;
    QString synopsis;      // what follows the options in the usage lines
    QString summary;
    QVector<OptionSpec> options;
};

struct ParsedArguments
{
    QHash<QString, QString> values;
    QStringList flags;
    QStringList positional;

    bool isSet(const QString &name) const { return flags.contains(name) || values.contains(name); }
    QString value(const QString &name) const { return values.value(name); }
};

// Every command takes --plugin and --help besides its own options.
CommandSpec withCommonOptions(CommandSpec command);

// Fills parsed from args (the command's own, without its name); on a bad
// argument returns false with a message saying what was expected.
bool parseArguments(const CommandSpec &command, const QStringList &args, ParsedArguments *parsed, QString *error);

QString helpText(const CommandSpec &command);
QString usageLine(const CommandSpec &command);

#endif // VYIMAGE_COMMANDLINE_H
