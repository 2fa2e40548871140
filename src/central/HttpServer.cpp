#include "HttpServer.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// A closing connection still reads (and drops) what its client sends for this long, so that
// the client reads the last reply instead of getting a reset.
constexpr int LingerMs = 2000;
// While this much of its replies is still unsent, a connection reads no further requests.
constexpr qint64 MaxUnsentBytes = 256 * 1024;
constexpr qint64 ReadBufferBytes = 64 * 1024;
// Accepting stops this long when the process runs out of descriptors.
constexpr int AcceptPauseMs = 100;

// A clock that never jumps: which connection has held its slot longest must not change when
// the system's time is set.
qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// An IPv4 client of a dual-stack listener shows as ::ffff:a.b.c.d; it is a.b.c.d for the
// per-address cap and for people alike.
QHostAddress plainAddress(const QHostAddress &address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4) : address;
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

bool HttpServer::start(const QHostAddress &address, quint16 port, const QStringList &names)
{
    m_names = QSet<QString>(names.begin(), names.end());
    setListenBacklogSize(systemBacklog());
    if (!listen(address, port))
        return false;
    pauseAccepting();
    m_acceptNotifier = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &HttpServer::acceptWaiting);
    return true;
}

QString HttpServer::loadTls(const QString &certificateFile, const QString &keyFile)
{
    QFile certificate(certificateFile);
    QFile key(keyFile);
    if (!certificate.open(QIODevice::ReadOnly))
        return QStringLiteral("no se puede leer el certificado %1: %2").arg(certificateFile, certificate.errorString());
    if (!key.open(QIODevice::ReadOnly))
        return QStringLiteral("no se puede leer la clave %1: %2").arg(keyFile, key.errorString());
    const QList<QSslCertificate> chain = QSslCertificate::fromDevice(&certificate, QSsl::Pem);
    const QByteArray keyPem = key.readAll();
    QSslKey privateKey(keyPem, QSsl::Rsa, QSsl::Pem);
    if (privateKey.isNull())
        privateKey = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
    if (chain.isEmpty())
        return QStringLiteral("%1 no contiene ningún certificado PEM").arg(certificateFile);
    if (privateKey.isNull())
        return QStringLiteral("%1 no contiene una clave privada PEM (RSA o EC) sin cifrar").arg(keyFile);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(privateKey);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients present no certificate
    m_tls = configuration;
    return {};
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
            makeRoom(nullptr);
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
    QTcpSocket *socket = m_tls ? new QSslSocket : new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(descriptor);
        return;
    }
    const QHostAddress peer = plainAddress(socket->peerAddress());
    // Every connection is busy with a request the server is working on: the newcomer tries later.
    if ((m_connectionsFrom.value(peer) >= m_limits.connectionsPerAddress() && !makeRoom(&peer))
        || (m_connections.size() >= m_limits.maxConnections && !makeRoom(nullptr))) {
        delete socket;
        return;
    }
    auto *connection = new HttpConnection(socket, peer, this);
    m_connections.append(connection);
    ++m_connectionsFrom[peer];
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        // The handshake is part of the connection's first request: it runs against the same
        // slot and deadlines, and a failed one just ends the connection.
        tls->setSslConfiguration(*m_tls);
        tls->startServerEncryption();
        return;
    }
    // A request that came with the connection is read now: once complete it is the server's
    // own work and no later newcomer can push it out.
    socket->waitForReadyRead(0);
}

void HttpServer::forget(HttpConnection *connection)
{
    if (!std::exchange(connection->m_counted, false))
        return;
    m_connections.removeOne(connection);
    m_unsentBytes -= std::exchange(connection->m_countedUnsent, 0);
    if (--m_connectionsFrom[connection->peer()] <= 0)
        m_connectionsFrom.remove(connection->peer());
}

// Closes the connection (of that address only, when given) that gives way first; false when
// every one is waiting for the server's own answer.
bool HttpServer::makeRoom(const QHostAddress *onlyFrom)
{
    HttpConnection *victim = nullptr;
    for (HttpConnection *connection : std::as_const(m_connections)) {
        if (connection->state() == HttpConnection::State::Waiting || (onlyFrom && connection->peer() != *onlyFrom))
            continue;
        if (!victim || connection->givesWayBefore(*victim))
            victim = connection;
    }
    if (!victim)
        return false;
    victim->close();
    return true;
}

