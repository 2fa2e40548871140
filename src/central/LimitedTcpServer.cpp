#include "LimitedTcpServer.h"

#include "Pages.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr int LingerMs = 5000;

QByteArray tooLargeReply()
{
    const QByteArray page = messagePage(QStringLiteral("Petición no válida"),
                                        QStringLiteral("La petición es demasiado grande."));
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
           "Content-Length: " + QByteArray::number(page.size()) + "\r\n\r\n" + page;
}

// The module reads inside a transaction, which keeps every byte of the request for a
// rollback; ending it lets the dropped bytes go.
void dropInput(QTcpSocket *socket)
{
    if (socket->isTransactionStarted())
        socket->commitTransaction();
    socket->readAll();
}

} // namespace

LimitedTcpServer::LimitedTcpServer(qint64 maxPendingBytes, int idleMs, QObject *parent)
    : QTcpServer(parent)
    , m_maxPendingBytes(maxPendingBytes)
    , m_idleMs(idleMs)
{
}

void LimitedTcpServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    // Connected before the HTTP module's own handler, so it runs first on every arrival. The
    // module drains the socket each time, so what is available here is what has just come.
    auto pending = std::make_shared<qint64>(0);
    auto refused = std::make_shared<bool>(false);
    auto *idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(m_idleMs);
    connect(idle, &QTimer::timeout, socket, [socket] { socket->disconnectFromHost(); });
    idle->start();
    connect(socket, &QTcpSocket::bytesWritten, socket, [pending, idle] {
        *pending = 0;
        idle->start();
    });
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending, refused, idle] {
        idle->start();
        if (*refused) {
            dropInput(socket);
            return;
        }
        *pending += socket->bytesAvailable();
        if (*pending <= m_maxPendingBytes)
            return;
        *refused = true;
        dropInput(socket);
        socket->write(tooLargeReply());
        QTimer::singleShot(LingerMs, socket, [socket] { socket->disconnectFromHost(); });
    });
    addPendingConnection(socket);
}
