#include "DesktopEntry.h"

#include <QStringList>

namespace DesktopEntry {

namespace {
const QString Reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
// Inside double quotes these still need a backslash.
const QString EscapedInQuotes = QStringLiteral("\"`$\\");
} // namespace

QString execArgument(const QString &programPath)
{
    bool needsQuotes = programPath.isEmpty();
    for (const QChar c : programPath)
        needsQuotes = needsQuotes || Reserved.contains(c) || c == QLatin1Char('\r');
    QString argument;
    if (needsQuotes) {
        argument += QLatin1Char('"');
        for (const QChar c : programPath) {
            if (EscapedInQuotes.contains(c))
                argument += QLatin1Char('\\');
            argument += c;
        }
        argument += QLatin1Char('"');
    } else {
        argument = programPath;
    }
    // "%" starts a field code; the string escapes are undone before the quoting is read.
    argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return escapeValue(argument);
}

QString escapeValue(const QString &value)
{
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': escaped += QStringLiteral("\\\\"); break;
        case '\n': escaped += QStringLiteral("\\n"); break;
        case '\t': escaped += QStringLiteral("\\t"); break;
        case '\r': escaped += QStringLiteral("\\r"); break;
        default: escaped += c;
        }
    }
    if (escaped.startsWith(QLatin1Char(' ')))
        escaped.replace(0, 1, QStringLiteral("\\s"));
    return escaped;
}

QString applicationEntry(const QString &name, const QString &execLine)
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n").arg(escapeValue(name), execLine);
}

namespace {
// Where the program of a start-up command ends: after the double quote that closes it (one
// followed by a blank or the end), else at the first blank; -1 when the command is all program.
qsizetype programEnd(const QString &command)
{
    if (command.startsWith(QLatin1Char('"'))) {
        for (qsizetype quote = command.indexOf(QLatin1Char('"'), 1); quote > 0;
             quote = command.indexOf(QLatin1Char('"'), quote + 1)) {
            if (quote + 1 == command.size())
                return -1;
            if (command.at(quote + 1) == QLatin1Char(' '))
                return quote + 1;
        }
    }
    return command.indexOf(QLatin1Char(' '));
}

QString unquoted(const QString &program)
{
    const bool quoted = program.size() >= 2 && program.startsWith(QLatin1Char('"')) && program.endsWith(QLatin1Char('"'));
    return quoted ? program.mid(1, program.size() - 2) : program;
}
} // namespace

QString execLineOfCommand(const QString &command)
{
    const qsizetype end = programEnd(command);
    QString exec = execArgument(unquoted(end < 0 ? command : command.left(end)));
    if (end < 0)
        return exec;
    // The command line was the arguments joined by single blanks: split there again.
    for (const QString &argument : command.mid(end + 1).split(QLatin1Char(' ')))
        exec += QLatin1Char(' ') + execArgument(argument);
    return exec;
}

} // namespace DesktopEntry
