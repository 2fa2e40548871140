#pragma once

#include <QByteArray>
#include <QString>

// Windows-1252, the code page of the suite's Windows stations (their INI files, the query
// masks file), through the ICU converter Qt's text converters reach. Every one of its 256
// bytes is a character and back: the five it leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// are the control characters of the same code, as Windows reads them.
namespace Windows1252 {

// The converter's name for QStringDecoder and QStringEncoder.
inline constexpr char ConverterName[] = "windows-1252";

QString decode(const QByteArray &bytes);

// One byte per character; a character it cannot hold becomes "?".
QByteArray encodeOrMark(const QString &text);

} // namespace Windows1252
