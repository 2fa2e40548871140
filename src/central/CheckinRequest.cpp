#include "CheckinRequest.h"

#include <QStringDecoder>

namespace {

const QString BranchKey = QStringLiteral("Sucursal");

bool decodeUtf8(const QByteArray &bytes, QString *text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = decoder.decode(bytes);
    return !decoder.hasError();
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            return true;
    }
    return false;
}

struct Pair
{
    QByteArray key;
    QByteArray value;
};

QList<Pair> splitPairs(const QByteArray &encoded)
{
    QList<Pair> pairs;
    for (const QByteArray &part : encoded.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        pairs.append(eq < 0 ? Pair{part, {}} : Pair{part.left(eq), part.mid(eq + 1)});
    }
    return pairs;
}

} // namespace

CheckinQuery parseCheckinQuery(const QUrl &url)
{
    CheckinQuery result;
    // A '%' not followed by two hex digits is kept as written: the monitor sends the
    // operator's text unescaped, and the browser leaves such a '%' alone.
    const QByteArray encoded = url.query(QUrl::FullyEncoded).toLatin1();
    int found = 0;
    QByteArray rawValue;
    for (const Pair &pair : splitPairs(encoded)) {
        if (QString::fromLatin1(QByteArray::fromPercentEncoding(pair.key))
                .compare(BranchKey, Qt::CaseInsensitive) != 0)
            continue;
        ++found;
        rawValue = pair.value;
    }
    if (found == 0) {
        result.error = QStringLiteral("Falta el parámetro Sucursal.");
        return result;
    }
    if (found > 1) {
        result.error = QStringLiteral("El parámetro Sucursal aparece más de una vez.");
        return result;
    }
    QString id;
    if (!decodeUtf8(QByteArray::fromPercentEncoding(rawValue), &id)) {
        result.error = QStringLiteral("La sucursal no es texto UTF-8 válido.");
        return result;
    }
    id = id.trimmed();
    if (id.isEmpty())
        result.error = QStringLiteral("La sucursal está vacía.");
    else if (id.size() > RequestLimits::MaxBranchIdChars)
        result.error = QStringLiteral("La sucursal pasa de %1 caracteres.").arg(RequestLimits::MaxBranchIdChars);
    else if (hasControlCharacter(id))
        result.error = QStringLiteral("La sucursal lleva caracteres de control.");
    else
        result.branchId = id;
    return result;
}

QString formValue(const QByteArray &encoded, const QString &key, QString *error)
{
    for (const Pair &pair : splitPairs(encoded)) {
        QByteArray rawKey = pair.key;
        if (QString::fromLatin1(QByteArray::fromPercentEncoding(rawKey.replace('+', ' '))) != key)
            continue;
        QByteArray rawValue = pair.value;
        QString value;
        if (!decodeUtf8(QByteArray::fromPercentEncoding(rawValue.replace('+', ' ')), &value)) {
            *error = QStringLiteral("El formulario no es texto UTF-8 válido.");
            return {};
        }
        return value;
    }
    return {};
}

QString requestSizeError(qsizetype targetBytes, qsizetype headerBytes, qsizetype bodyBytes)
{
    if (targetBytes > RequestLimits::MaxTargetBytes)
        return QStringLiteral("La dirección pedida es demasiado larga.");
    if (headerBytes > RequestLimits::MaxHeaderBytes)
        return QStringLiteral("Las cabeceras son demasiado largas.");
    if (bodyBytes > RequestLimits::MaxBodyBytes)
        return QStringLiteral("El cuerpo de la petición es demasiado largo.");
    return {};
}
