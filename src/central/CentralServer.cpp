#include "CentralServer.h"

#include "CheckinRequest.h"
#include "ConnectionText.h"
#include "VbError.h"

#include <QDateTime>
#include <QElapsedTimer>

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
// Counts younger than this are used as they are, unless this process changed something.
constexpr qint64 SummaryFreshMs = 1000;
// Counting that takes longer is not waited for when there are earlier counts to show.
constexpr qint64 QuickCountMs = 50;
constexpr int DefaultApiLimit = 1000;
constexpr int MaxApiLimit = 5000;
// Branch pages read from the database at once; the others wait their turn.
constexpr int MaxPageReadsAtOnce = 2;

const QString CheckinPath = QStringLiteral("/admin/autorizar.asp");
const QString DashboardPath = QStringLiteral("/admin/sucursales");

HttpResponse html(const QByteArray &page, int status = 200)
{
    return HttpResponse{status,
                        {{"Content-Type", HtmlType}, {"Cache-Control", NoStore}, {"Content-Security-Policy", PagePolicy}},
                        page};
}

HttpResponse message(int status, const QString &title, const QString &text)
{
    return html(messagePage(title, text), status);
}

HttpResponse redirectToDashboard(const QByteArray &cookie = {})
{
    HttpResponse response{303, {{"Location", DashboardPath.toLatin1()}, {"Cache-Control", NoStore}}, {}};
    if (!cookie.isEmpty())
        response.headers.append({"Set-Cookie", cookie});
    return response;
}

HttpResponse databaseUnavailable(const QString &text)
{
    return message(503, QStringLiteral("Base de datos no disponible"), text);
}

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

HttpResponse errorPage(int status, const QString &reason)
{
    switch (status) {
    case 408: return message(status, QStringLiteral("Tiempo agotado"), reason);
    case 421: return message(status, QStringLiteral("Nombre no atendido"), reason);
    }
    return message(status, QStringLiteral("Petición no válida"), reason);
}

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// A positive whole number from the query, else the fallback.
int queryNumber(const QByteArray &query, const QString &key, int fallback)
{
    QString error;
    bool ok = false;
    const int value = formValue(query, key, &error).toInt(&ok);
    return ok && value > 0 ? value : fallback;
}

void logFailure(const QString &what, const QString &error)
{
    qWarning("QvCentral: %s: %s", qPrintable(what), qPrintable(error));
}

} // namespace

CentralServer::CentralServer(const QString &connectionText, AdminAccess admin, bool autoApprove,
                             HttpServerLimits limits, int databaseTimeoutMs, QObject *parent)
    : QObject(parent)
    , m_admin(std::move(admin))
    , m_autoApprove(autoApprove)
    , m_databaseTimeoutMs(databaseTimeoutMs)
    , m_writer(std::make_unique<DatabaseWorker>(connectionText, databaseTimeoutMs))
{
    // SQLite gets one connection for both: a second one to the same file would keep the log
    // of a file deleted under the server alive, to be replayed into the new one.
    if (parseConnectionText(connectionText).driver == QStringLiteral("QSQLITE")) {
        m_reader = m_writer.get();
    } else {
        m_ownReader = std::make_unique<DatabaseWorker>(connectionText, databaseTimeoutMs);
        m_reader = m_ownReader.get();
    }
    m_http = new HttpServer(
        limits, [this](const HttpRequest &request, const HttpResponder &responder) { handle(request, responder); },
        errorPage, this);
    m_commitTimer.setSingleShot(true);
    m_commitTimer.setInterval(0);
    connect(&m_commitTimer, &QTimer::timeout, this, &CentralServer::commitWaitingCheckins);
}

QString CentralServer::openDatabase()
{
    QString error = m_writer->openNow();
    if (error.isEmpty() && m_ownReader)
        error = m_ownReader->openNow();
    return error;
}

