#pragma once

#include "ScratchPgDatabase.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSqlDatabase>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// One HTTP exchange as the peer saw it.
struct HttpReply
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const;
    // The page's visible text: the tags removed and the entities of htmlEscape undone.
    QString visibleText() const;
};

// Sends raw bytes to 127.0.0.1:port, reads the reply until the server closes. Status 0 when
// the connection failed or the reply is not HTTP.
HttpReply sendRaw(quint16 port, const QByteArray &request);
// The same over TLS, trusting only `authorities` and checking the name "localhost"; status 0
// when the handshake fails. The server's certificate goes to `peerCertificate`.
HttpReply sendRawTls(quint16 port, const QByteArray &request, const QList<QSslCertificate> &authorities,
                     QSslCertificate *peerCertificate = nullptr);
// Reads `count` replies from one connection, in order; fewer when the server stops sending.
QList<HttpReply> readReplies(QTcpSocket &socket, int count);
// Waits until the server closes the connection (the peer's FIN), reading what comes meanwhile.
bool waitUntilClosed(QTcpSocket &socket, int timeoutMs);
// Requests with "Host: 127.0.0.1" unless the extra headers give another.
HttpReply httpGet(quint16 port, const QByteArray &target, const QList<QByteArray> &extraHeaders = {});
// A request's head without its blank line, as httpGet sends it.
QByteArray requestHead(const QByteArray &method, const QByteArray &target, const QList<QByteArray> &extraHeaders);
HttpReply httpPost(quint16 port, const QByteArray &target, const QByteArray &formBody,
                   const QList<QByteArray> &extraHeaders = {});

// A database for one test: a new SQLite file, or a new PostgreSQL database on the server named
// by TARVELO_TEST_PG (dropped again at the end). `ok` is false with `error` set when it
// cannot be made (for psql, when TARVELO_TEST_PG is unset).
class TestDatabase
{
public:
    explicit TestDatabase(const QString &backend);
    ~TestDatabase();
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString connectionText() const { return m_connectionText; }
    bool isSqlite() const { return m_backend == QStringLiteral("sqlite"); }

    // A connection of the test's own to the same database (to look behind the server's back).
    QSqlDatabase open(const QString &name);

private:
    QString m_backend;
    QTemporaryDir m_dir;
    QString m_connectionText;
    std::unique_ptr<ScratchPgDatabase> m_pg;
    QString m_error;
};

// QvCentral as a child process on a free loopback port.
class CentralProcess
{
public:
    ~CentralProcess();
    // Starts and waits until it answers. Extra arguments follow --listen and --db (no --db
    // for an empty connection text: the server's default).
    bool start(const QString &connectionText, const QStringList &extraArguments = {});
    void setEnvironment(const QProcessEnvironment &environment) { m_process.setProcessEnvironment(environment); }
    // Starts the server with at most this many open descriptors (soft and hard limit).
    void setDescriptorLimit(int limit);
    // Runs `modifier` in the child before the server starts (e.g. to change its user).
    void setChildProcessModifier(const std::function<void()> &modifier) { m_process.setChildProcessModifier(modifier); }
    // The exit code once the server has ended by itself.
    int exitCode();
    // Processor time the server has used so far, user and system, in milliseconds.
    qint64 processorMs() const;
    // The most memory the server has held resident so far (VmHWM), in kilobytes.
    qint64 peakResidentKb() const;
    void stop();
    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    QString output() const;

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// A throwaway certificate authority made with the openssl command in its own folder, and the
// certificates it issues for "localhost" and 127.0.0.1.
class TestAuthority
{
public:
    TestAuthority();
    bool ok() const { return m_ok; }
    QString certificateFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QList<QSslCertificate> certificates() const { return QSslCertificate::fromPath(certificateFile()); }
    // Writes a server certificate and its key (PEM) to the paths given; false on failure.
    bool issue(const QString &certificate, const QString &key, int serial) const;

private:
    bool openssl(const QStringList &arguments) const;
    QTemporaryDir m_dir;
    bool m_ok = false;
};

// The data column "backend" with a row for each database.
void addBackendRows();
// Writes an administrator token file in `dir` and returns its path.
QString writeTokenFile(const QTemporaryDir &dir, const QByteArray &token);

// The branches as /api/sucursales lists them, every page, by ID (with the administrator's
// token when one is given).
QJsonObject branchesById(quint16 port, const QByteArray &token = {});
// The reply contract's KEY=value lines, FIN excluded; empty when the last line is not FIN.
QMap<QString, QString> contractFields(const QString &visibleText);

// In a test function with a "backend" column: a fresh database of that backend, or a failure.
#define START_DATABASE(db)                                                                         \
    QFETCH(QString, backend);                                                                      \
    TestDatabase db(backend);                                                                      \
    if (!db.ok())                                                                                  \
        QFAIL(qPrintable(db.error()))

#define START_SERVER(server, db, ...)                                                              \
    CentralProcess server;                                                                         \
    QVERIFY2(server.start(db.connectionText(), ##__VA_ARGS__), qPrintable(server.output()))