void HttpServer::accountUnsent(HttpConnection *connection)
{
    if (!connection->m_counted)
        return;
    const qint64 unsent = connection->unsentBytes();
    m_unsentBytes += unsent - std::exchange(connection->m_countedUnsent, unsent);
}

// Past the budget for replies not yet taken, the connections holding them longest are closed.
void HttpServer::keepUnsentWithinBudget()
{
    while (m_unsentBytes > m_limits.maxUnsentBytes) {
        HttpConnection *victim = nullptr;
        for (HttpConnection *connection : std::as_const(m_connections)) {
            if (connection->m_countedUnsent > 0 && (!victim || connection->givesWayBefore(*victim)))
                victim = connection;
        }
        if (!victim)
            return;
        victim->close();
    }
}

// The name the request was sent to (its absolute target's, else its Host's) must be one of the
// server's: a page of another site, its name turned to this address (DNS rebinding), cannot read
// the server's pages. An HTTP/1.0 request without Host names nothing.
bool HttpServer::answersTo(const HttpRequest &request) const
{
    const QByteArray authority = request.authority.isEmpty() ? request.header("host") : request.authority;
    return authority.isEmpty() || m_names.contains(authorityHost(authority));
}

HttpConnection::HttpConnection(QTcpSocket *socket, const QHostAddress &peer, HttpServer *server)
    : QObject(server)
    , m_socket(socket)
    , m_server(server)
    , m_peer(peer)
    , m_slotSinceMs(nowMs())
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(ReadBufferBytes);
    const HttpServerLimits &limits = server->m_limits;
    for (auto [timer, ms] : {std::pair{&m_headerTimer, limits.headerTimeoutMs}, std::pair{&m_bodyTimer, limits.bodyTimeoutMs},
                             std::pair{&m_sendTimer, limits.sendTimeoutMs}, std::pair{&m_idleTimer, limits.idleTimeoutMs}}) {
        timer->setSingleShot(true);
        timer->setInterval(ms);
    }
    connect(&m_headerTimer, &QTimer::timeout, this,
            [this] { refuse(408, QStringLiteral("La cabecera de la petición no llegó a tiempo.")); });
    connect(&m_bodyTimer, &QTimer::timeout, this,
            [this] { refuse(408, QStringLiteral("El cuerpo de la petición no llegó a tiempo.")); });
    connect(&m_sendTimer, &QTimer::timeout, this, &HttpConnection::close);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Idle)
            close();
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::readAndProcess);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::sent);
    if (auto *tls = qobject_cast<QSslSocket *>(m_socket)) {
        // What counts as taken is what left as ciphertext.
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &HttpConnection::sent);
        connect(tls, &QSslSocket::sslErrors, this, &HttpConnection::close);
        connect(tls, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError)
                close();
        });
    }
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        m_state = State::Closing;
        m_server->forget(this);
        deleteLater();
    });
    m_idleTimer.start();
}

bool HttpConnection::givesWayBefore(const HttpConnection &other) const
{
    const bool closing = m_state == State::Closing, otherClosing = other.m_state == State::Closing;
    if (closing != otherClosing)
        return closing;
    return m_slotSinceMs < other.m_slotSinceMs;
}

void HttpConnection::close()
{
    m_state = State::Closing;
    m_server->forget(this);
    m_socket->abort(); // may emit disconnected(): forgetting twice does no harm
    deleteLater();
}

void HttpConnection::write(const QByteArray &bytes)
{
    // Out at once, not at the next turn of the event loop: a connection closing after its reply
    // is the first to give way when room is needed, and must not take its reply with it.
    m_socket->write(bytes);
    m_socket->flush();
    m_server->accountUnsent(this);
    if (!m_sendTimer.isActive())
        m_sendTimer.start();
}

