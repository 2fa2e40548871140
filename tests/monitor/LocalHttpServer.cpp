#include "LocalHttpServer.h"

#include <QSslServer>
#include <QTcpSocket>

QByteArray LocalHttpServer::numberedPage(int number)
{
    return "<html><head><title>Informe</title></head><body><p>Respuesta " + QByteArray::number(number)
           + "</p></body></html>";
}

LocalHttpServer::LocalHttpServer()
    : page(&LocalHttpServer::numberedPage)
    , m_server(std::make_unique<QTcpServer>())
{
    acceptConnections();
}

void LocalHttpServer::acceptConnections()
{
    // Over TLS a connection is pending once its handshake is done.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

void LocalHttpServer::useTls(const QSslConfiguration &configuration)
{
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(configuration);
    m_server = std::move(server);
    m_tls = true;
    acceptConnections();
}

bool LocalHttpServer::start()
{
    if (!m_server->listen(QHostAddress::LocalHost, m_port))
        return false;
    m_port = m_server->serverPort();
    return true;
}

void LocalHttpServer::stop()
{
    m_server->close();
}

void LocalHttpServer::setSilent(bool silent)
{
    m_silent = silent;
    if (!silent) {
        for (const QPointer<QTcpSocket> &socket : std::exchange(m_held, {})) {
            if (socket)
                socket->abort();
        }
    }
}

QString LocalHttpServer::origin() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port);
}

QStringList LocalHttpServer::targetsFor(const QString &path) const
{
    QStringList matching;
    for (const QString &target : targets) {
        if (target.section(QLatin1Char('?'), 0, 0) == path)
            matching.append(target);
    }
    return matching;
}

void LocalHttpServer::serve(QTcpSocket *socket)
{
    // Requests are small GETs: wait for the whole head, then answer and close.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n"))
        return;
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString target = requestLine.size() >= 2 ? QString::fromLatin1(requestLine.at(1)) : QString();
    targets.append(target);
    if (m_silent) {
        m_held.append(socket);
        return;
    }
    const Reply reply = script ? script(int(targets.size()), target, head) : pageReply(int(targets.size()), target);
    const QByteArray sent = reply.bodySent < 0 ? reply.body : reply.body.left(reply.bodySent);
    socket->write("HTTP/1.1 " + reply.status + "\r\n" + reply.headers
                  + "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: "
                  + QByteArray::number(reply.body.size()) + "\r\n\r\n" + sent);
    if (reply.bodySent < 0)
        socket->disconnectFromHost();
    else
        m_held.append(socket);
    emit requested(target);
}

LocalHttpServer::Reply LocalHttpServer::pageReply(int number, const QString &target) const
{
    Reply reply;
    reply.body = target == QLatin1String("/favicon.ico") ? QByteArray() : page(number);
    reply.status = reply.body.isEmpty() ? QByteArray("404 Not Found") : status;
    return reply;
}
