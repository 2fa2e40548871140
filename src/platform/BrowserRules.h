#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QNetworkReply>
#include <QString>

// What the browser wrapper decides without a page: which addresses it loads, how a failed load
// is named, which replies are pages, and the page it shows in place of a reply that never came.
namespace BrowserRules {

// An address without a scheme ("127.0.0.1:8080/admin/…", "servidor/admin/…") is taken as
// http, as the suite's own browser took it; "host:port" is no scheme.
QString withDefaultScheme(const QString &address);

// Why an address is refused ("Dirección rechazada, …"), or empty when it may be loaded: only
// http and https addresses with a host.
QString refusalReason(const QString &address);

// The address as the status line and the recorded page name it: a password in it left out.
QString shownAddress(const QString &address);

// A request that got no usable reply, named in Spanish with the error's number after the text.
QString networkFailureReason(QNetworkReply::NetworkError error, bool replyBegun);
QString untrustedCertificateReason(const QString &host);
// A load abandoned for want of a reply, or with its reply begun and never ended.
QString noReplyReason(int waitedSeconds);
QString overtakenReason();
QString unfinishedReason();
// A reply that the page did not finish showing in time.
QString unshownReason();
// A reply whose body passed the limit.
QString sizeLimitReason(qint64 limitBytes);

struct ReplyHead
{
    int httpStatus = 0;
    QByteArray contentType;
    QByteArray contentDisposition;
};
// Why a reply with this head is no page to record (authentication asked for, no content, a
// file), or empty when its body is the page.
QString unusableReplyReason(const ReplyHead &head);

// The reply's body as HTML to put in the page: text in the charset its head or its own markup
// names (UTF-8 otherwise); a plain text reply as preformatted text.
QString pageHtml(const QByteArray &body, const QByteArray &contentType);

// The program's own page for a load without a reply. Its text keeps the report server's reply
// shape (ReplyContract.h: no ESTADO, ERROR=reason, FIN last) so that a program reading the connection-state file
// can tell a dead link from an authorised branch.
QString errorPage(const QString &address, const QDateTime &when, const QString &reason);

} // namespace BrowserRules
