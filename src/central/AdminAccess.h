#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Who may approve and block branches: whoever presents the administrator token, either as
// "Authorization: Bearer TOKEN" (scripts) or through the session cookie that signing in on
// the dashboard sets. Without a token the server is read-only: there is no built-in one.
class AdminAccess
{
public:
    AdminAccess() = default; // read-only
    explicit AdminAccess(const QByteArray &token);

    // The token is the file's first line, blanks trimmed. Throws VbError when the file
    // cannot be read or holds no token.
    static AdminAccess fromTokenFile(const QString &path);

    bool isConfigured() const { return !m_token.isEmpty(); }
    bool acceptsToken(const QByteArray &candidate) const;
    bool allows(const QList<QPair<QByteArray, QByteArray>> &headers) const;

    // The Set-Cookie values for signing in and out. The cookie holds a value derived from
    // the token and a secret of this run, never the token itself; it dies with the process.
    QByteArray signInCookie() const;
    static QByteArray signOutCookie();

private:
    QByteArray m_token;
    QByteArray m_session;
};

// Compares in a time that does not depend on where the texts first differ.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);
