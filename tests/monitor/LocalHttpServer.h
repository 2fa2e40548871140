#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// A small HTTP server on 127.0.0.1 standing in for the report server: it keeps every
// request target and answers each with an HTML page.
class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    LocalHttpServer();

    // Listens on 127.0.0.1, on the port it had before when it is started again after stop().
    bool start();
    // Stops listening: the report server is gone.
    void stop();
    // Accepts connections and reads requests but never answers them, until set back to false
    // (the connections held then are cut).
    void setSilent(bool silent);
    // "http://127.0.0.1:PORT"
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

signals:
    void requested(const QString &target);

private:
    void serve(QTcpSocket *socket);

    QTcpServer m_server;
    quint16 m_port = 0;
    bool m_silent = false;
    QList<QPointer<QTcpSocket>> m_held;
};
