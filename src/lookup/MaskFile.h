#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <optional>

// One record of the query masks file: 1202 bytes, text fields padded to their width.
// Bytes are read and written as Windows-1252 (Windows1252.h: a character it cannot hold is
// written as "?"), the code page of the suite's stations; its printable characters include
// every printable character of ISO-8859-1, so files written under a Latin-1 locale read the
// same. (A UTF-8 locale has no one-byte-per-character code page to offer, so the locale is not
// consulted.) The file has no byte order mark: its first bytes are the first record's text.
struct MascaraConsulta
{
    static constexpr int RecordSize = 1202;

    QString Texto;  // bytes 0-99, not used by the lookup
    QString Tabla;  // bytes 100-199
    QString Campos; // bytes 200-699, fields separated by "|" or ","
    QString Filtro; // bytes 700-1199, a condition without WHERE
    quint16 Valor = 0; // bytes 1200-1201, not used by the lookup

    // The fields as stored, untrimmed (padding included).
    static MascaraConsulta fromRecord(const QByteArray &record);
    // Pads every text field with blanks; a text too long for its field is cut.
    QByteArray toRecord() const;
};

// A text field of a mask as the lookup uses it: NUL and 0xFF bytes blanked, then trimmed.
QString maskFieldText(const QString &field);

// Opens the masks file for reading. Only a regular file is opened: a FIFO would wait for a
// writer and a device such as /dev/zero never ends. The reason, in Spanish, when it cannot be.
std::optional<QString> openMaskFile(const QString &path, QFile &file);

// Reads the records one at a time, in order; the first whose Tabla, with NUL and 0xFF bytes
// blanked and trimmed, equals the trimmed table (letter case ignored) is the mask. None when
// the file cannot be opened, or is read to its end (or to a read error or a partial record)
// without a match.
std::optional<MascaraConsulta> findMask(const QString &path, const QString &table);

// Writes a masks file with these records (for the tests and the demo).
void writeMaskFile(const QString &path, const QList<MascaraConsulta> &masks);
