#pragma once

#include "AdminAccess.h"
#include "BranchCensus.h"
#include "BranchStore.h"
#include "CentralOptions.h"
#include "DatabaseWorker.h"
#include "HttpServer.h"
#include "Pages.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The report server: the monitors' check-in page, the dashboard, the JSON view and the
// metrics. HTTP runs on the event loop; the database on worker threads (PostgreSQL: one writes,
// one reads; SQLite: one for both), so a database that stops answering costs a 503 at the deadline and never the
// server: /metrics and the last dashboard page still answer meanwhile.
//
// Check-ins are committed in groups: those that arrive while a group is being written wait
// and form the next one, so one disk sync serves them all. Each is answered only after its
// group is committed.
//
// The counts come from a census in memory that every committed change updates; a full read of
// the table refreshes it every minute.
class CentralServer : public QObject
{
    Q_OBJECT
public:
    // `admin` and `metricsAccess` unconfigured when there is no such token.
    CentralServer(const QString &connectionText, AdminAccess admin, AdminAccess metricsAccess,
                  const CentralOptions &options, QObject *parent = nullptr);

    // Opens the database (creating the table when missing) and starts counting; the error
    // text, empty when open.
    QString openDatabase();
    // Reads the certificate and key (PEM) for HTTPS; the error text, empty when read. Called
    // again (on SIGHUP), it changes them for connections from then on.
    QString loadTls(const QString &certificateFile, const QString &keyFile);
    // The port listened on (the one asked for, or the one chosen for port 0); 0 on failure.
    // Requests sent to other names than `names` get 421.
    quint16 listen(const QHostAddress &address, quint16 port, const QStringList &names);

private:
    using SummaryUse = std::function<void(const BranchSummary *summary)>;
    using BranchPageUse = std::function<void(const BranchSummary &counts, qint64 when, const BranchPage &page)>;

    void handle(const HttpRequest &request, const HttpResponder &responder);
    void route(const HttpRequest &request, const HttpResponder &responder);
    void checkin(const HttpRequest &request, const HttpResponder &responder);
    void commitWaitingCheckins();
    void dashboard(const HttpRequest &request, const HttpResponder &responder);
    void branchesApi(const HttpRequest &request, const HttpResponder &responder);
    void metrics(const HttpRequest &request, const HttpResponder &responder);
    void changeState(const HttpRequest &request, const HttpResponder &responder, const QString &state);
    void removeBranch(const HttpRequest &request, const HttpResponder &responder);
    bool adminAction(const HttpRequest &request, const HttpResponder &responder, QString *branchId);
    enum class ReadAccess { Open, SignedOut, SignedIn, Denied, Answered };
    ReadAccess readAccess(const HttpRequest &request, const HttpResponder &responder);
    void signIn(const HttpRequest &request, const HttpResponder &responder);
    void signOut(const HttpRequest &request, const HttpResponder &responder);
    bool refuseForeignPage(const HttpRequest &request, const HttpResponder &responder);
    enum class AdminCheck { Granted, Denied, Refused };
    AdminCheck checkCredential(const HttpRequest &request, const HttpResponder &responder,
                               const AdminAccess::Credential &credential);
    bool refuseNewId(const Checkin &checkin, const HttpResponder &responder);
    void withSummary(int maxWaitMs, SummaryUse use);
    void readBranchPage(const HttpResponder &responder, const PageQuery &query, BranchPageUse use,
                        DatabaseWorker::Failure unavailable);
    void startPageReads();
    void recount();
    void forgetSilentPending();
    void handSummaryToWaiters();

    AdminAccess m_admin;
    AdminAccess m_metricsAccess;
    AddressLimiter m_credentialFailures{MaxCredentialFailures};
    AddressLimiter m_newIds;
    bool m_autoApprove;
    bool m_publicView;
    qint64 m_forgetPendingMs;
    int m_databaseTimeoutMs;
    bool m_databaseUp = true; // this process's last statement was answered
    std::unique_ptr<DatabaseWorker> m_writer;
    std::unique_ptr<DatabaseWorker> m_ownReader;
    DatabaseWorker *m_reader; // m_ownReader, or m_writer for SQLite
    HttpServer *m_http;

    struct WaitingCheckin
    {
        Checkin checkin;
        HttpResponder responder;
    };
    std::vector<WaitingCheckin> m_waiting;
    std::vector<WaitingCheckin> m_committing;
    QTimer m_commitTimer;
    qint64 m_acceptedCheckins = 0;
    qint64 m_failedCheckins = 0;

    BranchCensus m_census;
    bool m_recounting = false;
    QTimer m_recountTimer;
    QTimer m_forgetTimer;
    // The last counts; counting walks every branch, so they serve for a quarter of a second.
    std::optional<BranchSummary> m_summary;
    struct SummaryWaiter
    {
        SummaryUse use;
        bool answered = false;
    };
    std::vector<std::shared_ptr<SummaryWaiter>> m_summaryWaiters;

    struct PageRead
    {
        HttpResponder responder;
        PageQuery query;
        BranchPageUse use;
        DatabaseWorker::Failure unavailable;
    };
    std::deque<PageRead> m_pageReads;
    int m_pageReadsRunning = 0;

    // The dashboard's first page as last read, shown while the database does not answer.
    std::optional<DashboardData> m_lastDashboard;
    qint64 m_lastDashboardMs = 0;
};
