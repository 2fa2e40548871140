#pragma once

#include "HttpMessage.h"

#include <QByteArray>
#include <QHash>
#include <QString>

// Who may approve and block branches: whoever presents the administrator token, either as
// "Authorization: Bearer TOKEN" (scripts) or through a session begun by signing in on the
// dashboard. Without a token the server is read-only: there is no built-in one.
//
// A session is a random identifier known only to this process, with an expiry; signing out
// forgets it, so a copied cookie dies with the session.
class AdminAccess
{
public:
    static constexpr int MinTokenChars = 16;
    static constexpr qint64 SessionLifetimeMs = 8 * 3600 * 1000;

    AdminAccess() = default; // read-only
    explicit AdminAccess(const QByteArray &token);

    // The token is the file's first line, blanks trimmed. Throws VbError when the file cannot
    // be read or holds fewer than MinTokenChars characters.
    static AdminAccess fromTokenFile(const QString &path);

    // A credential a request presents, and whether it is the administrator's.
    struct Credential
    {
        enum class Kind { None, Bearer, SessionCookie, SignInForm } kind = Kind::None;
        bool valid = false;
    };

    bool isConfigured() const { return !m_token.isEmpty(); }
    bool acceptsToken(const QByteArray &candidate) const;
    // The request's bearer token or session cookie (valid when either is).
    Credential credential(const HttpHeaders &headers, qint64 nowMs) const;
    Credential signInCredential(const QByteArray &token) const;
    // The token of "Authorization: Bearer TOKEN", empty without one.
    static QByteArray bearerToken(const HttpHeaders &headers);
    // Whether the request carries a session cookie at all (valid or not): a browser sends
    // it with any request, also one a foreign page makes it send.
    static bool carriesSessionCookie(const HttpHeaders &headers);

    // Begins a session and returns its Set-Cookie value; a secure one is sent back only over TLS.
    QByteArray beginSession(qint64 nowMs, bool secure);
    // Forgets the request's session and returns the Set-Cookie value that clears it.
    QByteArray endSession(const HttpHeaders &headers);

private:
    QByteArray m_token;
    QHash<QByteArray, qint64> m_sessionExpiry;
};

// Compares in a time that does not depend on where the texts first differ.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);

// Whether a request comes from one of this server's own pages: its Origin, or without one its
// Referer, names the host the request was sent to (its Host header).
bool comesFromOwnPage(const HttpHeaders &headers);
// Whether a request says which page sent it (Origin or Referer).
bool namesItsPage(const HttpHeaders &headers);

// Events by address (wrong administrator credentials of every kind; new branch IDs): past
// `maxEvents` in a window, the address must wait.
class AddressLimiter
{
public:
    static constexpr qint64 WindowMs = 60 * 1000;

    explicit AddressLimiter(int maxEvents) : m_maxEvents(maxEvents) {}
    // Seconds the address must still wait before trying again; 0 when it may try now.
    int secondsToWait(const QString &address, qint64 nowMs);
    void record(const QString &address, qint64 nowMs);

private:
    void forgetOld(qint64 nowMs);
    int m_maxEvents;
    QHash<QString, QList<qint64>> m_events;
};

// Wrong credentials allowed from one address in a window.
constexpr int MaxCredentialFailures = 10;
