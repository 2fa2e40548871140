#include "HttpServer.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTcpSocket>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A closing connection still reads (and drops) what its client sends for this long, so that
// the client reads the last reply instead of getting a reset.
constexpr int LingerMs = 2000;
// While this much of its replies is still unsent, a connection reads no further requests.
constexpr qint64 MaxUnsentBytes = 256 * 1024;
constexpr qint64 ReadBufferBytes = 64 * 1024;
// Accepting stops this long when the process runs out of descriptors.
constexpr int AcceptPauseMs = 100;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Every reply carries the time it was sent (RFC 9110), in the one format HTTP knows.
HttpResponse withDate(HttpResponse response)
{
    static const QLocale english = QLocale::c();
    response.headers.prepend({"Date", english.toString(QDateTime::currentDateTimeUtc(),
                                                       QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1()});
    return response;
}

int systemBacklog()
{
    QFile file(QStringLiteral("/proc/sys/net/core/somaxconn"));
    bool ok = false;
    const int value = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt(&ok) : 0;
    return ok && value > 0 ? value : SOMAXCONN;
}

} // namespace

HttpResponder::HttpResponder(HttpConnection *connection, quint64 serial)
    : m_connection(connection)
    , m_serial(serial)
{
}

void HttpResponder::send(const HttpResponse &response) const
{
    if (m_connection)
        m_connection->respond(m_serial, response);
}

bool HttpResponder::isConnected() const
{
    return m_connection && m_connection->state() == HttpConnection::State::Waiting;
}

HttpServer::HttpServer(HttpServerLimits limits, HttpHandler handler, HttpErrorPage errorPage, QObject *parent)
    : QTcpServer(parent)
    , m_limits(limits)
    , m_handler(std::move(handler))
    , m_errorPage(std::move(errorPage))
{
    m_resumeTimer.setSingleShot(true);
    m_resumeTimer.setInterval(AcceptPauseMs);
    connect(&m_resumeTimer, &QTimer::timeout, this, [this] { m_acceptNotifier->setEnabled(true); });
}

bool HttpServer::start(const QHostAddress &address, quint16 port)
{
    setListenBacklogSize(systemBacklog());
    if (!listen(address, port))
        return false;
    pauseAccepting();
    m_acceptNotifier = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &HttpServer::acceptWaiting);
    return true;
}

void HttpServer::acceptWaiting()
{
    for (int i = 0; i < 64; ++i) { // then the event loop serves the others for a while
        const int descriptor = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            take(descriptor);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The waiting connection stays queued, so trying again at once would spin: free a
            // descriptor and try again shortly.
            m_acceptNotifier->setEnabled(false);
            evictOne();
            if (!m_resumeTimer.isActive()) {
                qWarning("QvCentral: sin descriptores libres; se dejan de aceptar conexiones %d ms", AcceptPauseMs);
                m_resumeTimer.start();
            }
        }
        return;
    }
}

void HttpServer::take(int descriptor)
{
    if (m_connections.size() >= m_limits.maxConnections && !evictOne()) {
        ::close(descriptor); // every connection is busy with a request: the newcomer tries again later
        return;
    }
    auto *socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(descriptor);
        return;
    }
    m_connections.append(new HttpConnection(socket, this));
}

void HttpServer::forget(HttpConnection *connection)
{
    m_connections.removeOne(connection);
}

// Makes room: the connection idle the longest, else the one that has been sending its header
// the longest (a slow client's); a connection waiting for its reply is never cut.
bool HttpServer::evictOne()
{
    HttpConnection *victim = nullptr;
    for (HttpConnection *connection : std::as_const(m_connections)) {
        if (connection->isIdle() && (!victim || connection->lastActiveMs() < victim->lastActiveMs()))
            victim = connection;
    }
    if (!victim) {
        for (HttpConnection *connection : std::as_const(m_connections)) {
            if (connection->state() == HttpConnection::State::Head
                && (!victim || connection->lastActiveMs() < victim->lastActiveMs()))
                victim = connection;
        }
    }
    if (!victim)
        return false;
    victim->close();
    return true;
}

HttpConnection::HttpConnection(QTcpSocket *socket, HttpServer *server)
    : QObject(server)
    , m_socket(socket)
    , m_server(server)
    , m_lastActiveMs(nowMs())
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(ReadBufferBytes);
    const HttpServerLimits &limits = server->m_limits;
    for (auto [timer, ms] : {std::pair{&m_headerTimer, limits.headerTimeoutMs}, std::pair{&m_bodyTimer, limits.bodyTimeoutMs},
                             std::pair{&m_idleTimer, limits.idleTimeoutMs}}) {
        timer->setSingleShot(true);
        timer->setInterval(ms);
    }
    connect(&m_headerTimer, &QTimer::timeout, this,
            [this] { refuse(408, QStringLiteral("La cabecera de la petición no llegó a tiempo.")); });
    connect(&m_bodyTimer, &QTimer::timeout, this,
            [this] { refuse(408, QStringLiteral("El cuerpo de la petición no llegó a tiempo.")); });
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Idle)
            close();
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::readAndProcess);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        m_lastActiveMs = nowMs();
        if (m_socket->bytesToWrite() > 0)
            return;
        if (m_closeWhenFlushed)
            finishClose();
        else if (m_state == State::Idle)
            m_idleTimer.start();
        readAndProcess();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        m_state = State::Closing;
        m_server->forget(this);
        deleteLater();
    });
    m_idleTimer.start();
}

bool HttpConnection::isIdle() const
{
    return m_state == State::Idle && m_buffer.isEmpty() && m_socket->bytesToWrite() == 0;
}

