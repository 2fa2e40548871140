/*
 * Answers the central server's HTTP requests: branch check-ins, the dashboard page, the JSON list
 * of branches, the metrics text, and the administrator's sign-in, sign-out, approval, blocking and
 * removal of branches. Each request passes from HttpServer through handle and route to one
 * handler, which either answers at once or hands work to a DatabaseWorker and answers from that
 * work's follow-up or failure callback. Check-ins queue in m_waiting and are written in groups by
 * m_writer, one group in flight at a time. Reads go through m_reader and take their counts from
 * the in-memory census, which recount reloads once a minute. openDatabase loads the census and
 * starts the recount and forget timers; until the census has loaded, counts are waited for and new
 * IDs are not rate-limited.
 */
#include "CentralServer.h"

#include "CheckinRequest.h"
#include "ConnectionText.h"
#include "VbError.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QByteArray HtmlType = QByteArrayLiteral("text/html; charset=utf-8");
const QByteArray NoStore = QByteArrayLiteral("no-store");
// The pages run no script and are framed by no one; a slip in escaping could not run one.
const QByteArray PagePolicy = QByteArrayLiteral(
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");

// Check-ins written in one transaction at most.
constexpr std::size_t MaxCheckinGroup = 1024;
// /metrics and the dashboard wait this long at most for fresh data, then give the last.
constexpr int SlowDatabaseMs = 1000;
// Counts this old are taken again from the census (each count goes through every branch).
constexpr qint64 SummaryFreshMs = 250;
// The census is read again from the table this often, for changes of other servers.
constexpr int RecountMs = 60 * 1000;
// Given to parsePageQuery as the JSON API's default and largest number of rows per page; the
// dashboard uses DashboardPageRows for both.
constexpr int DefaultApiLimit = 1000;
constexpr int MaxApiLimit = 5000;
// Branch pages read from the database at once; the others wait their turn.
constexpr int MaxPageReadsAtOnce = 2;

// route matches this path without regard to case and every other path exactly.
const QString CheckinPath = QStringLiteral("/admin/autorizar.asp");
const QString DashboardPath = QStringLiteral("/admin/sucursales");

// Every HTML answer carries no-store and the page policy, so error pages and redirects-to-page
// share the same script and framing limits.
HttpResponse html(const QByteArray &page, int status = 200)
{
    return HttpResponse{status,
                        {{"Content-Type", HtmlType}, {"Cache-Control", NoStore}, {"Content-Security-Policy", PagePolicy}},
                        page};
}

// A titled message page at any status, built by messagePage and sent through html.
HttpResponse message(int status, const QString &title, const QString &text)
{
    return html(messagePage(title, text), status);
}

// 401 with a Bearer challenge; the caller picks the body type: an HTML sign-in page, a JSON error
// or plain text for /metrics.
HttpResponse unauthorized(const QByteArray &type, const QByteArray &body)
{
    return HttpResponse{401,
                        {{"Content-Type", type}, {"Cache-Control", NoStore},
                         {"WWW-Authenticate", "Bearer realm=\"QvCentral\""}},
                        body};
}

HttpResponse json(int status, const QByteArray &body)
{
    return HttpResponse{status, {{"Content-Type", "application/json"}, {"Cache-Control", NoStore}}, body};
}

// 303 makes the browser follow a POST with a GET of the dashboard. signIn passes the new session
// cookie and signOut the one that ends it; other callers send no cookie.
HttpResponse redirectToDashboard(const QByteArray &cookie = {})
{
    HttpResponse response{303, {{"Location", DashboardPath.toLatin1()}, {"Cache-Control", NoStore}}, {}};
    if (!cookie.isEmpty())
        response.headers.append({"Set-Cookie", cookie});
    return response;
}

// 503 page for any write or read the database did not complete.
HttpResponse databaseUnavailable(const QString &text)
{
    return message(503, QStringLiteral("Base de datos no disponible"), text);
}

// Names the kind of a wrong credential in the log line; checkCredential returns before logging for
// Kind::None, so "ninguna" is only the fallback.
const char *credentialName(AdminAccess::Credential::Kind kind)
{
    switch (kind) {
    case AdminAccess::Credential::Kind::Bearer: return "Authorization: Bearer";
    case AdminAccess::Credential::Kind::SessionCookie: return "cookie de sesión";
    case AdminAccess::Credential::Kind::SignInForm: return "formulario de entrada";
    case AdminAccess::Credential::Kind::None: break;
    }
    return "ninguna";
}

// Given to HttpServer as the builder of its error pages: 408 and 421 get their own titles, any
// other status the generic "Petición no válida".
HttpResponse errorPage(int status, const QString &reason)
{
    switch (status) {
    case 408: return message(status, QStringLiteral("Tiempo agotado"), reason);
    case 421: return message(status, QStringLiteral("Nombre no atendido"), reason);
    }
    return message(status, QStringLiteral("Petición no válida"), reason);
}

// Wall-clock milliseconds: the time stamped on check-ins, the clock of both rate limits and the
// age of the cached dashboard and summary.
qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

void logFailure(const QString &what, const QString &error)
{
    qWarning("QvCentral: %s: %s", qPrintable(what), qPrintable(error));
}

} // namespace

