#include "CentralServer.h"

#include "CheckinRequest.h"
#include "LimitedTcpServer.h"
#include "Pages.h"
#include "VbError.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponder>

namespace {

using Status = QHttpServerResponder::StatusCode;
using Method = QHttpServerRequest::Method;

const QByteArray HtmlType = QByteArrayLiteral("text/html; charset=utf-8");
const QByteArray NoStore = QByteArrayLiteral("no-store");
// The pages run no script and are framed by no one; a slip in escaping could not run one.
const QByteArray PagePolicy = QByteArrayLiteral(
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");

// A bigger group is committed at once rather than waiting for the event loop.
constexpr std::size_t MaxCheckinGroup = 256;

const QString CheckinPath = QStringLiteral("/admin/autorizar.asp");
const QString DashboardPath = QStringLiteral("/admin/sucursales");

void sendHtml(QHttpServerResponder &responder, const QByteArray &page, Status status = Status::Ok)
{
    responder.write(page, {{"Content-Type", HtmlType}, {"Cache-Control", NoStore}, {"Content-Security-Policy", PagePolicy}},
                    status);
}

void sendMessage(QHttpServerResponder &responder, Status status, const QString &title, const QString &message)
{
    sendHtml(responder, messagePage(title, message), status);
}

void redirectToDashboard(QHttpServerResponder &responder, const QByteArray &cookie = {})
{
    if (cookie.isEmpty()) {
        responder.write({{"Location", DashboardPath.toLatin1()}, {"Cache-Control", NoStore}}, Status::SeeOther);
    } else {
        responder.write({{"Location", DashboardPath.toLatin1()}, {"Cache-Control", NoStore},
                         {"Set-Cookie", cookie}},
                        Status::SeeOther);
    }
}

qsizetype headerBytes(const QHttpServerRequest &request)
{
    qsizetype total = 0;
    for (const auto &[name, value] : request.headers())
        total += name.size() + value.size() + 4;
    return total;
}

// An IPv4 peer reaching a dual-stack listener shows as ::ffff:a.b.c.d; people know it as a.b.c.d.
QString peerAddress(const QHostAddress &address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4).toString() : address.toString();
}

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

void logFailure(const QString &what, const VbError &error)
{
    qWarning("QvCentral: %s: %s", qPrintable(what), qPrintable(error.description()));
}

} // namespace

CentralServer::CentralServer(BranchStore &store, AdminAccess admin, bool autoApprove, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_admin(std::move(admin))
    , m_autoApprove(autoApprove)
{
    m_commitTimer.setSingleShot(true);
    m_commitTimer.setInterval(0);
    connect(&m_commitTimer, &QTimer::timeout, this, &CentralServer::commitWaitingCheckins);
    // Every request goes through one dispatcher, so the size limits hold for any path.
    m_http.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        try {
            handle(request, responder);
        } catch (...) {
            const VbError error = VbError::fromCurrentException();
            logFailure(QStringLiteral("error inesperado"), error);
            sendMessage(responder, Status::InternalServerError, QStringLiteral("Error"),
                        QStringLiteral("Error interno del servidor."));
        }
    });
}

quint16 CentralServer::listen(const QHostAddress &address, quint16 port)
{
    auto *tcp = new LimitedTcpServer(RequestLimits::MaxPendingBytes, RequestLimits::IdleConnectionMs);
    if (!tcp->listen(address, port)) {
        delete tcp;
        return 0;
    }
    m_http.bind(tcp); // the HTTP server takes it over
    return tcp->serverPort();
}

