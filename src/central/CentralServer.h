#pragma once

#include "AdminAccess.h"
#include "BranchStore.h"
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
class CentralServer : public QObject
{
    Q_OBJECT
public:
    CentralServer(const QString &connectionText, AdminAccess admin, bool autoApprove, HttpServerLimits limits,
                  int databaseTimeoutMs, QObject *parent = nullptr);

    // Opens the database (creating the table when missing); the error text, empty when open.
    QString openDatabase();
    // The port listened on (the one asked for, or the one chosen for port 0); 0 on failure.
    // Requests sent to other names than `names` get 421.
    quint16 listen(const QHostAddress &address, quint16 port, const QStringList &names);

private:
    using SummaryUse = std::function<void(const BranchSummary *summary)>;
    using BranchPageUse = std::function<void(const BranchSummary &counts, qint64 when, const QList<Branch> &rows)>;

    void handle(const HttpRequest &request, const HttpResponder &responder);
    void route(const HttpRequest &request, const HttpResponder &responder);
    void checkin(const HttpRequest &request, const HttpResponder &responder);
    void commitWaitingCheckins();
    void dashboard(const HttpRequest &request, const HttpResponder &responder);
    void branchesApi(const HttpRequest &request, const HttpResponder &responder);
    void metrics(const HttpResponder &responder);
    void changeState(const HttpRequest &request, const HttpResponder &responder, const QString &state);
    void signIn(const HttpRequest &request, const HttpResponder &responder);
    void signOut(const HttpRequest &request, const HttpResponder &responder);
    bool refuseForeignPage(const HttpRequest &request, const HttpResponder &responder);
    enum class AdminCheck { Granted, Denied, Refused };
    AdminCheck checkCredential(const HttpRequest &request, const HttpResponder &responder,
                               const AdminAccess::Credential &credential);
    void withSummary(int maxWaitMs, SummaryUse use);
    void readBranchPage(const HttpResponder &responder, qint64 offset, int limit, BranchPageUse use,
                        DatabaseWorker::Failure unavailable);
    void startPageReads();
    void refreshSummary();
    void handSummaryToWaiters();

    AdminAccess m_admin;
    CredentialLimiter m_credentialFailures;
    bool m_autoApprove;
    int m_databaseTimeoutMs;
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

    // The counts, taken by one scan of the table: again when this process changed something
    // or they are old, but never more often than keeps the scans under a twentieth of the time.
    // A request waits for a new count only when counting is quick or there is none yet.
    struct SummaryWaiter
    {
        SummaryUse use;
        bool answered = false;
    };
    std::optional<BranchSummary> m_summary;
    bool m_summaryChanged = true;
    bool m_summaryRefreshing = false;
    qint64 m_summaryDoneMs = 0;
    qint64 m_summaryCostMs = 0;
    std::vector<std::shared_ptr<SummaryWaiter>> m_summaryWaiters;

    struct PageRead
    {
        HttpResponder responder;
        qint64 offset = 0;
        int limit = 0;
        BranchPageUse use;
        DatabaseWorker::Failure unavailable;
    };
    std::deque<PageRead> m_pageReads;
    int m_pageReadsRunning = 0;

    // The dashboard's first page as last read, shown while the database does not answer.
    std::optional<DashboardData> m_lastDashboard;
    qint64 m_lastDashboardMs = 0;
};
