#include "DesktopEntry.h"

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

QString programOfCommand(const QString &command)
{
    if (command.size() >= 2 && command.startsWith(QLatin1Char('"')) && command.endsWith(QLatin1Char('"')))
        return command.mid(1, command.size() - 2);
    return command;
}

} // namespace DesktopEntry