quint16 CentralServer::listen(const QHostAddress &address, quint16 port, const QStringList &names)
{
    return m_http->start(address, port, names) ? m_http->serverPort() : 0;
}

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
            metrics(responder);
    } else if (path == QStringLiteral("/admin/sucursales/aprobar")) {
        if (allowOnly("POST"))
            changeState(request, responder, BranchState::Authorized);
    } else if (path == QStringLiteral("/admin/sucursales/bloquear")) {
        if (allowOnly("POST"))
            changeState(request, responder, BranchState::Blocked);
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

void CentralServer::checkin(const HttpRequest &request, const HttpResponder &responder)
{
    const CheckinQuery query = parseCheckinQuery(request.query);
    if (!query.error.isEmpty()) {
        responder.send(html(checkinErrorPage(query.error), 400));
        return;
    }
    m_waiting.push_back(WaitingCheckin{Checkin{query.branchId, now(), request.peer.toString()}, responder});
    if (m_committing.empty() && !m_commitTimer.isActive())
        m_commitTimer.start();
}

void CentralServer::commitWaitingCheckins()
{
    if (!m_committing.empty() || m_waiting.empty())
        return;
    const std::size_t count = std::min(m_waiting.size(), MaxCheckinGroup);
    m_committing.assign(std::make_move_iterator(m_waiting.begin()), std::make_move_iterator(m_waiting.begin() + qsizetype(count)));
    m_waiting.erase(m_waiting.begin(), m_waiting.begin() + qsizetype(count));
    std::vector<Checkin> checkins;
    checkins.reserve(count);
    for (const WaitingCheckin &waiting : m_committing)
        checkins.push_back(waiting.checkin);

    const auto next = [this] {
        m_committing.clear();
        if (!m_waiting.empty())
            m_commitTimer.start();
    };
    const bool autoApprove = m_autoApprove;
    m_writer->run(
        [this, next, checkins, autoApprove](BranchStore &store, const DatabaseWorker::Abandoned &abandoned) {
            const QStringList states = store.recordCheckins(checkins, autoApprove, &abandoned);
            return std::function<void()>([this, next, states] {
                m_acceptedCheckins += qint64(m_committing.size());
                m_summaryChanged = true;
                for (std::size_t i = 0; i < m_committing.size(); ++i) {
                    const WaitingCheckin &waiting = m_committing[i];
                    waiting.responder.send(html(checkinReplyPage(waiting.checkin.branchId, states[qsizetype(i)],
                                                                 waiting.checkin.whenMs)));
                }
                next();
            });
        },
        [this, next](const QString &error) {
            m_failedCheckins += qint64(m_committing.size());
            logFailure(QStringLiteral("registro de %1 sucursales").arg(m_committing.size()), error);
            for (const WaitingCheckin &waiting : m_committing) {
                waiting.responder.send(html(
                    checkinErrorPage(QStringLiteral("Base de datos no disponible; registro no guardado.")), 503));
            }
            next();
        });
}

void CentralServer::dashboard(const HttpRequest &request, const HttpResponder &responder)
{
    AdminMode mode = AdminMode::ReadOnly;
    if (m_admin.isConfigured()) {
        const AdminCheck check = checkCredential(request, responder, m_admin.credential(request.headers, now()));
        if (check == AdminCheck::Refused)
            return;
        mode = check == AdminCheck::Granted ? AdminMode::SignedIn : AdminMode::SignedOut;
    }
    const int page = queryNumber(request.query, QStringLiteral("pagina"), 1);
    auto answered = std::make_shared<bool>(false);
    const auto answer = [answered, responder](const HttpResponse &response) {
        if (!std::exchange(*answered, true))
            responder.send(response);
    };
    const auto answerFromCache = [this, page, mode, answer] {
        if (page != 1 || !m_lastDashboard)
            return false;
        DashboardData stale = *m_lastDashboard;
        stale.staleSeconds = (now() - m_lastDashboardMs) / 1000;
        answer(html(dashboardPage(stale, now(), mode)));
        return true;
    };
    const auto unavailable = [answer, answerFromCache](const QString &error) {
        logFailure(QStringLiteral("panel"), error);
        if (!answerFromCache())
            answer(databaseUnavailable(
                QStringLiteral("No se pueden leer las sucursales ahora; la página se puede recargar en unos segundos.")));
    };
    // A database slow to answer gets the last page shown meanwhile, marked as old.
    QTimer::singleShot(SlowDatabaseMs, this, answerFromCache);
    readBranchPage(
        responder, qint64(page - 1) * DashboardPageRows, DashboardPageRows,
        [this, page, mode, answer](const BranchSummary &counts, qint64 when, const QList<Branch> &rows) {
            DashboardData data;
            data.views = dashboardOrder(rows, when);
            data.summary = counts;
            data.page = page;
            data.pageCount = int(qMax<qint64>(1, (counts.total() + DashboardPageRows - 1) / DashboardPageRows));
            if (page == 1) {
                m_lastDashboard = data;
                m_lastDashboardMs = when;
            }
            answer(html(dashboardPage(data, when, mode)));
        },
        unavailable);
}

void CentralServer::branchesApi(const HttpRequest &request, const HttpResponder &responder)
{
    const int page = queryNumber(request.query, QStringLiteral("pagina"), 1);
    const int limit = qMin(MaxApiLimit, queryNumber(request.query, QStringLiteral("limite"), DefaultApiLimit));
    const auto unavailable = [responder](const QString &error) {
        logFailure(QStringLiteral("api"), error);
        responder.send(HttpResponse{503, {{"Content-Type", "application/json"}, {"Cache-Control", NoStore}},
                                    QByteArrayLiteral("{\"error\":\"base de datos no disponible\"}")});
    };
    readBranchPage(
        responder, qint64(page - 1) * limit, limit,
        [responder, page, limit](const BranchSummary &counts, qint64 when, const QList<Branch> &rows) {
            responder.send(HttpResponse{200,
                                        {{"Content-Type", "application/json"}, {"Cache-Control", NoStore}},
                                        branchesJson(dashboardOrder(rows, when), when, counts.total(), page, limit)});
        },
        unavailable);
}

// One page of branches, in the dashboard's order, read with the counts it is ordered by. A few
// pages are read at a time and the others wait their turn, so a crowd of large requests holds
// no more than a few pages' rows in memory; one whose client has gone meanwhile is not read.
void CentralServer::readBranchPage(const HttpResponder &responder, qint64 offset, int limit, BranchPageUse use,
                                   DatabaseWorker::Failure unavailable)
{
    m_pageReads.push_back(PageRead{responder, offset, limit, std::move(use), std::move(unavailable)});
    startPageReads();
}

void CentralServer::startPageReads()
{
    while (m_pageReadsRunning < MaxPageReadsAtOnce && !m_pageReads.empty()) {
        PageRead read = std::move(m_pageReads.front());
        m_pageReads.pop_front();
        if (!read.responder.isConnected())
            continue;
        ++m_pageReadsRunning;
        const auto done = [this] {
            --m_pageReadsRunning;
            QMetaObject::invokeMethod(this, &CentralServer::startPageReads, Qt::QueuedConnection);
        };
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
                    const QList<Branch> rows = store.page(when, read.offset, read.limit, counts);
                    return std::function<void()>([read, counts, when, rows, done] {
                        done();
                        read.use(counts, when, rows);
                    });
                },
                [read, done](const QString &error) {
                    done();
                    read.unavailable(error);
                });
        });
    }
}

