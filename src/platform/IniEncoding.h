#pragma once

#include <QByteArray>
#include <QString>

// The encodings the suite's INI files come in: written here in UTF-8, by the suite's Windows
// programs in Windows-1252, or in UTF-16 with a byte order mark by Windows' profile functions.
// A file is written back in the encoding it was read in.
struct IniEncoding
{
    enum Kind { Utf8, Windows1252, Utf16LE, Utf16BE, Unknown };
    Kind kind = Utf8;
    bool byteOrderMark = false;

    // UTF-16 when it starts with its byte order mark; UTF-8 when the bytes are valid UTF-8 (a
    // new, empty file included); Unknown when they hold NUL bytes, else Windows-1252.
    static IniEncoding of(const QByteArray &bytes);
    QString name() const;

    // The text without its byte order mark. Unknown decodes to nothing.
    QString decode(const QByteArray &bytes) const;
    // Throws VbError when a character has no place in this encoding, or for Unknown.
    QByteArray encode(const QString &text) const;
};