// m_newIds limits new branch IDs per address to newIdsPerMinute; m_writer always owns its own
// connection, while the reader depends on the driver below.
CentralServer::CentralServer(const QString &connectionText, AdminAccess admin, AdminAccess metricsAccess,
                             const CentralOptions &options, QObject *parent)
    : QObject(parent)
    , m_admin(std::move(admin))
    , m_metricsAccess(std::move(metricsAccess))
    , m_newIds(options.newIdsPerMinute)
    , m_autoApprove(options.autoApprove)
    , m_publicView(options.publicView)
    , m_forgetPendingMs(options.forgetPendingMs)
    , m_databaseTimeoutMs(options.databaseTimeoutMs)
    , m_writer(std::make_unique<DatabaseWorker>(connectionText, options.databaseTimeoutMs))
{
    // SQLite gets one connection for both: a second one to the same file would keep the log
    // of a file deleted under the server alive, to be replayed into the new one.
    if (parseConnectionText(connectionText).driver == QStringLiteral("QSQLITE")) {
        // m_ownReader stays null here, which openDatabase uses to skip opening a second
        // connection.
        m_reader = m_writer.get();
    } else {
        // Other drivers get a separate worker and connection for reads; m_ownReader owns it and
        // m_reader points at whichever worker does the reading.
        m_ownReader = std::make_unique<DatabaseWorker>(connectionText, options.databaseTimeoutMs);
        m_reader = m_ownReader.get();
    }
    // Owned through the Qt parent; every request it accepts reaches handle, and errorPage builds
    // the pages for requests it refuses itself.
    m_http = new HttpServer(
        options.limits, [this](const HttpRequest &request, const HttpResponder &responder) { handle(request, responder); },
        errorPage, this);
    m_http->setTrustedProxies(options.trustedProxies);
    // A single-shot zero-interval timer fires on a later turn of the event loop, so check-ins
    // arriving in the meantime join the same group instead of each starting a transaction.
    m_commitTimer.setSingleShot(true);
    m_commitTimer.setInterval(0);
    connect(&m_commitTimer, &QTimer::timeout, this, &CentralServer::commitWaitingCheckins);
    m_recountTimer.setInterval(RecountMs);
    connect(&m_recountTimer, &QTimer::timeout, this, &CentralServer::recount);
    // A short setting (tests, a demo) is checked often enough to hold; a long one once a minute.
    m_forgetTimer.setInterval(int(qBound(qint64(200), m_forgetPendingMs / 4, qint64(60'000))));
    // Worked numbers for the interval above: the default 30 days divided by 4 is far above 60 000,
    // so the check runs every minute; a 400 ms setting gives 100, raised to 200 ms.
    connect(&m_forgetTimer, &QTimer::timeout, this, &CentralServer::forgetSilentPending);
}

// Opens the writer, then the separate reader if there is one; the reader is not tried when the
// writer failed. Only on success is the census loaded and are the recount and forget timers
// started. An empty string means success, otherwise the first error.
QString CentralServer::openDatabase()
{
    QString error = m_writer->openNow();
    if (error.isEmpty() && m_ownReader)
        error = m_ownReader->openNow();
    if (error.isEmpty()) {
        recount();
        m_recountTimer.start();
        m_forgetTimer.start();
    }
    return error;
}

QString CentralServer::loadTls(const QString &certificateFile, const QString &keyFile)
{
    return m_http->loadTls(certificateFile, keyFile);
}

// Returns the port from serverPort() after a successful start, or 0 when start fails.
quint16 CentralServer::listen(const QHostAddress &address, quint16 port, const QStringList &names)
{
    return m_http->start(address, port, names) ? m_http->serverPort() : 0;
}

// Only exceptions thrown while route and the handlers run synchronously become the 500 page; the
// follow-up and failure callbacks run later, outside this try.
void CentralServer::handle(const HttpRequest &request, const HttpResponder &responder)
{
    try {
        route(request, responder);
    } catch (...) {
        logFailure(QStringLiteral("error inesperado"), VbError::fromCurrentException().description());
        responder.send(message(500, QStringLiteral("Error"), QStringLiteral("Error interno del servidor.")));
    }
}

void CentralServer::route(const HttpRequest &request, const HttpResponder &responder)
{
    const QString &path = request.path;
    // HEAD is answered as GET, without the body.
    const QByteArray method = request.isHead() ? QByteArrayLiteral("GET") : request.method;
    // Sends 405 with an Allow header when the method differs; an allowed GET is advertised as
    // "GET, HEAD" because HEAD is taken as GET above.
    const auto allowOnly = [&](const QByteArray &allowed) {
        if (method == allowed)
            return true;
        HttpResponse refused = message(405, QStringLiteral("Método no permitido"),
                                       QStringLiteral("Esta dirección no admite ese método."));
        refused.headers.append({"Allow", allowed == "GET" ? QByteArrayLiteral("GET, HEAD") : allowed});
        responder.send(refused);
        return false;
    };

    if (path.compare(CheckinPath, Qt::CaseInsensitive) == 0) {
        if (allowOnly("GET"))
            checkin(request, responder);
    } else if (path == DashboardPath) {
        if (allowOnly("GET"))
            dashboard(request, responder);
    } else if (path == QStringLiteral("/api/sucursales")) {
        if (allowOnly("GET"))
            branchesApi(request, responder);
    } else if (path == QStringLiteral("/metrics")) {
        if (allowOnly("GET"))
            metrics(request, responder);
    } else if (path == QStringLiteral("/admin/sucursales/aprobar")) {
        if (allowOnly("POST"))
            changeState(request, responder, BranchState::Authorized);
    } else if (path == QStringLiteral("/admin/sucursales/bloquear")) {
        if (allowOnly("POST"))
            changeState(request, responder, BranchState::Blocked);
    } else if (path == QStringLiteral("/admin/sucursales/borrar")) {
        if (allowOnly("POST"))
            removeBranch(request, responder);
    } else if (path == QStringLiteral("/admin/entrar")) {
        if (allowOnly("POST"))
            signIn(request, responder);
    } else if (path == QStringLiteral("/admin/salir")) {
        if (allowOnly("POST"))
            signOut(request, responder);
    } else if (path == QStringLiteral("/") && method == "GET") {
        responder.send(redirectToDashboard());
    } else {
        responder.send(message(404, QStringLiteral("No encontrado"), QStringLiteral("No hay nada en esta dirección.")));
    }
}

// A malformed query gets a 400 page at once; a valid one is stamped with the current time and peer
// address, passed through the new-ID limit, then queued for the next group write.
void CentralServer::checkin(const HttpRequest &request, const HttpResponder &responder)
{
    const CheckinQuery query = parseCheckinQuery(request.query);
    if (!query.error.isEmpty()) {
        responder.send(html(checkinErrorPage(query.error), 400));
        return;
    }
    const Checkin checkin{query.branchId, now(), request.peer.toString()};
    if (refuseNewId(checkin, responder))
        return;
    m_waiting.push_back(WaitingCheckin{checkin, responder});
    // While a group is being written the timer is not started; that group's next() restarts it if
    // anything waited meanwhile.
    if (m_committing.empty() && !m_commitTimer.isActive())
        m_commitTimer.start();
}

// Known IDs always check in; an address may create only so many new ones a minute, so that
// nobody buries the real branches under made-up ones.
bool CentralServer::refuseNewId(const Checkin &checkin, const HttpResponder &responder)
{
    // Until the first census load every ID passes unlimited, since known and new cannot yet be
    // told apart.
    if (!m_census.isLoaded() || m_census.knows(checkin.branchId))
        return false;
    // A positive wait answers 429 with Retry-After in seconds, e.g. a wait of 17 sends
    // "Retry-After: 17".
    if (const int wait = m_newIds.secondsToWait(checkin.address, checkin.whenMs); wait > 0) {
        HttpResponse refused = html(
            checkinErrorPage(QStringLiteral("Demasiadas sucursales nuevas desde esta dirección; "
                                            "se puede volver a intentar en %1 s.").arg(wait)),
            429);
        refused.headers.append({"Retry-After", QByteArray::number(wait)});
        responder.send(refused);
        return true;
    }
    // Only accepted new IDs are recorded; a refused attempt is not.
    m_newIds.record(checkin.address, checkin.whenMs);
    return false;
}

// Takes the oldest waiting check-ins, at most MaxCheckinGroup, and writes them in one job; with
// 2500 waiting, three rounds write 1024, 1024 and 452. Returns at once when a group is already in
// flight or nothing waits.
void CentralServer::commitWaitingCheckins()
{
    if (!m_committing.empty() || m_waiting.empty())
        return;
    const std::size_t count = std::min(m_waiting.size(), MaxCheckinGroup);
    // The group moves into m_committing, whose order the follow-up matches by index against the
    // states the store returns.
    m_committing.assign(std::make_move_iterator(m_waiting.begin()), std::make_move_iterator(m_waiting.begin() + qsizetype(count)));
    m_waiting.erase(m_waiting.begin(), m_waiting.begin() + qsizetype(count));
    std::vector<Checkin> checkins;
    checkins.reserve(count);
    for (const WaitingCheckin &waiting : m_committing)
        checkins.push_back(waiting.checkin);

    // Run after success or failure alike: frees the slot and starts the timer again if check-ins
    // queued while this group was written.
    const auto next = [this] {
        m_committing.clear();
        if (!m_waiting.empty())
            m_commitTimer.start();
    };
    const bool autoApprove = m_autoApprove;
    m_writer->run(
        [this, next, checkins, autoApprove](BranchStore &store, const DatabaseWorker::Abandoned &abandoned) {
            // The returned states are indexed alongside m_committing below, one state per check-in
            // in the same order.
            const QStringList states = store.recordCheckins(checkins, autoApprove, &abandoned);
            return std::function<void()>([this, next, states] {
                // Success marks the database up and gives each client its reply page with the
                // state recorded for its branch, after noting the check-in in the census.
                m_acceptedCheckins += qint64(m_committing.size());
                m_databaseUp = true;
                for (std::size_t i = 0; i < m_committing.size(); ++i) {
                    const WaitingCheckin &waiting = m_committing[i];
                    m_census.recordCheckin(waiting.checkin.branchId, states[qsizetype(i)], waiting.checkin.whenMs);
                    waiting.responder.send(html(checkinReplyPage(waiting.checkin.branchId, states[qsizetype(i)],
                                                                 waiting.checkin.whenMs)));
                }
                next();
            });
        },
        [this, next](const QString &error) {
            // A failed write answers every check-in of the group with 503, counts them as failed
            // and marks the database down; none of them is retried, and the next group is still
            // attempted.
            m_failedCheckins += qint64(m_committing.size());
            m_databaseUp = false;
            logFailure(QStringLiteral("registro de %1 sucursales").arg(m_committing.size()), error);
            for (const WaitingCheckin &waiting : m_committing) {
                waiting.responder.send(html(
                    checkinErrorPage(QStringLiteral("Base de datos no disponible; registro no guardado.")), 503));
            }
            next();
        });
}

// With a token, only the administrator (or a script with the token) reads the branches,
// unless the list was made public.
CentralServer::ReadAccess CentralServer::readAccess(const HttpRequest &request, const HttpResponder &responder)
{
    // With no admin token configured anyone reads, and the dashboard shows in read-only mode.
    if (!m_admin.isConfigured())
        return ReadAccess::Open;
    // Refused means a 429 was already sent; Denied covers both a missing and a wrong credential,
    // which publicView turns into a signed-out reader.
    switch (checkCredential(request, responder, m_admin.credential(request.headers, now()))) {
    case AdminCheck::Granted: return ReadAccess::SignedIn;
    case AdminCheck::Refused: return ReadAccess::Answered;
    case AdminCheck::Denied: break;
    }
    return m_publicView ? ReadAccess::SignedOut : ReadAccess::Denied;
}

void CentralServer::dashboard(const HttpRequest &request, const HttpResponder &responder)
{
    const ReadAccess access = readAccess(request, responder);
    // 401 with the sign-in page as its body, so a browser can sign in from the refusal.
    if (access == ReadAccess::Denied)
        responder.send(unauthorized(HtmlType, signInPage()));
    if (access == ReadAccess::Denied || access == ReadAccess::Answered)
        return;
    const AdminMode mode = access == ReadAccess::Open       ? AdminMode::ReadOnly
                           : access == ReadAccess::SignedIn ? AdminMode::SignedIn
                                                            : AdminMode::SignedOut;
    // The dashboard's page size is fixed: DashboardPageRows is both its default and its largest
    // value.
    const PageQuery query = parsePageQuery(request.query, DashboardPageRows, DashboardPageRows);
    if (!query.error.isEmpty()) {
        responder.send(message(400, QStringLiteral("Petición no válida"), query.error));
        return;
    }
    // Only the plain first page, with no query at all, is cached and may be answered from the
    // cache.
    const bool firstPage = request.query.isEmpty();
    // Shared flag so that exactly the first of the cached answer, the fresh page and the failure
    // page is sent and the others dropped.
    auto answered = std::make_shared<bool>(false);
    const auto answer = [answered, responder](const HttpResponse &response) {
        if (!std::exchange(*answered, true))
            responder.send(response);
    };
    const auto answerFromCache = [this, firstPage, mode, answer] {
        if (!firstPage || !m_lastDashboard)
            return false;
        DashboardData stale = *m_lastDashboard;
        // Age of the cached page in whole seconds, e.g. cached 125 400 ms ago gives 125.
        stale.staleSeconds = (now() - m_lastDashboardMs) / 1000;
        answer(html(dashboardPage(stale, now(), mode)));
        return true;
    };
    // A failed read falls back to the cached first page; any other page, or no cache yet, gets
    // 503.
    const auto unavailable = [answer, answerFromCache](const QString &error) {
        logFailure(QStringLiteral("panel"), error);
        if (!answerFromCache())
            answer(databaseUnavailable(
                QStringLiteral("No se pueden leer las sucursales ahora; la página se puede recargar en unos segundos.")));
    };
    // A database slow to answer gets the last page shown meanwhile, marked as old.
    QTimer::singleShot(SlowDatabaseMs, this, answerFromCache);
    // When the read takes longer than SlowDatabaseMs, the timer above sends the cached page; the
    // fresh page arriving later is dropped by answer but still replaces the cache.
    readBranchPage(
        responder, query,
        [this, query, firstPage, mode, answer](const BranchSummary &counts, qint64 when, const BranchPage &page) {
            DashboardData data;
            data.views = branchViews(page.rows, when);
            data.summary = counts;
            data.query = query;
            data.more = page.more;
            // The last row's group and ID form the cursor the page uses for its next page.
            if (!page.rows.isEmpty())
                data.last = PageCursor{branchGroupOf(page.rows.last().state, data.views.last().punctuality),
                                       page.rows.last().id};
            if (firstPage) {
                // The cache is kept for the first page only, with the time the data was read.
                m_lastDashboard = data;
                m_lastDashboardMs = when;
            }
            answer(html(dashboardPage(data, when, mode)));
        },
        unavailable);
}

void CentralServer::branchesApi(const HttpRequest &request, const HttpResponder &responder)
{
    const ReadAccess access = readAccess(request, responder);
    if (access == ReadAccess::Denied)
        responder.send(unauthorized("application/json", "{\"error\":\"hace falta la clave de administrador\"}"));
    if (access == ReadAccess::Denied || access == ReadAccess::Answered)
        return;
    const PageQuery query = parsePageQuery(request.query, DefaultApiLimit, MaxApiLimit);
    if (!query.error.isEmpty()) {
        // The parse error goes back as a compact JSON object under "error".
        responder.send(json(400, QJsonDocument(QJsonObject{{QStringLiteral("error"), query.error}}).toJson(QJsonDocument::Compact)));
        return;
    }
    // The JSON API has no cached fallback: a failed read is always a 503.
    const auto unavailable = [responder](const QString &error) {
        logFailure(QStringLiteral("api"), error);
        responder.send(json(503, "{\"error\":\"base de datos no disponible\"}"));
    };
    readBranchPage(
        responder, query,
        [responder, query](const BranchSummary &counts, qint64 when, const BranchPage &page) {
            const QList<BranchView> views = branchViews(page.rows, when);
            QByteArray next;
            // next stays empty on the last page; otherwise it is the query for the page after the
            // last row.
            if (page.more)
                next = nextPageQuery(query, PageCursor{branchGroupOf(page.rows.last().state, views.last().punctuality),
                                                       page.rows.last().id});
            responder.send(json(200, branchesJson(views, when, counts.total(), next)));
        },
        unavailable);
}

// One page of branches, read with the counts shown beside it. A few pages are read at a time
// and the others wait their turn, so a crowd of large requests holds no more than a few pages'
// rows in memory; one whose client has gone meanwhile is not read.
void CentralServer::readBranchPage(const HttpResponder &responder, const PageQuery &query, BranchPageUse use,
                                   DatabaseWorker::Failure unavailable)
{
    // Queued in arrival order; startPageReads decides when it runs.
    m_pageReads.push_back(PageRead{responder, query, std::move(use), std::move(unavailable)});
    startPageReads();
}

void CentralServer::startPageReads()
{
    // Starts queued reads until MaxPageReadsAtOnce are running or the queue is empty.
    while (m_pageReadsRunning < MaxPageReadsAtOnce && !m_pageReads.empty()) {
        PageRead read = std::move(m_pageReads.front());
        m_pageReads.pop_front();
        // A client that has disconnected while queued is dropped without a read and without any
        // answer.
        if (!read.responder.isConnected())
            continue;
        ++m_pageReadsRunning;
        // done runs before the result is used; it frees the slot and schedules another pass
        // through the queue on a later event-loop turn rather than recursing from inside the
        // callback.
        const auto done = [this] {
            --m_pageReadsRunning;
            QMetaObject::invokeMethod(this, &CentralServer::startPageReads, Qt::QueuedConnection);
        };
        // Counts wait up to the database timeout; a null summary means the census could not be
        // had, and the page is not read.
        withSummary(m_databaseTimeoutMs, [this, read, done](const BranchSummary *summary) {
            if (!summary) {
                done();
                read.unavailable(QStringLiteral("sin recuento de sucursales"));
                return;
            }
            const BranchSummary counts = *summary;
            const qint64 when = now();
            m_reader->run(
                [read, counts, when, done](BranchStore &store, const DatabaseWorker::Abandoned &) {
                    // The store reads the page against the same counts and time that the answer
                    // shows.
                    const BranchPage page = store.page(when, read.query, counts);
                    return std::function<void()>([read, counts, when, page, done] {
                        done();
                        read.use(counts, when, page);
                    });
                },
                [read, done](const QString &error) {
                    done();
                    read.unavailable(error);
                });
        });
    }
}

// The counts are no secret of the branches, but they are of the network: with a token they are
// for the administrator, a scraper with its own token, or a scraper on this very machine.
void CentralServer::metrics(const HttpRequest &request, const HttpResponder &responder)
{
    // /metrics is open when no token of either kind is configured, when the view is public, or
    // when the peer is a loopback address.
    const bool guarded = (m_admin.isConfigured() || m_metricsAccess.isConfigured()) && !m_publicView
                         && !request.peer.isLoopback();
    if (guarded) {
        const QByteArray bearer = AdminAccess::bearerToken(request.headers);
        // Only an Authorization: Bearer token is looked at here, not a session cookie; either the
        // admin or the metrics token is accepted, and the attempt counts against the same
        // per-address limit.
        const AdminAccess::Credential credential{
            bearer.isEmpty() ? AdminAccess::Credential::Kind::None : AdminAccess::Credential::Kind::Bearer,
            m_admin.acceptsToken(bearer) || m_metricsAccess.acceptsToken(bearer)};
        const AdminCheck check = checkCredential(request, responder, credential);
        if (check == AdminCheck::Refused)
            return;
        if (check == AdminCheck::Denied) {
            responder.send(unauthorized("text/plain; charset=utf-8", "hace falta la clave de /metrics\n"));
            return;
        }
    }
    // Metrics wait at most SlowDatabaseMs for counts; metricsText is given a null summary when
    // none came, along with the check-in counters and database state.
    withSummary(SlowDatabaseMs, [this, responder](const BranchSummary *summary) {
        responder.send(HttpResponse{200,
                                    {{"Content-Type", "text/plain; version=0.0.4; charset=utf-8"}, {"Cache-Control", NoStore}},
                                    metricsText(summary, m_acceptedCheckins, m_failedCheckins, m_databaseUp)});
    });
}

// With the census loaded, use is called at once with a summary no older than SummaryFreshMs;
// otherwise it waits for the next census load or maxWaitMs, whichever comes first.
void CentralServer::withSummary(int maxWaitMs, SummaryUse use)
{
    if (m_census.isLoaded()) {
        const qint64 at = now();
        // Recomputed when missing, 250 ms old or more, or when the clock went back: made at 1000
        // ms, it is reused at 1200 and rebuilt at 1250.
        if (!m_summary || at - m_summary->atMs >= SummaryFreshMs || at < m_summary->atMs)
            m_summary = m_census.summary(at);
        use(&*m_summary);
        return;
    }
    // Until the first full read: wait for it, a while.
    auto waiter = std::make_shared<SummaryWaiter>(SummaryWaiter{std::move(use)});
    m_summaryWaiters.push_back(waiter);
    // After maxWaitMs the waiter gets null unless handSummaryToWaiters already answered it; the
    // answered flag lets only one of the two call use.
    QTimer::singleShot(maxWaitMs, this, [waiter] {
        if (!std::exchange(waiter->answered, true))
            waiter->use(nullptr);
    });
    // Asks for a load now instead of waiting for the next minute's recount.
    if (!m_recounting)
        recount();
}

void CentralServer::recount()
{
    // Skipped when a recount is in flight or the reader is stuck; waiters then get their answer
    // from their own timeout.
    if (m_recounting || m_reader->isStuck())
        return;
    m_recounting = true;
    m_census.beginReload();
    m_reader->run(
        [this](BranchStore &store, const DatabaseWorker::Abandoned &) {
            const QList<Branch> branches = store.all();
            return std::function<void()>([this, branches] {
                m_census.finishReload(branches);
                // Dropping the summary makes the next withSummary compute it from the reloaded
                // census.
                m_summary.reset();
                m_recounting = false;
                m_databaseUp = true;
                handSummaryToWaiters();
            });
        },
        [this](const QString &error) {
            logFailure(QStringLiteral("recuento de sucursales"), error);
            // On failure the reload is abandoned, the database marked down, and waiters still get
            // an answer from whatever the census then holds.
            m_census.abandonReload();
            m_recounting = false;
            m_databaseUp = false;
            handSummaryToWaiters();
        });
}

// Deletes pending IDs that have not checked in since now minus forgetPendingMs and drops them from
// the census; skipped while the writer is stuck.
void CentralServer::forgetSilentPending()
{
    if (m_writer->isStuck())
        return;
    const qint64 silentSince = now() - m_forgetPendingMs;
    m_writer->run(
        [this, silentSince](BranchStore &store, const DatabaseWorker::Abandoned &) {
            const QStringList forgotten = store.forgetPending(silentSince);
            return std::function<void()>([this, forgotten] {
                for (const QString &id : forgotten)
                    m_census.remove(id);
                if (!forgotten.isEmpty())
                    qInfo("QvCentral: %lld sucursales pendientes olvidadas por llevar tiempo sin registrarse",
                          qint64(forgotten.size()));
            });
        },
        [](const QString &error) { logFailure(QStringLiteral("olvido de sucursales pendientes"), error); });
}

void CentralServer::handSummaryToWaiters()
{
    // The list is swapped out first so that it is empty again while the waiters' callbacks run.
    std::vector<std::shared_ptr<SummaryWaiter>> waiters;
    waiters.swap(m_summaryWaiters);
    for (const auto &waiter : waiters) {
        if (std::exchange(waiter->answered, true))
            continue;
        // withSummary with a zero wait calls use at once here, since the census is loaded; without
        // a census each waiter gets null.
        if (m_census.isLoaded()) {
            withSummary(0, waiter->use);
        } else {
            waiter->use(nullptr);
        }
    }
}

// A browser sends the session cookie with any request, also one a foreign page makes it send,
// and a foreign page can make it sign in: a request that carries the cookie, or says which
// page sent it, must come from one of this server's pages.
bool CentralServer::refuseForeignPage(const HttpRequest &request, const HttpResponder &responder)
{
    // A request that carries no session cookie and names no page, such as a script sending only a
    // Bearer header, passes on to the credential check.
    if ((!AdminAccess::carriesSessionCookie(request.headers) && !namesItsPage(request.headers))
        || comesFromOwnPage(request.headers))
        return false;
    qWarning("QvCentral: petición de administración desde otra página rechazada (%s, Origin: %s)",
             qPrintable(request.peer.toString()), request.header("Origin").constData());
    responder.send(message(403, QStringLiteral("Sin permiso"),
                           QStringLiteral("La petición no viene de una página de este servidor.")));
    return true;
}

// Every credential, of whatever kind, counts against one limit per address: a wrong one is
// logged and counted, and past the limit any credential is answered 429 without a look at it.
CentralServer::AdminCheck CentralServer::checkCredential(const HttpRequest &request, const HttpResponder &responder,
                                                         const AdminAccess::Credential &credential)
{
    // No credential at all is Denied without counting as a failure or being logged.
    if (credential.kind == AdminAccess::Credential::Kind::None)
        return AdminCheck::Denied;
    const QString address = request.peer.toString();
    const qint64 at = now();
    // The limit is checked before the credential's validity, so a right credential is refused too
    // while the address must wait.
    if (const int wait = m_credentialFailures.secondsToWait(address, at); wait > 0) {
        HttpResponse refused = message(429, QStringLiteral("Demasiados intentos"),
                                       QStringLiteral("Demasiadas claves incorrectas desde esta dirección; "
                                                      "se puede volver a intentar en %1 s.").arg(wait));
        refused.headers.append({"Retry-After", QByteArray::number(wait)});
        responder.send(refused);
        return AdminCheck::Refused;
    }
    // A valid credential is not recorded; only wrong ones count towards the limit.
    if (credential.valid)
        return AdminCheck::Granted;
    m_credentialFailures.record(address, at);
    qWarning("QvCentral: clave de administrador incorrecta desde %s (%s)", qPrintable(address),
             credentialName(credential.kind));
    return AdminCheck::Denied;
}

// An administrator's change to one branch: from one of this server's pages, with the token or a
// session; the branch's ID when it may go ahead (else the answer is sent).
bool CentralServer::adminAction(const HttpRequest &request, const HttpResponder &responder, QString *branchId)
{
    if (refuseForeignPage(request, responder))
        return false;
    const AdminCheck check = checkCredential(request, responder, m_admin.credential(request.headers, now()));
    if (check == AdminCheck::Refused)
        return false;
    if (check == AdminCheck::Denied) {
        // A missing or wrong credential here gets 403, not 401, with a text saying whether the
        // server has a token at all.
        responder.send(message(403, QStringLiteral("Sin permiso"),
                               m_admin.isConfigured()
                                   ? QStringLiteral("Hace falta la clave de administrador.")
                                   : QStringLiteral("Este servidor es de solo lectura: no tiene clave de administrador.")));
        return false;
    }
    QString error;
    *branchId = formValue(request.body, QStringLiteral("Sucursal"), &error).trimmed();
    if (!error.isEmpty() || branchId->isEmpty() || branchId->size() > RequestLimits::MaxBranchIdChars) {
        responder.send(message(400, QStringLiteral("Petición no válida"),
                               error.isEmpty() ? QStringLiteral("Falta la sucursal o es demasiado larga.") : error));
        return false;
    }
    return true;
}

// Sets the state of an existing branch; the census follows only when the store found the branch,
// and success redirects to the dashboard.
void CentralServer::changeState(const HttpRequest &request, const HttpResponder &responder, const QString &state)
{
    QString id;
    if (!adminAction(request, responder, &id))
        return;
    m_writer->run(
        [this, responder, id, state](BranchStore &store, const DatabaseWorker::Abandoned &) {
            const bool found = store.setState(id, state);
            return std::function<void()>([this, responder, id, state, found] {
                if (found)
                    m_census.setState(id, state);
                responder.send(found ? redirectToDashboard()
                                     : message(404, QStringLiteral("No encontrada"),
                                               QStringLiteral("No hay ninguna sucursal %1.").arg(id)));
            });
        },
        [responder, id](const QString &failure) {
            logFailure(QStringLiteral("cambio de estado de %1").arg(id), failure);
            responder.send(databaseUnavailable(QStringLiteral("El estado no se ha cambiado.")));
        });
}

// A pending or blocked branch can be removed, after a page that asks; an authorized one must be
// blocked first, so that a slip of the hand never drops a working branch.
void CentralServer::removeBranch(const HttpRequest &request, const HttpResponder &responder)
{
    QString id;
    if (!adminAction(request, responder, &id))
        return;
    QString error;
    // Without "confirmar=si" in the form the confirmation page is answered and nothing is removed;
    // a form error counts as not confirmed.
    if (formValue(request.body, QStringLiteral("confirmar"), &error) != QStringLiteral("si")) {
        responder.send(html(confirmRemovalPage(id)));
        return;
    }
    m_writer->run(
        [this, responder, id](BranchStore &store, const DatabaseWorker::Abandoned &) {
            // removeUnapproved's answer chooses the reply: empty means no such branch, Authorized
            // means it was kept, any other state means it was removed.
            const QString state = store.removeUnapproved(id);
            return std::function<void()>([this, responder, id, state] {
                if (state.isEmpty()) {
                    responder.send(message(404, QStringLiteral("No encontrada"),
                                           QStringLiteral("No hay ninguna sucursal %1.").arg(id)));
                } else if (state == BranchState::Authorized) {
                    responder.send(message(409, QStringLiteral("No se puede borrar"),
                                           QStringLiteral("La sucursal %1 está autorizada: hay que bloquearla antes "
                                                          "de borrarla.").arg(id)));
                } else {
                    m_census.remove(id);
                    responder.send(redirectToDashboard());
                }
            });
        },
        [responder, id](const QString &failure) {
            logFailure(QStringLiteral("borrado de %1").arg(id), failure);
            responder.send(databaseUnavailable(QStringLiteral("La sucursal no se ha borrado.")));
        });
}

void CentralServer::signIn(const HttpRequest &request, const HttpResponder &responder)
{
    // A read-only server refuses sign-in before the page and credential checks.
    if (!m_admin.isConfigured()) {
        responder.send(message(403, QStringLiteral("Sin permiso"),
                               QStringLiteral("Este servidor es de solo lectura: no tiene clave de administrador.")));
        return;
    }
    if (refuseForeignPage(request, responder))
        return;
    QString error;
    // The form's "clave" value, trimmed, is checked as a sign-in credential under the same
    // per-address limit as every other credential.
    const QByteArray token = formValue(request.body, QStringLiteral("clave"), &error).trimmed().toUtf8();
    const AdminCheck check = checkCredential(request, responder, m_admin.signInCredential(token));
    if (check == AdminCheck::Refused)
        return;
    if (check == AdminCheck::Denied) {
        responder.send(message(403, QStringLiteral("Sin permiso"), QStringLiteral("La clave no es correcta.")));
        return;
    }
    // A right token starts a session; its cookie, built with the request's secure flag, is set on
    // the redirect to the dashboard.
    responder.send(redirectToDashboard(m_admin.beginSession(now(), request.secure)));
}

// Signing out needs no credential, only a request from this server's own page; endSession's cookie
// is set on the redirect.
void CentralServer::signOut(const HttpRequest &request, const HttpResponder &responder)
{
    if (refuseForeignPage(request, responder))
        return;
    responder.send(redirectToDashboard(m_admin.endSession(request.headers)));
}
