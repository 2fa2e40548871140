#include "AdminAccess.h"

#include "VbError.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

namespace {

const QByteArray CookieName = QByteArrayLiteral("qvcentral_sesion");
const QByteArray CookieAttributes = QByteArrayLiteral("; Path=/admin; HttpOnly; SameSite=Strict");

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), count / 4);
    return bytes;
}

QByteArray cookieValue(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    for (const auto &[name, value] : headers) {
        if (name.compare("cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &part : value.split(';')) {
            const QByteArray item = part.trimmed();
            if (item.startsWith(CookieName + '='))
                return item.mid(CookieName.size() + 1);
        }
    }
    return {};
}

QByteArray bearerToken(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    for (const auto &[name, value] : headers) {
        if (name.compare("authorization", Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray text = value.trimmed();
        if (text.size() > 7 && text.left(7).compare("bearer ", Qt::CaseInsensitive) == 0)
            return text.mid(7).trimmed();
    }
    return {};
}

} // namespace

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

AdminAccess::AdminAccess(const QByteArray &token)
    : m_token(token)
{
    if (!m_token.isEmpty())
        m_session = QCryptographicHash::hash(randomBytes(32) + m_token, QCryptographicHash::Sha256).toHex();
}

AdminAccess AdminAccess::fromTokenFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VbError(VbError::FileError,
                      QStringLiteral("No se puede leer el archivo de la clave %1: %2").arg(path, file.errorString()));
    const QByteArray token = file.readLine(4096).trimmed();
    if (token.isEmpty())
        throw VbError(VbError::FileError, QStringLiteral("El archivo de la clave %1 está vacío.").arg(path));
    return AdminAccess(token);
}

bool AdminAccess::acceptsToken(const QByteArray &candidate) const
{
    // Digests of equal length: the time taken tells nothing of the token's length either.
    const auto digest = [](const QByteArray &text) { return QCryptographicHash::hash(text, QCryptographicHash::Sha256); };
    return isConfigured() && constantTimeEquals(digest(candidate), digest(m_token));
}

bool AdminAccess::allows(const QList<QPair<QByteArray, QByteArray>> &headers) const
{
    if (!isConfigured())
        return false;
    if (acceptsToken(bearerToken(headers)))
        return true;
    return constantTimeEquals(cookieValue(headers), m_session);
}

QByteArray AdminAccess::signInCookie() const
{
    return CookieName + '=' + m_session + CookieAttributes;
}

QByteArray AdminAccess::signOutCookie()
{
    return CookieName + "=" + CookieAttributes + "; Max-Age=0";
}
