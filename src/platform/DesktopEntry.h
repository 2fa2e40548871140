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
// The Exec value of a start-up command: the program (the text inside the leading double quotes,
// else the text up to the first blank) and each argument after it (separated by single blanks)
// as Exec arguments, so the program starts with the same command line.
QString execLineOfCommand(const QString &command);

} // namespace DesktopEntry
