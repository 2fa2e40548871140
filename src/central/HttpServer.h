#pragma once

#include "HttpMessage.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <optional>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>
#include <functional>

class QTcpSocket;
class HttpConnection;

// How long a client may take, how many may be connected at once, and how much of the replies
// they have not taken yet the server holds for them.
struct HttpServerLimits
{
    int headerTimeoutMs = 20000; // from a request's first byte to the end of its header
    int bodyTimeoutMs = 20000;   // from the end of the header to the end of the body
    int sendTimeoutMs = 20000;   // a reply's bytes must move on within this
    int idleTimeoutMs = 30000;   // between requests, silent both ways
    int maxConnections = 1000;
    int maxConnectionsPerAddress = 0; // 0: a tenth of maxConnections
    qint64 maxUnsentBytes = 64 * 1024 * 1024; // all connections together

    int connectionsPerAddress() const
    {
        return maxConnectionsPerAddress > 0 ? maxConnectionsPerAddress : qMax(1, maxConnections / 10);
    }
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
// retries at once for ever when the process is out of descriptors. Each connection reads one
// request at a time and hands it to the handler; the next one is read only after the reply is
// sent, so replies keep the order of requests and a client that sends faster than it is
// answered is held back by TCP rather than by the server's memory.
//
// One budget covers every phase of a connection: when the cap (in all, or for one address) is
// reached, the connection that has held its slot longest without finishing a request gives
// way, whether it is slow with its head, its body or with taking its reply; only a request the
// server itself is working on is never cut. Replies not yet taken are bounded per connection
// (no further request is read past MaxUnsentBytes, and one that does not move within the send
// deadline is closed) and in all (past maxUnsentBytes the longest-held give way).
class HttpServer : public QTcpServer
{
    Q_OBJECT
public:
    HttpServer(HttpServerLimits limits, HttpHandler handler, HttpErrorPage errorPage, QObject *parent = nullptr);

    // Listens with the system's longest queue of waiting connections, answering to the names
    // given (lowercase; other Host names get 421).
    bool start(const QHostAddress &address, quint16 port, const QStringList &names);
    // Reads a PEM certificate (with its chain) and key: connections accepted from then on speak
    // TLS with them. The error text, empty when read; on error the earlier ones stay.
    QString loadTls(const QString &certificateFile, const QString &keyFile);
    bool isTls() const { return m_tls.has_value(); }
    // Peers whose X-Forwarded-For and X-Forwarded-Proto are believed.
    void setTrustedProxies(const QList<QHostAddress> &proxies) { m_trustedProxies = proxies; }

private:
    friend class HttpConnection;
    void acceptWaiting();
    void take(int descriptor);
    void forget(HttpConnection *connection);
    bool makeRoom(const QHostAddress *onlyFrom);
    void accountUnsent(HttpConnection *connection);
    void keepUnsentWithinBudget();
    bool answersTo(const HttpRequest &request) const;

    HttpServerLimits m_limits;
    HttpHandler m_handler;
    HttpErrorPage m_errorPage;
    QSet<QString> m_names;
    QList<HttpConnection *> m_connections;
    QHash<QHostAddress, int> m_connectionsFrom;
    qint64 m_unsentBytes = 0;
    QSocketNotifier *m_acceptNotifier = nullptr;
    QTimer m_resumeTimer;
    std::optional<QSslConfiguration> m_tls;
    QList<QHostAddress> m_trustedProxies;
};

// One client's connection; owned by the server, deleted when it closes.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, Head, Body, Waiting, Closing };

    HttpConnection(QTcpSocket *socket, const QHostAddress &peer, HttpServer *server);
    State state() const { return m_state; }
    const QHostAddress &peer() const { return m_peer; }
    // Whether, to make room, this one is closed before `other`.
    bool givesWayBefore(const HttpConnection &other) const;
    void close();

private:
    friend class HttpResponder;
    friend class HttpServer;
    void write(const QByteArray &bytes);
    void sent();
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
    qint64 unsentBytes() const;

    QTcpSocket *m_socket;
    HttpServer *m_server;
    QHostAddress m_peer;
    State m_state = State::Idle;
    QByteArray m_buffer;
    qsizetype m_scanned = 0;
    RequestHead m_head;
    ChunkedDecoder m_chunked;
    quint64 m_serial = 0;
    bool m_processing = false;
    bool m_closeWhenFlushed = false;
    bool m_halfClosed = false;
    bool m_counted = true;        // in the server's list and budget
    qint64 m_countedUnsent = 0;   // this connection's share of the server's unsent bytes
    qint64 m_slotSinceMs = 0;     // accepted, or its last reply taken with nothing more to do
    QTimer m_headerTimer;
    QTimer m_bodyTimer;
    QTimer m_sendTimer;
    QTimer m_idleTimer;
};
