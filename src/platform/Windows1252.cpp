#include "Windows1252.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace Windows1252 {

QString decode(const QByteArray &bytes)
{
    QStringDecoder decoder(ConverterName);
    return decoder.decode(bytes);
}

QByteArray encodeOrMark(const QString &text)
{
    // Nearly every text fits: one converter for all of it, and one per character only otherwise.
    QStringEncoder whole(ConverterName, QStringConverter::Flag::Stateless);
    if (QByteArray encoded = whole.encode(text); !whole.hasError() && encoded.size() == text.size())
        return encoded;
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype length = 1;
    for (qsizetype i = 0; i < text.size(); i += length) {
        length = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        // A converter per character: the converter's error, once set, stays for its lifetime.
        QStringEncoder encoder(ConverterName, QStringConverter::Flag::Stateless);
        const QByteArray one = encoder.encode(QStringView(text).mid(i, length));
        bytes += encoder.hasError() || one.size() != 1 ? QByteArray(1, '?') : one;
    }
    return bytes;
}

} // namespace Windows1252