// The client took some of the reply: the send deadline starts again, and once all is taken
// the request is finished.
qint64 HttpConnection::unsentBytes() const
{
    const auto *tls = qobject_cast<const QSslSocket *>(m_socket);
    return m_socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

void HttpConnection::sent()
{
    m_server->accountUnsent(this);
    if (unsentBytes() > 0) {
        m_sendTimer.start();
        return;
    }
    m_sendTimer.stop();
    if (m_closeWhenFlushed) {
        finishClose();
        return;
    }
    // Fresh only with nothing left to do: a client that keeps a pipeline going without taking
    // its replies holds its slot as long as one that trickles its head.
    if (m_state == State::Idle) {
        m_slotSinceMs = nowMs();
        m_idleTimer.start();
    }
    readAndProcess();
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
    else if (state == State::Idle && unsentBytes() == 0)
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
        if (unsentBytes() > MaxUnsentBytes)
            return false;
        while (m_buffer.startsWith("\r\n")) // blank lines between requests are allowed
            m_buffer.remove(0, 2);
        if (m_buffer.isEmpty() || m_buffer == "\r")
            return m_socket->bytesAvailable() > 0;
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
    if (!m_server->answersTo(m_head.request)) {
        refuse(421, QStringLiteral("Este servidor no atiende a ese nombre."));
        return false;
    }
    if (m_head.body == RequestHead::Body::None) {
        dispatch({});
        return true;
    }
    if (m_head.expectsContinue)
        write("HTTP/1.1 100 Continue\r\n\r\n");
    m_chunked = ChunkedDecoder();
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
    switch (m_chunked.feed(m_buffer)) {
    case ChunkedDecoder::Result::NeedMore:
        return m_socket->bytesAvailable() > 0;
    case ChunkedDecoder::Result::Invalid:
        refuse(400, QStringLiteral("El cuerpo de la petición no es válido o es demasiado largo."));
        return false;
    case ChunkedDecoder::Result::Complete:
        dispatch(m_chunked.body());
        return true;
    }
    return false;
}

void HttpConnection::dispatch(const QByteArray &body)
{
    enter(State::Waiting);
    m_head.request.body = body;
    m_head.request.peer = m_peer;
    m_head.request.secure = m_server->isTls();
    if (m_server->m_trustedProxies.contains(m_peer)) {
        if (const QHostAddress client = forwardedClient(m_head.request.headers); !client.isNull())
            m_head.request.peer = plainAddress(client);
        m_head.request.secure = m_head.request.secure
                                || m_head.request.header("x-forwarded-proto").trimmed().compare("https", Qt::CaseInsensitive) == 0;
    }
    m_server->m_handler(m_head.request, HttpResponder(this, ++m_serial));
}

void HttpConnection::respond(quint64 serial, const HttpResponse &response)
{
    if (serial != m_serial || m_state != State::Waiting)
        return;
    const bool closing = m_head.request.wantsClose();
    HttpResponse sent = withDate(response);
    // Once a browser has come over TLS it never tries the same name in the clear again.
    if (m_head.request.secure)
        sent.headers.append({QByteArrayLiteral("Strict-Transport-Security"), QByteArrayLiteral("max-age=31536000")});
    write(serializeResponse(sent, m_head.request.isHead(), closing));
    if (closing)
        closeAfterFlush();
    else
        enter(State::Idle);
    if (!m_processing && !closing)
        QMetaObject::invokeMethod(this, &HttpConnection::readAndProcess, Qt::QueuedConnection);
    m_server->keepUnsentWithinBudget(); // last: it may close this very connection
}

// A request that cannot be read: its status, then the connection ends, since where the next
// request would start is unknown.
void HttpConnection::refuse(int status, const QString &reason)
{
    if (m_state == State::Closing)
        return;
    write(serializeResponse(withDate(m_server->m_errorPage(status, reason)), false, true));
    closeAfterFlush();
    m_server->keepUnsentWithinBudget();
}

void HttpConnection::closeAfterFlush()
{
    enter(State::Closing);
    m_buffer.clear();
    m_closeWhenFlushed = true;
    if (unsentBytes() == 0)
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
