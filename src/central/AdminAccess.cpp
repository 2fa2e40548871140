/*
 * Checks administrator credentials for the central server and keeps its sign-in sessions. A
 * request's headers are searched for an Authorization bearer token and for the session cookie. A
 * token is compared by its SHA-256 digest. A cookie is looked up in the in-memory table of session
 * IDs and expiry times that beginSession fills and endSession empties. comesFromOwnPage judges
 * where a request came from by its Origin or Referer, and AddressLimiter keeps each address's
 * recent event times in a sliding window to tell how long it must wait.
 */
#include "AdminAccess.h"

#include "VbError.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QUrl>

namespace {

const QByteArray CookieName = QByteArrayLiteral("qvcentral_sesion");
// The cookie is limited to the /admin paths and hidden from scripts. beginSession and endSession
// both append these attributes, so the clearing cookie matches the one that was set.
const QByteArray CookieAttributes = QByteArrayLiteral("; Path=/admin; HttpOnly; SameSite=Strict");

QByteArray headerValue(const HttpHeaders &headers, const char *name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Splits every Cookie header on semicolons and returns the first item named CookieName, so "a=1;
// qvcentral_sesion=ab12" gives "ab12". present is set only on a match, so the caller must start it
// at false.
QByteArray cookieValue(const HttpHeaders &headers, bool *present = nullptr)
{
    for (const auto &[name, value] : headers) {
        if (name.compare("cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &part : value.split(';')) {
            const QByteArray item = part.trimmed();
            if (item.startsWith(CookieName + '=')) {
                if (present)
                    *present = true;
                return item.mid(CookieName.size() + 1);
            }
        }
    }
    return {};
}

QByteArray newSessionId()
{
    // 32 random bytes are filled as eight 32-bit words and returned as 64 hex characters, so a
    // session ID is never empty.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes.toHex();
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
}

AdminAccess AdminAccess::fromTokenFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VbError(VbError::FileError,
                      QStringLiteral("No se puede leer el archivo de la clave %1: %2").arg(path, file.errorString()));
    const QByteArray token = file.readLine(4096).trimmed();
    const qsizetype chars = QString::fromUtf8(token).size();
    if (chars < MinTokenChars)
        throw VbError(VbError::FileError,
                      QStringLiteral("La clave de administrador de %1 tiene %2 caracteres; hacen falta al menos %3 "
                                     "(una clave corta se adivina probando).")
                          .arg(path)
                          .arg(chars)
                          .arg(MinTokenChars));
    return AdminAccess(token);
}

bool AdminAccess::acceptsToken(const QByteArray &candidate) const
{
    // Digests of equal length: the time taken tells nothing of the token's length either.
    const auto digest = [](const QByteArray &text) { return QCryptographicHash::hash(text, QCryptographicHash::Sha256); };
    // Without a configured token this is false for every candidate, so a server with no token
    // accepts no administrator.
    return isConfigured() && constantTimeEquals(digest(candidate), digest(m_token));
}

AdminAccess::Credential AdminAccess::credential(const HttpHeaders &headers, qint64 nowMs) const
{
    Credential result;
    bool hasCookie = false;
    const QByteArray cookie = cookieValue(headers, &hasCookie);
    const QByteArray bearer = bearerToken(headers);
    if (!bearer.isEmpty()) {
        result.kind = Credential::Kind::Bearer;
        result.valid = acceptsToken(bearer);
    } else if (hasCookie) {
        result.kind = Credential::Kind::SessionCookie;
    }
    // When a bearer token is wrong, a session cookie in the same request can still make the
    // credential valid, though its kind stays Bearer. A session counts only while nowMs is below
    // its expiry.
    if (hasCookie && !result.valid) {
        const auto session = m_sessionExpiry.constFind(cookie);
        result.valid = isConfigured() && session != m_sessionExpiry.constEnd() && nowMs < session.value();
    }
    return result;
}

AdminAccess::Credential AdminAccess::signInCredential(const QByteArray &token) const
{
    return Credential{Credential::Kind::SignInForm, acceptsToken(token)};
}

QByteArray AdminAccess::bearerToken(const HttpHeaders &headers)
{
    const QByteArray text = headerValue(headers, "authorization").trimmed();
    // At least one character must follow the seven of "bearer ", matched in any case. "Bearer abc"
    // gives "abc", while "Bearer " trims to six characters and gives empty.
    if (text.size() > 7 && text.left(7).compare("bearer ", Qt::CaseInsensitive) == 0)
        return text.mid(7).trimmed();
    return {};
}

bool AdminAccess::carriesSessionCookie(const HttpHeaders &headers)
{
    bool present = false;
    cookieValue(headers, &present);
    return present;
}

QByteArray AdminAccess::beginSession(qint64 nowMs, bool secure)
{
    // Sessions already expired are dropped each time a new one begins.
    m_sessionExpiry.removeIf([nowMs](const auto &session) { return session.value() <= nowMs; });
    const QByteArray id = newSessionId();
    m_sessionExpiry.insert(id, nowMs + SessionLifetimeMs);
    // Max-Age is SessionLifetimeMs in seconds, 28800, matching the expiry kept in the table.
    return CookieName + '=' + id + CookieAttributes + (secure ? "; Secure" : "") + "; Max-Age="
           + QByteArray::number(SessionLifetimeMs / 1000);
}

QByteArray AdminAccess::endSession(const HttpHeaders &headers)
{
    // Without a cookie the empty key is looked up, which no session ID has. The clearing cookie is
    // returned either way.
    m_sessionExpiry.remove(cookieValue(headers));
    return CookieName + "=" + CookieAttributes + "; Max-Age=0";
}

bool comesFromOwnPage(const HttpHeaders &headers)
{
    QByteArray source = headerValue(headers, "origin");
    if (source.isEmpty())
        source = headerValue(headers, "referer");
    const QUrl url(QString::fromLatin1(source), QUrl::StrictMode);
    const QByteArray host = headerValue(headers, "host");
    if (!url.isValid() || (url.scheme() != QStringLiteral("http") && url.scheme() != QStringLiteral("https"))
        || url.host().isEmpty() || host.isEmpty())
        return false;
    QString authority = url.host(QUrl::FullyEncoded);
    if (authority.contains(QLatin1Char(':')))
        authority = QLatin1Char('[') + authority + QLatin1Char(']');
    if (url.port() >= 0)
        authority += QLatin1Char(':') + QString::number(url.port());
    return authority.compare(QString::fromLatin1(host), Qt::CaseInsensitive) == 0;
}

bool namesItsPage(const HttpHeaders &headers)
{
    return !headerValue(headers, "origin").isEmpty() || !headerValue(headers, "referer").isEmpty();
}

int AddressLimiter::secondsToWait(const QString &address, qint64 nowMs)
{
    forgetOld(nowMs);
    const auto events = m_events.constFind(address);
    if (events == m_events.cend() || events->size() < m_maxEvents)
        return 0;
    // The address may try again when enough of its events have left the window.
    const qint64 freedAt = events->at(events->size() - m_maxEvents) + WindowMs;
    return int(qMax<qint64>(1, (freedAt - nowMs + 999) / 1000));
}

void AddressLimiter::record(const QString &address, qint64 nowMs)
{
    // Recording does not prune old events; secondsToWait prunes before counting.
    m_events[address].append(nowMs);
}

void AddressLimiter::forgetOld(qint64 nowMs)
{
    for (auto it = m_events.begin(); it != m_events.end();) {
        QList<qint64> &times = it.value();
        // Drops times at least WindowMs old from the front of each ordered list, and erases any
        // address left with none.
        while (!times.isEmpty() && times.first() <= nowMs - WindowMs)
            times.removeFirst();
        it = times.isEmpty() ? m_events.erase(it) : std::next(it);
    }
}
