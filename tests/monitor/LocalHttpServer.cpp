#include "LocalHttpServer.h"

#include <QTcpSocket>

QByteArray LocalHttpServer::numberedPage(int number)
{
    return "<html><head><title>Informe</title></head><body><p>Respuesta " + QByteArray::number(number)
           + "</p></body></html>";
}

LocalHttpServer::LocalHttpServer()
    : page(&LocalHttpServer::numberedPage)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

bool LocalHttpServer::start()
{
    if (!m_server.listen(QHostAddress::LocalHost, m_port))
        return false;
    m_port = m_server.serverPort();
    return true;
}

void LocalHttpServer::stop()
{
    m_server.close();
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
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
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
    const QByteArray body = target == QLatin1String("/favicon.ico") ? QByteArray() : page(targets.size());
    socket->write("HTTP/1.1 " + (body.isEmpty() ? QByteArray("404 Not Found") : status)
                  + "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
                  + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
    emit requested(target);
}
