#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The INI files that the suite's programs share. Reads accept what Windows' profile
// functions accept (sections and keys in any letter case, blanks around "=" trimmed,
// ";" comments). A write changes only the line it sets, or adds the line or the section,
// and keeps every other byte and the file's line ends.
namespace IniText {
// Pure functions over the file's bytes (text in the locale's encoding); lines that are
// not touched keep their bytes even when they do not decode.
std::optional<QString> value(const QByteArray &text, const QString &section, const QString &key);
QByteArray withValue(const QByteArray &text, const QString &section, const QString &key, const QString &value);
} // namespace IniText

namespace IniFile {
std::optional<QString> read(const QString &path, const QString &section, const QString &key);

// Read-modify-write under an exclusive lock, then an atomic replace: stations writing
// different keys of one file at the same time lose nothing. Throws VbError on failure.
void write(const QString &path, const QString &section, const QString &key, const QString &value);
} // namespace IniFile