void CentralServer::handle(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    const QString tooBig = requestSizeError(request.url().toEncoded().size(), headerBytes(request),
                                            request.body().size());
    if (!tooBig.isEmpty()) {
        commitWaitingCheckins();
        sendMessage(responder, Status::BadRequest, QStringLiteral("Petición no válida"), tooBig);
        return;
    }
    const QString path = request.url().path();
    const Method method = request.method();
    const bool isCheckin = path.compare(CheckinPath, Qt::CaseInsensitive) == 0;
    if (!isCheckin)
        commitWaitingCheckins();
    const auto allowOnly = [&](Method allowed, const char *allowHeader) {
        if (method == allowed)
            return true;
        responder.write(messagePage(QStringLiteral("Método no permitido"),
                                    QStringLiteral("Esta dirección no admite ese método.")),
                        {{"Content-Type", HtmlType}, {"Allow", allowHeader}}, Status::MethodNotAllowed);
        return false;
    };

    if (isCheckin) {
        if (allowOnly(Method::Get, "GET"))
            checkin(request, responder);
    } else if (path == DashboardPath) {
        if (allowOnly(Method::Get, "GET"))
            dashboard(request, responder);
    } else if (path == QStringLiteral("/api/sucursales")) {
        if (allowOnly(Method::Get, "GET"))
            branchesApi(responder);
    } else if (path == QStringLiteral("/metrics")) {
        if (allowOnly(Method::Get, "GET"))
            metrics(responder);
    } else if (path == QStringLiteral("/admin/sucursales/aprobar")) {
        if (allowOnly(Method::Post, "POST"))
            changeState(request, responder, BranchState::Authorized);
    } else if (path == QStringLiteral("/admin/sucursales/bloquear")) {
        if (allowOnly(Method::Post, "POST"))
            changeState(request, responder, BranchState::Blocked);
    } else if (path == QStringLiteral("/admin/entrar")) {
        if (allowOnly(Method::Post, "POST"))
            signIn(request, responder);
    } else if (path == QStringLiteral("/admin/salir")) {
        if (allowOnly(Method::Post, "POST"))
            signOut(responder);
    } else if (path == QStringLiteral("/") && method == Method::Get) {
        redirectToDashboard(responder);
    } else {
        sendMessage(responder, Status::NotFound, QStringLiteral("No encontrado"),
                    QStringLiteral("No hay nada en esta dirección."));
    }
}

void CentralServer::checkin(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    const CheckinQuery query = parseCheckinQuery(request.url());
    if (!query.error.isEmpty()) {
        commitWaitingCheckins();
        sendHtml(responder, checkinErrorPage(query.error), Status::BadRequest);
        return;
    }
    QPointer<QTcpSocket> socket(responder.socket());
    m_waiting.push_back(WaitingCheckin{Checkin{query.branchId, now(), peerAddress(request.remoteAddress())},
                                       std::move(responder), socket});
    if (m_waiting.size() >= MaxCheckinGroup)
        commitWaitingCheckins();
    else if (!m_commitTimer.isActive())
        m_commitTimer.start();
}

void CentralServer::commitWaitingCheckins()
{
    m_commitTimer.stop();
    if (m_waiting.empty())
        return;
    std::vector<WaitingCheckin> group;
    group.swap(m_waiting);
    std::vector<Checkin> checkins;
    checkins.reserve(group.size());
    for (const WaitingCheckin &waiting : group)
        checkins.push_back(waiting.checkin);

    QStringList states;
    try {
        states = m_store.recordCheckins(checkins, m_autoApprove);
        m_acceptedCheckins += qint64(group.size());
    } catch (const VbError &error) {
        m_failedCheckins += qint64(group.size());
        logFailure(QStringLiteral("registro de %1 sucursales").arg(group.size()), error);
    }
    for (std::size_t i = 0; i < group.size(); ++i) {
        WaitingCheckin &waiting = group[i];
        // A peer that hung up has no reply to get; its responder must not touch the socket.
        if (!waiting.socket || !waiting.socket->isOpen())
            continue;
        if (states.isEmpty()) {
            sendHtml(waiting.responder,
                     checkinErrorPage(QStringLiteral("Base de datos no disponible; registro no guardado.")),
                     Status::ServiceUnavailable);
        } else {
            sendHtml(waiting.responder,
                     checkinReplyPage(waiting.checkin.branchId, states[qsizetype(i)], waiting.checkin.whenMs));
        }
    }
}

