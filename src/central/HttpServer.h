#pragma once

#include "HttpMessage.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>
#include <functional>

class QTcpSocket;
class HttpConnection;

// How long a client may take, and how many may be connected at once.
struct HttpServerLimits
{
    int headerTimeoutMs = 20000; // from a request's first byte to the end of its header
    int bodyTimeoutMs = 20000;   // from the end of the header to the end of the body
    int idleTimeoutMs = 30000;   // between requests, silent both ways
    int maxConnections = 1000;
};

// The way back to the client of one request. Copies may outlive the connection: an answer
// for a client that is gone is dropped.
class HttpResponder
{
public:
    HttpResponder() = default;
    HttpResponder(HttpConnection *connection, quint64 serial);
    void send(const HttpResponse &response) const;
    bool isConnected() const;

private:
    QPointer<HttpConnection> m_connection;
    quint64 m_serial = 0;
};

using HttpHandler = std::function<void(const HttpRequest &, const HttpResponder &)>;
// The page sent with a status the HTTP layer decides itself (400, 408).
using HttpErrorPage = std::function<HttpResponse(int status, const QString &reason)>;

// An HTTP/1.1 server on Qt's event loop. It accepts connections itself: Qt's own accepting
// retries at once for ever when the process is out of descriptors. Each connection reads one request at a time and
// hands it to the handler; the next one is read only after the reply is sent, so replies keep
// the order of requests and a client that sends faster than it is answered is held back by
// TCP rather than by the server's memory.
class HttpServer : public QTcpServer
{
    Q_OBJECT
public:
    HttpServer(HttpServerLimits limits, HttpHandler handler, HttpErrorPage errorPage, QObject *parent = nullptr);

    // Listens with the system's longest queue of waiting connections.
    bool start(const QHostAddress &address, quint16 port);

private:
    friend class HttpConnection;
    void acceptWaiting();
    void take(int descriptor);
    void forget(HttpConnection *connection);
    bool evictOne();

    HttpServerLimits m_limits;
    HttpHandler m_handler;
    HttpErrorPage m_errorPage;
    QList<HttpConnection *> m_connections;
    QSocketNotifier *m_acceptNotifier = nullptr;
    QTimer m_resumeTimer;
};

// One client's connection; owned by the server, deleted when it closes.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, Head, Body, Waiting, Closing };

    HttpConnection(QTcpSocket *socket, HttpServer *server);
    State state() const { return m_state; }
    bool isIdle() const;
    qint64 lastActiveMs() const { return m_lastActiveMs; }
    void close();

private:
    friend class HttpResponder;
    void readAndProcess();
    bool step();
    bool readHead();
    bool readBody();
    void dispatch(const QByteArray &body);
    void respond(quint64 serial, const HttpResponse &response);
    void refuse(int status, const QString &reason);
    void closeAfterFlush();
    void finishClose();
    void enter(State state);

    QTcpSocket *m_socket;
    HttpServer *m_server;
    State m_state = State::Idle;
    QByteArray m_buffer;
    qsizetype m_scanned = 0;
    RequestHead m_head;
    quint64 m_serial = 0;
    bool m_processing = false;
    bool m_closeWhenFlushed = false;
    bool m_halfClosed = false;
    qint64 m_lastActiveMs = 0;
    QTimer m_headerTimer;
    QTimer m_bodyTimer;
    QTimer m_idleTimer;
};
