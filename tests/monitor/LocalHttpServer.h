#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>

// A small HTTP server on 127.0.0.1 standing in for the report server: it keeps every
// request target and answers each with an HTML page.
class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    LocalHttpServer();

    bool start();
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
};
