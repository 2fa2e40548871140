#pragma once

#include <QDateTime>
#include <QString>

// What the browser wrapper decides without a page: which addresses it loads, how a failed load
// is named, and the page it shows in place of a reply that never came.
namespace BrowserRules {

// An address without a scheme ("127.0.0.1:8080/admin/…", "servidor/admin/…") is taken as
// http, as the suite's own browser took it; "host:port" is no scheme.
QString withDefaultScheme(const QString &address);

// Why an address is refused ("Dirección rechazada, …"), or empty when it may be loaded: only
// http and https addresses with a host.
QString refusalReason(const QString &address);

// A load that got no reply, named from the browser engine's network error code.
QString failureReason(int networkErrorCode);
// A load abandoned for want of a reply.
QString noReplyReason(int waitedSeconds);
QString overtakenReason();

// The program's own page for a load without a reply. Its text keeps the report server's reply
// shape (no ESTADO, ERROR=reason, FIN last) so that a program reading the connection-state file
// can tell a dead link from an authorised branch.
QString errorPage(const QString &address, const QDateTime &when, const QString &reason);

} // namespace BrowserRules
