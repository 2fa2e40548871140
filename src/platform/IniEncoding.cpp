/*
 * Detects, decodes and re-encodes the encoding of an INI file so that an edited file can be
 * written back in its original form. IniEncoding::of looks first for a byte order mark, then
 * rejects bytes holding NULs, then picks UTF-8 when the bytes decode without error and
 * Windows-1252 otherwise. decode and encode share converterName and markOf, so a mark stripped on
 * reading is put back on writing.
 */
#include "IniEncoding.h"

#include "VbError.h"
#include "Windows1252.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {
const QByteArray Utf8Mark("\xEF\xBB\xBF");
const QByteArray Utf16LEMark("\xFF\xFE");
const QByteArray Utf16BEMark("\xFE\xFF");

bool isUtf8(const QByteArray &bytes)
{
    // decode returns a lazy result; converting it to QString pushes every byte through, so
    // hasError covers the whole input. Empty input has no error and counts as UTF-8.
    QStringDecoder decoder(QStringConverter::Utf8);
    (void)QString(decoder.decode(bytes));
    return !decoder.hasError();
}

// Qt's own converters cover UTF-8 and UTF-16; Windows-1252 is the platform's one converter
// for it (Windows1252.h).
const char *converterName(IniEncoding::Kind kind)
{
    switch (kind) {
    case IniEncoding::Utf16LE:
        return "UTF-16LE";
    case IniEncoding::Utf16BE:
        return "UTF-16BE";
    case IniEncoding::Windows1252:
        return Windows1252::ConverterName;
    default:
        return "UTF-8";
    }
}

QByteArray markOf(IniEncoding::Kind kind)
{
    switch (kind) {
    case IniEncoding::Utf16LE:
        return Utf16LEMark;
    case IniEncoding::Utf16BE:
        return Utf16BEMark;
    case IniEncoding::Utf8:
        return Utf8Mark;
    default:
        return {};
    }
}
} // namespace

IniEncoding IniEncoding::of(const QByteArray &bytes)
{
    // A mark counts only at the very start, and the kind it names is taken without checking the
    // rest of the bytes.
    if (bytes.startsWith(Utf16LEMark))
        return {Utf16LE, true};
    if (bytes.startsWith(Utf16BEMark))
        return {Utf16BE, true};
    if (bytes.startsWith(Utf8Mark))
        return {Utf8, true};
    // Text in UTF-16 without a mark, or binary data, holds NUL bytes; neither is guessed at.
    if (bytes.contains('\0'))
        return {Unknown, false};
    return {isUtf8(bytes) ? Utf8 : Windows1252, false};
}

QString IniEncoding::name() const
{
    switch (kind) {
    case Utf8:
        return QStringLiteral("UTF-8");
    case Windows1252:
        return QStringLiteral("Windows-1252");
    case Utf16LE:
    case Utf16BE:
        return QStringLiteral("UTF-16");
    case Unknown:
        break;
    }
    return QStringLiteral("desconocida");
}

QString IniEncoding::decode(const QByteArray &bytes) const
{
    if (kind == Unknown)
        return {};
    QStringDecoder decoder(converterName(kind));
    // Drops exactly the mark of the detected kind, and only when the file had one.
    return decoder.decode(byteOrderMark ? bytes.mid(markOf(kind).size()) : bytes);
}

QByteArray IniEncoding::encode(const QString &text) const
{
    if (kind == Unknown)
        throw VbError::fileError(QStringLiteral("no es un archivo de texto que se pueda modificar (codificación desconocida, "
                                     "con caracteres nulos)"));
    QStringEncoder encoder(converterName(kind));
    QByteArray bytes = encoder.encode(text);
    // An error here means a character has no place in the encoding, for example a Greek letter in
    // a Windows-1252 file; the write is refused so that nothing is lost.
    if (encoder.hasError())
        throw VbError::fileError(QStringLiteral("el texto tiene caracteres que no caben en la codificación %1 del archivo").arg(name()));
    // The mark is put back only when the file had one, so a UTF-8 file without a mark stays
    // without.
    return byteOrderMark ? markOf(kind) + bytes : bytes;
}
