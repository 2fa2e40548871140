/*
 * Turns raw query or form bytes into checked text. Pairs are split on '&' and the first '=',
 * percent-decoded, and their values must be valid UTF-8. parseCheckinQuery then applies the
 * branch-ID rules and yields either an ID or a refusal text, while formValue only decodes,
 * treating '+' as a blank.
 */
#include "CheckinRequest.h"

#include "HttpMessage.h"

#include <QStringDecoder>

namespace {

const QString BranchKey = QStringLiteral("Sucursal");

bool decodeUtf8(const QByteArray &bytes, QString *text)
{
    // A byte order mark is kept as a character: it is one more invisible one to refuse.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    *text = decoder.decode(bytes);
    // A malformed sequence makes hasError true, although the decoded text is still written to
    // `text`.
    return !decoder.hasError();
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        // Other_Control covers the C0 and C1 ranges; the Unicode line and paragraph separators are
        // added because they fall outside that category.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            return true;
    }
    return false;
}

// Code points, not UTF-16 units: format characters lie past the first plane too (tags).
bool hasFormatCharacter(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        if (QChar::category(c) == QChar::Other_Format)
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
    // Empty parts, as in "a&&b", are skipped. Only the first '=' splits, so "k=a=b" gives the
    // value "a=b", and a bare "k" gives an empty value.
    for (const QByteArray &part : encoded.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        pairs.append(eq < 0 ? Pair{part, {}} : Pair{part.left(eq), part.mid(eq + 1)});
    }
    return pairs;
}

} // namespace

CheckinQuery parseCheckinQuery(const QByteArray &query)
{
    CheckinQuery result;
    // A '%' not followed by two hex digits is kept as written: the monitor sends the
    // operator's text unescaped, and the browser leaves such a '%' alone.
    int found = 0;
    QByteArray rawValue;
    for (const Pair &pair : splitPairs(query)) {
        // Every matching key is counted, so a repeated Sucursal is refused even when both values
        // agree. No '+' is turned into a blank here.
        if (QString::fromLatin1(percentDecoded(pair.key))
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
    if (!decodeUtf8(percentDecoded(rawValue), &id)) {
        result.error = QStringLiteral("La sucursal no es texto UTF-8 válido.");
        return result;
    }
    // Trimming comes before the checks, so "%20Centro%20" gives "Centro" and a value of only
    // blanks is refused as empty. The length is counted in UTF-16 units.
    id = id.trimmed();
    if (id.isEmpty())
        result.error = QStringLiteral("La sucursal está vacía.");
    else if (id.size() > RequestLimits::MaxBranchIdChars)
        result.error = QStringLiteral("La sucursal pasa de %1 caracteres.").arg(RequestLimits::MaxBranchIdChars);
    else if (hasControlCharacter(id))
        result.error = QStringLiteral("La sucursal lleva caracteres de control.");
    else if (hasFormatCharacter(id))
        result.error = QStringLiteral("La sucursal lleva caracteres invisibles de formato.");
    else
        result.branchId = id;
    return result;
}

QString formValue(const QByteArray &encoded, const QString &key, QString *error)
{
    for (const Pair &pair : splitPairs(encoded)) {
        QByteArray rawKey = pair.key;
        // Unlike the check-in key, this match is exact in case. '+' is replaced before
        // percent-decoding, so "%2B" still yields a literal '+'.
        if (QString::fromLatin1(percentDecoded(rawKey.replace('+', ' '))) != key)
            continue;
        QByteArray rawValue = pair.value;
        QString value;
        if (!decodeUtf8(percentDecoded(rawValue.replace('+', ' ')), &value)) {
            *error = QStringLiteral("El formulario no es texto UTF-8 válido.");
            return {};
        }
        // The first pair with the key wins; when none matches, the result is empty and `error` is
        // left untouched.
        return value;
    }
    return {};
}
