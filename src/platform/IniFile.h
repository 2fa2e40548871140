#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The INI files that the suite's programs share. Reads accept what Windows' profile
// functions accept (sections and keys in any letter case, blanks around "=" trimmed,
// ";" comments). A write changes only the line it sets, or adds the line or the section,
// and keeps every other byte, the file's line ends and its encoding (IniEncoding).
namespace IniText {
// Pure functions over the file's bytes.
std::optional<QString> value(const QByteArray &file, const QString &section, const QString &key);
// Throws VbError for a section, key or value holding a line break (it would forge lines of its
// own), a character the file's encoding cannot hold, or a file whose bytes would not survive.
QByteArray withValue(const QByteArray &file, const QString &section, const QString &key, const QString &value);
} // namespace IniText

namespace IniFile {
std::optional<QString> read(const QString &path, const QString &section, const QString &key);

// Read-modify-write under an exclusive lock, then written whole (saveFileContents): stations
// writing different keys of one file at the same time lose nothing. Throws VbError naming the
// file on failure.
void write(const QString &path, const QString &section, const QString &key, const QString &value);
} // namespace IniFile
