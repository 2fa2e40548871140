#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

// A small HTTP server on 127.0.0.1 standing in for the report server: it keeps every
// request target and answers each with an HTML page, or as a test scripts it.
class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    LocalHttpServer();

    // Serves over TLS with this configuration from the next start() on.
    void useTls(const QSslConfiguration &configuration);
    // Listens on 127.0.0.1, on the port it had before when it is started again after stop().
    bool start();
    // Stops listening: the report server is gone.
    void stop();
    // Accepts connections and reads requests but never answers them, until set back to false
    // (the connections held then are cut).
    void setSilent(bool silent);
    // "http://127.0.0.1:PORT" ("https://…" over TLS)
    QString origin() const;
    // The request targets received (path and query, as sent), oldest first.
    QStringList targets;
    // The requests whose path is `path`.
    QStringList targetsFor(const QString &path) const;
    // The page answered to the n-th request (1 for the first); numberedPage unless set.
    std::function<QByteArray(int number)> page;
    // "Respuesta N" in a small HTML page.
    static QByteArray numberedPage(int number);
    // The status line's code and reason for every page answered ("/favicon.ico" is always 404).
    QByteArray status = "200 OK";

    // A reply as a test scripts it.
    struct Reply
    {
        QByteArray status = "200 OK";
        QByteArray headers = "Content-Type: text/html; charset=utf-8\r\n"; // each line ended by CR LF
        QByteArray body;
        // Only this many bytes of the body are sent, and the connection is then held open; all unless set.
        qsizetype bodySent = -1;
    };
    // When set, answers every request (its number, counted from 1, target and whole head) in place
    // of page and status.
    std::function<Reply(int number, const QString &target, const QByteArray &head)> script;

signals:
    void requested(const QString &target);

private:
    void serve(QTcpSocket *socket);
    Reply pageReply(int number, const QString &target) const;
    void acceptConnections();

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    quint16 m_port = 0;
    bool m_silent = false;
    QList<QPointer<QTcpSocket>> m_held;
};
