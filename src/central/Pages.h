#pragma once

#include "BranchOrder.h"
#include "BranchStore.h"
#include "Punctuality.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The texts the server sends, as pure functions of what they show.

QString htmlEscape(const QString &text);

// The reply to a check-in: an HTML page whose visible text is the reply's lines
// (ReplyContract.h): SUCURSAL, ESTADO, FECHA (UTC, ISO 8601), then FIN.
QByteArray checkinReplyPage(const QString &branchId, const QString &state, qint64 nowMs);

// A refused or failed check-in: ERROR=reason, then FIN (no ESTADO: nothing was recorded).
QByteArray checkinErrorPage(const QString &reason);

// A short page for people (errors of the other pages).
QByteArray messagePage(const QString &title, const QString &message);

// A branch as the dashboard, the JSON view and the metrics see it at one moment.
struct BranchView
{
    Branch branch;
    Punctuality punctuality = Punctuality::OnTime;
    qint64 secondsSince = 0;
    qint64 lateOrDownSinceMs = 0; // when it became late or down; 0 when on time
};

// The branches as seen at `nowMs`, in the order given.
QList<BranchView> branchViews(const QList<Branch> &branches, qint64 nowMs);

enum class AdminMode { ReadOnly, SignedOut, SignedIn };

// One page of the dashboard.
struct DashboardData
{
    QList<BranchView> views;
    BranchSummary summary;
    PageQuery query;
    bool more = false;        // another page follows
    PageCursor last;          // where this page ended
    qint64 staleSeconds = -1; // from 0 on: an earlier page, shown while the database does not answer
};

constexpr int DashboardPageRows = 200;

QByteArray dashboardPage(const DashboardData &data, qint64 nowMs, AdminMode mode);
// The dashboard for whoever has not signed in, on a server whose list is not public.
QByteArray signInPage();
// Asks before a branch is removed.
QByteArray confirmRemovalPage(const QString &branchId);
// `nextQuery` empty on the last page.
QByteArray branchesJson(const QList<BranchView> &views, qint64 nowMs, qint64 total, const QByteArray &nextQuery);
// Without a summary (the database never answered) only this process's counters.
QByteArray metricsText(const BranchSummary *summary, qint64 acceptedCheckins, qint64 failedCheckins, bool databaseUp);

// "3 min 12 s", "2 h 5 min", "4 d 3 h": how long ago, for people.
QString elapsedText(qint64 seconds);
QString isoUtc(qint64 ms);