void CentralServer::metrics(const HttpResponder &responder)
{
    withSummary(SlowDatabaseMs, [this, responder](const BranchSummary *summary) {
        responder.send(HttpResponse{200,
                                    {{"Content-Type", "text/plain; version=0.0.4; charset=utf-8"}, {"Cache-Control", NoStore}},
                                    metricsText(summary, m_acceptedCheckins, m_failedCheckins)});
    });
}

void CentralServer::withSummary(int maxWaitMs, SummaryUse use)
{
    const qint64 at = now();
    if (m_summary && !m_summaryChanged && at - m_summary->atMs < qMax(SummaryFreshMs, 20 * m_summaryCostMs)) {
        use(&*m_summary);
        return;
    }
    if (!m_summaryRefreshing && m_summary && at - m_summaryDoneMs < 20 * m_summaryCostMs) {
        use(&*m_summary); // counted a moment ago, and counting is dear here
        return;
    }
    if (m_summary && m_summaryCostMs >= QuickCountMs) {
        // A big table: the last counts now, new ones for the next request.
        use(&*m_summary);
        if (!m_summaryRefreshing && !m_reader->isStuck())
            refreshSummary();
        return;
    }
    auto waiter = std::make_shared<SummaryWaiter>(SummaryWaiter{std::move(use)});
    m_summaryWaiters.push_back(waiter);
    QTimer::singleShot(maxWaitMs, this, [this, waiter] {
        if (waiter->answered)
            return;
        waiter->answered = true;
        waiter->use(m_summary ? &*m_summary : nullptr);
    });
    if (!m_summaryRefreshing && !m_reader->isStuck())
        refreshSummary();
    else if (m_reader->isStuck())
        handSummaryToWaiters();
}