void CentralServer::dashboard(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    AdminMode mode = AdminMode::ReadOnly;
    if (m_admin.isConfigured())
        mode = m_admin.allows(request.headers()) ? AdminMode::SignedIn : AdminMode::SignedOut;
    try {
        const qint64 when = now();
        sendHtml(responder, dashboardPage(dashboardOrder(m_store.branches(), when), when, mode));
    } catch (const VbError &error) {
        logFailure(QStringLiteral("panel"), error);
        sendMessage(responder, Status::ServiceUnavailable, QStringLiteral("Base de datos no disponible"),
                    QStringLiteral("No se pueden leer las sucursales ahora; la página se puede recargar en unos segundos."));
    }
}

void CentralServer::branchesApi(QHttpServerResponder &responder)
{
    try {
        const qint64 when = now();
        responder.write(branchesJson(dashboardOrder(m_store.branches(), when), when),
                        {{"Content-Type", "application/json"}, {"Cache-Control", NoStore}});
    } catch (const VbError &error) {
        logFailure(QStringLiteral("api"), error);
        responder.write(QByteArrayLiteral("{\"error\":\"base de datos no disponible\"}"),
                        {{"Content-Type", "application/json"}}, Status::ServiceUnavailable);
    }
}

void CentralServer::metrics(QHttpServerResponder &responder)
{
    try {
        const QList<BranchView> views = dashboardOrder(m_store.branches(), now());
        responder.write(metricsText(views, m_acceptedCheckins, m_failedCheckins),
                        {{"Content-Type", "text/plain; version=0.0.4; charset=utf-8"}});
    } catch (const VbError &error) {
        logFailure(QStringLiteral("métricas"), error);
        responder.write(QByteArrayLiteral("base de datos no disponible\n"), {{"Content-Type", "text/plain"}},
                        Status::ServiceUnavailable);
    }
}

void CentralServer::changeState(const QHttpServerRequest &request, QHttpServerResponder &responder,
                                const QString &state)
{
    if (!m_admin.allows(request.headers())) {
        sendMessage(responder, Status::Forbidden, QStringLiteral("Sin permiso"),
                    m_admin.isConfigured() ? QStringLiteral("Hace falta la clave de administrador.")
                                           : QStringLiteral("Este servidor es de solo lectura: no tiene clave de administrador."));
        return;
    }
    QString error;
    const QString id = formValue(request.body(), QStringLiteral("Sucursal"), &error).trimmed();
    if (!error.isEmpty() || id.isEmpty() || id.size() > RequestLimits::MaxBranchIdChars) {
        sendMessage(responder, Status::BadRequest, QStringLiteral("Petición no válida"),
                    error.isEmpty() ? QStringLiteral("Falta la sucursal o es demasiado larga.") : error);
        return;
    }
    try {
        if (!m_store.setState(id, state)) {
            sendMessage(responder, Status::NotFound, QStringLiteral("No encontrada"),
                        QStringLiteral("No hay ninguna sucursal %1.").arg(id));
            return;
        }
    } catch (const VbError &failure) {
        logFailure(QStringLiteral("cambio de estado de %1").arg(id), failure);
        sendMessage(responder, Status::ServiceUnavailable, QStringLiteral("Base de datos no disponible"),
                    QStringLiteral("El estado no se ha cambiado."));
        return;
    }
    redirectToDashboard(responder);
}

void CentralServer::signIn(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    QString error;
    const QByteArray token = formValue(request.body(), QStringLiteral("clave"), &error).trimmed().toUtf8();
    if (!m_admin.acceptsToken(token)) {
        sendMessage(responder, Status::Forbidden, QStringLiteral("Sin permiso"),
                    m_admin.isConfigured() ? QStringLiteral("La clave no es correcta.")
                                           : QStringLiteral("Este servidor es de solo lectura: no tiene clave de administrador."));
        return;
    }
    redirectToDashboard(responder, m_admin.signInCookie());
}

void CentralServer::signOut(QHttpServerResponder &responder)
{
    redirectToDashboard(responder, AdminAccess::signOutCookie());
}
