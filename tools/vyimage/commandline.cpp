// SPDX-License-Identifier: LGPL-2.1-or-later
#include "commandline.h"

namespace {

// Turns a command's option table into argument parsing and help text. parseArguments walks the
// arguments once from left to right, looks options up with findLong or findShort, and sorts the
// results into flags, values and positional arguments, stopping at the first error. usageLine and
// helpText print from the same CommandSpec, so an option added to the table is both accepted and
// listed. withCommonOptions has to be applied first, or --plugin and --help are unknown.
const OptionSpec *findLong(const CommandSpec &command, const QString &name)
{
    for (const OptionSpec &option : command.options) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

const OptionSpec *findShort(const CommandSpec &command, QChar name)
{
    for (const OptionSpec &option : command.options) {
        if (!option.shortName.isNull() && option.shortName == name)
            return &option;
    }
    return nullptr;
}

QString optionLabel(const OptionSpec &option)
{
    // Four blanks are as wide as "-x, ", which keeps the long names in one column.
    QString label = option.shortName.isNull() ? QStringLiteral("    ")
                                              : QStringLiteral("-%1, ").arg(option.shortName);
    label += QLatin1String("--") + option.name;
    if (!option.valueName.isEmpty())
        label += QLatin1Char(' ') + option.valueName;
    return label;
}

} // namespace

// Works on its own copy of the spec. The common options go last, so they end the help list, and a
// command's own option of the same name would be found first.
CommandSpec withCommonOptions(CommandSpec command)
{
    command.options.append({QStringLiteral("plugin"), QChar(), QStringLiteral("PATH"),
                         QStringLiteral("load the plug-in module at PATH instead of the installed or built one")});
    command.options.append({QStringLiteral("help"), QLatin1Char('h'), QString(),
                         QStringLiteral("show this help and exit")});
    return command;
}

bool parseArguments(const CommandSpec &command, const QStringList &args, ParsedArguments *parsed, QString *error)
{
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        // A lone "-" is positional. Other names that begin with a dash have to follow "--".
        if (optionsEnded || arg == QLatin1String("-") || !arg.startsWith(QLatin1Char('-'))) {
            parsed->positional.append(arg);
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }

        const OptionSpec *option = nullptr;
        QString inlineValue;
        bool hasInlineValue = false;
        if (arg.startsWith(QLatin1String("--"))) {
            QString name = arg.mid(2);
            // The first equals sign splits, so --out=a=b gives the name out and the value a=b.
            const int equals = name.indexOf(QLatin1Char('='));
            if (equals >= 0) {
                inlineValue = name.mid(equals + 1);
                hasInlineValue = true;
                name.truncate(equals);
            }
            option = findLong(command, name);
        } else if (arg.size() == 2) {
            // Short options stand alone: -fj and -j4 are longer than two characters, leave option
            // null and are reported as unknown.
            option = findShort(command, arg.at(1));
        }
        if (!option) {
            *error = QStringLiteral("unknown option %1 (see vyimage %2 --help)").arg(arg, command.name);
            return false;
        }

        if (option->valueName.isEmpty()) {
            if (hasInlineValue) {
                *error = QStringLiteral("--%1 takes no value").arg(option->name);
                return false;
            }
            parsed->flags.append(option->name);
            continue;
        }
        if (!hasInlineValue) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("--%1 expects %2").arg(option->name, option->valueName);
                return false;
            }
            // Only two leading dashes are refused, so "--out --force" is an error while
            // "--files-from -" works. A value that does begin with two dashes can be given as
            // --out=--name.
            if (args.at(i + 1).startsWith(QLatin1String("--"))) {
                *error = QStringLiteral("--%1 expects %2, not %3").arg(option->name, option->valueName, args.at(i + 1));
                return false;
            }
            // Advancing i consumes the value, which would otherwise be read again as a positional
            // argument.
            inlineValue = args.at(++i);
        }
        if (inlineValue.isEmpty()) {
            *error = QStringLiteral("--%1 expects %2, not an empty value").arg(option->name, option->valueName);
            return false;
        }
        // The last of repeated options wins: -j 2 -j 4 leaves 4.
        parsed->values.insert(option->name, inlineValue);
    }
    return true;
}

QString usageLine(const CommandSpec &command)
{
    QString usage;
    // An empty synopsis still splits into one empty line, so a command without arguments gets its
    // usage line, with the trailing blank trimmed.
    for (const QString &line : command.synopsis.split(QLatin1Char('\n'))) {
        usage += usage.isEmpty() ? QStringLiteral("usage: ") : QStringLiteral("       ");
        usage += QStringLiteral("vyimage %1 [options] %2").arg(command.name, line).trimmed() + QLatin1Char('\n');
    }
    return usage;
}

QString helpText(const CommandSpec &command)
{
    QString text = usageLine(command) + QLatin1Char('\n') + command.summary + QLatin1String("\n\noptions:\n");
    // The widest label is measured first; the negative field width then pads each label on the
    // right so the help texts align.
    int width = 0;
    for (const OptionSpec &option : command.options)
        width = qMax(width, optionLabel(option).size());
    for (const OptionSpec &option : command.options)
        text += QStringLiteral("  %1  %2\n").arg(optionLabel(option), -width).arg(option.help);
    return text;
}