void CentralServer::refreshSummary()
{
    m_summaryRefreshing = true;
    m_summaryChanged = false; // a change from now on needs another count
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    const qint64 when = now();
    m_reader->run(
        [this, clock, when](BranchStore &store, const DatabaseWorker::Abandoned &) {
            const BranchSummary summary = store.summary(when);
            return std::function<void()>([this, clock, summary] {
                m_summary = summary;
                m_summaryCostMs = clock->elapsed();
                m_summaryDoneMs = now();
                m_summaryRefreshing = false;
                handSummaryToWaiters();
            });
        },
        [this](const QString &error) {
            logFailure(QStringLiteral("recuento de sucursales"), error);
            m_summaryRefreshing = false;
            m_summaryChanged = true;
            handSummaryToWaiters();
        });
}

void CentralServer::handSummaryToWaiters()
{
    std::vector<std::shared_ptr<SummaryWaiter>> waiters;
    waiters.swap(m_summaryWaiters);
    for (const auto &waiter : waiters) {
        if (waiter->answered)
            continue;
        waiter->answered = true;
        waiter->use(m_summary ? &*m_summary : nullptr);
    }
}

// A browser sends the session cookie with any request, also one a foreign page makes it send,
// and a foreign page can make it sign in: a request that carries the cookie, or says which
// page sent it, must come from one of this server's pages.
bool CentralServer::refuseForeignPage(const HttpRequest &request, const HttpResponder &responder)
{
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
    if (credential.kind == AdminAccess::Credential::Kind::None)
        return AdminCheck::Denied;
    const QString address = request.peer.toString();
    const qint64 at = now();
    if (const int wait = m_credentialFailures.secondsToWait(address, at); wait > 0) {
        HttpResponse refused = message(429, QStringLiteral("Demasiados intentos"),
                                       QStringLiteral("Demasiadas claves incorrectas desde esta dirección; "
                                                      "se puede volver a intentar en %1 s.").arg(wait));
        refused.headers.append({"Retry-After", QByteArray::number(wait)});
        responder.send(refused);
        return AdminCheck::Refused;
    }
    if (credential.valid)
        return AdminCheck::Granted;
    m_credentialFailures.recordFailure(address, at);
    qWarning("QvCentral: clave de administrador incorrecta desde %s (%s)", qPrintable(address),
             credentialName(credential.kind));
    return AdminCheck::Denied;
}

void CentralServer::changeState(const HttpRequest &request, const HttpResponder &responder, const QString &state)
{
    if (refuseForeignPage(request, responder))
        return;
    const AdminCheck check = checkCredential(request, responder, m_admin.credential(request.headers, now()));
    if (check == AdminCheck::Refused)
        return;
    if (check == AdminCheck::Denied) {
        responder.send(message(403, QStringLiteral("Sin permiso"),
                               m_admin.isConfigured()
                                   ? QStringLiteral("Hace falta la clave de administrador.")
                                   : QStringLiteral("Este servidor es de solo lectura: no tiene clave de administrador.")));
        return;
    }
    QString error;
    const QString id = formValue(request.body, QStringLiteral("Sucursal"), &error).trimmed();
    if (!error.isEmpty() || id.isEmpty() || id.size() > RequestLimits::MaxBranchIdChars) {
        responder.send(message(400, QStringLiteral("Petición no válida"),
                               error.isEmpty() ? QStringLiteral("Falta la sucursal o es demasiado larga.") : error));
        return;
    }
    m_writer->run(
        [this, responder, id, state](BranchStore &store, const DatabaseWorker::Abandoned &) {
            const bool found = store.setState(id, state);
            return std::function<void()>([this, responder, id, found] {
                m_summaryChanged = true;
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

void CentralServer::signIn(const HttpRequest &request, const HttpResponder &responder)
{
    if (!m_admin.isConfigured()) {
        responder.send(message(403, QStringLiteral("Sin permiso"),
                               QStringLiteral("Este servidor es de solo lectura: no tiene clave de administrador.")));
        return;
    }
    if (refuseForeignPage(request, responder))
        return;
    QString error;
    const QByteArray token = formValue(request.body, QStringLiteral("clave"), &error).trimmed().toUtf8();
    const AdminCheck check = checkCredential(request, responder, m_admin.signInCredential(token));
    if (check == AdminCheck::Refused)
        return;
    if (check == AdminCheck::Denied) {
        responder.send(message(403, QStringLiteral("Sin permiso"), QStringLiteral("La clave no es correcta.")));
        return;
    }
    responder.send(redirectToDashboard(m_admin.beginSession(now())));
}

void CentralServer::signOut(const HttpRequest &request, const HttpResponder &responder)
{
    if (refuseForeignPage(request, responder))
        return;
    responder.send(redirectToDashboard(m_admin.endSession(request.headers)));
}