void HttpConnection::close()
{
    m_state = State::Closing;
    m_server->forget(this);
    m_socket->abort(); // may emit disconnected(): forgetting twice does no harm
    deleteLater();
}

void HttpConnection::enter(State state)
{
    m_state = state;
    m_headerTimer.stop();
    m_bodyTimer.stop();
    m_idleTimer.stop();
    if (state == State::Head)
        m_headerTimer.start();
    else if (state == State::Body)
        m_bodyTimer.start();
    else if (state == State::Idle)
        m_idleTimer.start();
}

void HttpConnection::readAndProcess()
{
    if (m_state == State::Closing) {
        m_socket->readAll();
        return;
    }
    if (m_processing)
        return;
    m_processing = true;
    do {
        if (m_state != State::Waiting && m_socket->bytesAvailable() > 0)
            m_buffer += m_socket->readAll();
    } while (step());
    m_processing = false;
}

// Moves the request on as far as the bytes at hand allow; false when it must wait.
bool HttpConnection::step()
{
    switch (m_state) {
    case State::Idle:
        if (m_socket->bytesToWrite() > MaxUnsentBytes)
            return false;
        while (m_buffer.startsWith("\r\n")) // blank lines between requests are allowed
            m_buffer.remove(0, 2);
        if (m_buffer.isEmpty() || m_buffer == "\r")
            return m_socket->bytesAvailable() > 0;
        m_lastActiveMs = nowMs();
        enter(State::Head);
        return true;
    case State::Head:
        return readHead();
    case State::Body:
        return readBody();
    case State::Waiting:
    case State::Closing:
        return false;
    }
    return false;
}

bool HttpConnection::readHead()
{
    // A blank line ends the head; one made of bare line feeds too, so that such a head is
    // refused rather than waited for.
    const qsizetype from = qMax<qsizetype>(0, m_scanned - 3);
    qsizetype end = m_buffer.indexOf("\r\n\r\n", from);
    qsizetype endLength = 4;
    const qsizetype bare = m_buffer.indexOf("\n\n", from);
    if (bare >= 0 && (end < 0 || bare < end)) {
        end = bare;
        endLength = 2;
    }
    if (end < 0) {
        m_scanned = m_buffer.size();
        if (m_buffer.size() > HttpLimits::MaxHeadBytes) {
            refuse(400, QStringLiteral("Las cabeceras son demasiado largas."));
            return false;
        }
        return m_socket->bytesAvailable() > 0;
    }
    m_head = parseRequestHead(m_buffer.left(end));
    m_buffer.remove(0, end + endLength);
    m_scanned = 0;
    if (!m_head.error.isEmpty()) {
        refuse(400, m_head.error);
        return false;
    }
    if (m_head.body == RequestHead::Body::None) {
        dispatch({});
        return true;
    }
    if (m_head.expectsContinue)
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    enter(State::Body);
    return true;
}

bool HttpConnection::readBody()
{
    if (m_head.body == RequestHead::Body::Length) {
        if (m_buffer.size() < m_head.contentLength)
            return m_socket->bytesAvailable() > 0;
        const QByteArray body = m_buffer.left(m_head.contentLength);
        m_buffer.remove(0, m_head.contentLength);
        dispatch(body);
        return true;
    }
    const ChunkedBody chunked = parseChunkedBody(m_buffer, HttpLimits::MaxBodyBytes);
    switch (chunked.state) {
    case ChunkedBody::State::Incomplete:
        return m_socket->bytesAvailable() > 0;
    case ChunkedBody::State::Invalid:
        refuse(400, QStringLiteral("El cuerpo de la petición no es válido o es demasiado largo."));
        return false;
    case ChunkedBody::State::Complete:
        m_buffer.remove(0, chunked.consumed);
        dispatch(chunked.body);
        return true;
    }
    return false;
}

void HttpConnection::dispatch(const QByteArray &body)
{
    enter(State::Waiting);
    HttpRequest request = m_head.request;
    request.body = body;
    request.peer = m_socket->peerAddress();
    m_head.request = request;
    m_server->m_handler(request, HttpResponder(this, ++m_serial));
}

void HttpConnection::respond(quint64 serial, const HttpResponse &response)
{
    if (serial != m_serial || m_state != State::Waiting)
        return;
    const bool closing = m_head.request.wantsClose();
    m_socket->write(serializeResponse(withDate(response), m_head.request.isHead(), closing));
    m_lastActiveMs = nowMs();
    if (closing) {
        closeAfterFlush();
        return;
    }
    enter(State::Idle);
    if (!m_processing)
        QMetaObject::invokeMethod(this, &HttpConnection::readAndProcess, Qt::QueuedConnection);
}

// A request that cannot be read: its status, then the connection ends, since where the next
// request would start is unknown.
void HttpConnection::refuse(int status, const QString &reason)
{
    if (m_state == State::Closing)
        return;
    m_socket->write(serializeResponse(withDate(m_server->m_errorPage(status, reason)), false, true));
    closeAfterFlush();
}

void HttpConnection::closeAfterFlush()
{
    enter(State::Closing);
    m_buffer.clear();
    m_closeWhenFlushed = true;
    if (m_socket->bytesToWrite() == 0)
        finishClose();
    QTimer::singleShot(LingerMs + m_server->m_limits.idleTimeoutMs, this, &HttpConnection::close);
}

void HttpConnection::finishClose()
{
    if (m_halfClosed)
        return;
    m_halfClosed = true;
    m_closeWhenFlushed = false;
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    m_socket->readAll();
    QTimer::singleShot(LingerMs, this, &HttpConnection::close);
}
