#pragma once

#include <QString>

// Desktop entries (freedesktop.org Desktop Entry Specification) as the autostart folder holds them.
namespace DesktopEntry {

// One program path as an Exec argument: quoted when it holds a reserved character, with
// "%" doubled and the string escapes of a value applied, so any path starts that program.
QString execArgument(const QString &programPath);
// A value of type string: backslash, newline, tab and carriage return escaped.
QString escapeValue(const QString &value);
// The whole file: [Desktop Entry], Type=Application, Name=name, Exec=execLine.
QString applicationEntry(const QString &name, const QString &execLine);
// The program path of a start-up command: the text inside double quotes when the whole
// command is quoted, else the command itself.
QString programOfCommand(const QString &command);

} // namespace DesktopEntry
