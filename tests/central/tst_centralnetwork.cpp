/*
 * Tests QvCentral's HTTP front door against clients that frame requests ambiguously, trickle
 * bytes, hold slots, never read replies, forge admin requests or send look-alike branch IDs. Cases
 * that store nothing use one shared auto-approving sqlite server; the others start their own
 * server with the limits under test. Most tests write raw bytes on a QTcpSocket so the framing is
 * exact, then check the status, whether the connection closes, and what the branch list holds.
 * Siege keeps slots busy and reconnects each time it is cut off, while CheckinRound counts how
 * many ordinary check-ins still succeed alongside it.
 */
#include "CentralFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QtTest>
#include <csignal>
#include <memory>

// QvCentral against what a hostile or broken network sends it: ambiguous framing, clients that
// send too slowly, a database that stops answering or whose file vanishes, forged
// administrator requests, look-alike branch IDs.
class TestCentralNetwork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void ambiguousFramingIsRefused_data();
    void ambiguousFramingIsRefused();
    void framingByTheGrammar_data();
    void framingByTheGrammar();
    void namesItAnswersTo_data();
    void namesItAnswersTo();
    void publicNamesReplaceTheDefaults();
    void everyAddressServesIpv4AndIpv6();
    void brokenEscapesNeverMergeBranches();
    void connectionEndsWhenAsked_data();
    void connectionEndsWhenAsked();
    void headAnswersWithoutBody();
    void slowClientsAreCutOff();
    void connectionBudgetClosesTheLongestHeld_data();
    void connectionBudgetClosesTheLongestHeld();
    void capPerAddressSparesOtherAddresses();
    void slowAndGreedyClientsLeaveRoomForCheckins();
    void greedyReadersHoldBoundedMemory();
    void unreadReplyPastItsDeadlineIsClosed();
    void descriptorsRunningOut();
    void frozenDatabaseBackend();
    void vanishedDatabaseFile_data();
    void vanishedDatabaseFile();
    void foreignPagesCannotAct_data();
    void foreignPagesCannotAct();
    void everyCredentialCountsAgainstOneLimit_data();
    void everyCredentialCountsAgainstOneLimit();
    void signInOnlyFromOwnPages_data();
    void signInOnlyFromOwnPages();
    void foreignSignInsLockNobodyOut();
    void signingOutEndsTheSession();
    void lookAlikeBranchIdsAreRefused_data();
    void lookAlikeBranchIdsAreRefused();
    void branchListIsPaged();

private:
    // One server for the cases that store nothing, started once.
    std::unique_ptr<TestDatabase> m_sharedDb;
    // Started in initTestCase with --auto-approve and reset in cleanupTestCase before its
    // database.
    std::unique_ptr<CentralProcess> m_shared;
    // Holds the token files that writeTokenFile creates for tests that start their own server; the
    // same Token is written each time.
    QTemporaryDir m_dir;
};

namespace {

// The admin token of the servers that get a token file.
const QByteArray Token = "s3creto-de-prueba";
// Matches the Host the helpers send by default, which carries no port; the "Host only the start of
// the Origin" row shows that a port in only one of the two is refused.
const QByteArray OwnOrigin = "Origin: http://127.0.0.1";
// A complete check-in for branch CONTRABANDO; if it were ever read as a request of its own, that
// branch would appear in the list, which is what the framing tests check for.
const QByteArray Smuggled = "GET /admin/autorizar.asp?Sucursal=CONTRABANDO HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

QString checkinState(quint16 port, const QByteArray &id)
{
    // The ID is appended as given, so callers pass it already percent-encoded where needed.
    const HttpReply reply = httpGet(port, "/admin/autorizar.asp?Sucursal=" + id);
    // Returns an empty string when the reply carries no ESTADO field.
    return contractFields(reply.visibleText()).value(QStringLiteral("ESTADO"));
}

QByteArray sessionCookie(quint16 port)
{
    // Signs in through the form with the server's own Origin, so the sign-in is not refused as
    // foreign.
    const HttpReply signedIn = httpPost(port, "/admin/entrar", "clave=" + Token, {OwnOrigin});
    const QByteArray setCookie = signedIn.header("Set-Cookie");
    // Only name=value is kept, up to the first ';'; attributes such as Path or Max-Age are
    // dropped.
    return "Cookie: " + setCookie.left(setCookie.indexOf(';'));
}

// Everything the connection receives until the server closes it.
QByteArray readUntilClosed(QTcpSocket &socket, int timeoutMs)
{
    QByteArray data;
    QDeadlineTimer deadline(timeoutMs);
    // Polls in 100 ms steps until the server closes the connection or the deadline passes.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(100);
        data += socket.readAll();
    }
    // The final readAll collects bytes that arrived together with the close.
    return data + socket.readAll();
}

// Writes `count` branches straight into the database (the server has made the table).
bool seedBranches(TestDatabase &db, int count)
{
    // A connection of its own, named "seed", to the same database the server uses.
    QSqlDatabase own = db.open(QStringLiteral("seed"));
    QSqlQuery query(own);
    // One statement inserts `count` rows SEMBRADA-1 to SEMBRADA-count via a recursive counter,
    // each pending with one check-in; it fails if the server has not yet created qv_sucursales.
    const bool done = query.exec(QStringLiteral(
        "INSERT INTO qv_sucursales (sucursal, estado, primer_registro, ultimo_registro, ultima_direccion, registros)"
        " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
        " SELECT 'SEMBRADA-' || i, 'PENDIENTE', 0, 0, '10.0.0.1', 1 FROM n").arg(count));
    if (!done)
        qWarning("%s", qPrintable(query.lastError().text()));
    return done;
}

// Clients that hold connections: some send a body a byte at a time, others send requests and
// never read the replies (their sockets take in at most a kilobyte). Each comes back as soon as
// it is cut off, as a hostile client would.
class Siege : public QObject
{
public:
    // Each greedy socket pipelines `greedyRequests` copies of a 5000-row list request in one
    // write, 300 by default.
    Siege(quint16 port, int slowBodies, int greedyReaders, int greedyRequests = 300)
        : m_port(port)
        , m_greedyRequests(QByteArray("GET /api/sucursales?limite=5000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                               .repeated(greedyRequests))
    {
        for (int i = 0; i < slowBodies; ++i)
            open(false);
        for (int i = 0; i < greedyReaders; ++i)
            open(true);
        // Every 200 ms each connected slow socket adds one body byte; at five bytes a second a
        // 4096-byte body would take over 13 minutes, so only the server's body deadline ends it.
        m_drip.setInterval(200);
        connect(&m_drip, &QTimer::timeout, this, [this] {
            for (QTcpSocket *socket : findChildren<QTcpSocket *>()) {
                // Greedy sockets never drip; they only wait with full buffers.
                if (!socket->property("greedy").toBool() && socket->state() == QAbstractSocket::ConnectedState)
                    socket->write("a");
            }
        });
        m_drip.start();
    }
    ~Siege() override { stop(); }

    void stop()
    {
        // m_running is cleared before the aborts so the reconnect handler sees the stop and
        // neither counts nor reopens these sockets.
        m_running = false;
        m_drip.stop();
        for (QTcpSocket *socket : findChildren<QTcpSocket *>())
            socket->abort();
    }
    int cutOff() const { return m_cutOff; }

private:
    void open(bool greedy)
    {
        auto *socket = new QTcpSocket(this);
        socket->setProperty("greedy", greedy);
        // With a 1 KB read buffer the socket stops draining, so unread replies fill the kernel
        // buffers and push back on the server.
        socket->setReadBufferSize(1024);
        connect(socket, &QTcpSocket::connected, socket, [this, socket, greedy] {
            // Slow sockets announce a 4096-byte body and then send it only through the drip.
            socket->write(greedy ? m_greedyRequests
                                 : QByteArray("POST /admin/entrar HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4096\r\n\r\n"));
        });
        connect(socket, &QTcpSocket::stateChanged, this, [this, socket, greedy](QAbstractSocket::SocketState state) {
            // The "gone" property makes each socket counted and replaced once, however often it
            // reports Unconnected.
            if (state != QAbstractSocket::UnconnectedState || socket->property("gone").toBool())
                return;
            socket->setProperty("gone", true);
            socket->deleteLater();
            if (m_running) {
                ++m_cutOff;
                // Queued, so the replacement opens after this signal handler returns rather than
                // from inside the dying socket's signal.
                QMetaObject::invokeMethod(this, [this, greedy] { open(greedy); }, Qt::QueuedConnection);
            }
        });
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    quint16 m_port;
    QByteArray m_greedyRequests;
    QTimer m_drip;
    bool m_running = true;
    int m_cutOff = 0;
};

// Check-ins of branches CHK-n, each on a new connection, one every `intervalMs`, counting those
// answered with a state.
class CheckinRound : public QObject
{
public:
    explicit CheckinRound(quint16 port)
        : m_port(port)
    {
    }

    // Opens one check-in every intervalMs, then waits up to 10 s for all to finish; unfinished
    // ones only produce a warning, and the caller judges answered().
    void run(int count, int intervalMs)
    {
        for (int i = 0; i < count; ++i) {
            start(i);
            QTest::qWait(intervalMs);
        }
        if (!QTest::qWaitFor([&] { return m_finished == count; }, 10000))
            qWarning("%d of %d check-ins unfinished", count - m_finished, count);
    }
    int answered() const { return m_answered; }

private:
    void start(int number)
    {
        auto *socket = new QTcpSocket(this);
        // A per-socket buffer shared by the two lambdas below and freed once when the socket first
        // reaches Unconnected.
        auto *data = new QByteArray;
        connect(socket, &QTcpSocket::connected, socket, [socket, number] {
            socket->write("GET /admin/autorizar.asp?Sucursal=CHK-" + QByteArray::number(number)
                          + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        });
        connect(socket, &QTcpSocket::readyRead, socket, [socket, data] { *data += socket->readAll(); });
        connect(socket, &QTcpSocket::stateChanged, this, [this, socket, data](QAbstractSocket::SocketState state) {
            if (state != QAbstractSocket::UnconnectedState || socket->property("done").toBool())
                return;
            socket->setProperty("done", true);
            *data += socket->readAll();
            // Only a 200 reply carrying an ESTADO= field counts as answered; a 503, a timeout or a
            // cut connection still counts as finished.
            m_answered += data->startsWith("HTTP/1.1 200 ") && data->contains("ESTADO=") ? 1 : 0;
            ++m_finished;
            delete data;
            socket->deleteLater();
        });
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    quint16 m_port;
    int m_answered = 0;
    int m_finished = 0;
};

} // namespace

void TestCentralNetwork::initTestCase()
{
    // The shared server: sqlite and --auto-approve; its output is shown if it fails to start.
    m_sharedDb = std::make_unique<TestDatabase>(QStringLiteral("sqlite"));
    m_shared = std::make_unique<CentralProcess>();
    QVERIFY2(m_shared->start(m_sharedDb->connectionText(), {QStringLiteral("--auto-approve")}),
             qPrintable(m_shared->output()));
}

void TestCentralNetwork::cleanupTestCase()
{
    // The server goes before its database.
    m_shared.reset();
    m_sharedDb.reset();
}

void TestCentralNetwork::ambiguousFramingIsRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    // A head with no body length yet; each row adds its own framing and then Smuggled.
    const QByteArray post = "POST /admin/entrar HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // A Content-Length equal to Smuggled's size would make Smuggled the body, whereas 0 would make
    // it the next request: the two readings disagree.
    const QByteArray smuggledLength = QByteArray::number(Smuggled.size());
    QByteArray manyLines = post;
    for (int i = 0; i < 99; ++i) // with Host, 100 lines; Content-Length is the 101st
        manyLines += "X-Relleno-" + QByteArray::number(i) + ": a\r\n";
    manyLines += "Content-Length: " + smuggledLength + "\r\n\r\n" + Smuggled;
    QByteArray bigHead = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // Eighteen lines of about 1015 bytes each, some 18 KB, past the 16 KB head limit; the
    // "unfinished" row never sends the blank line, so the server must refuse before the head ends.
    for (int i = 0; i < 18; ++i)
        bigHead += "X-Relleno-" + QByteArray::number(i) + ": " + QByteArray(1000, 'a') + "\r\n";

    QTest::newRow("Content-Length and Transfer-Encoding")
        << post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + Smuggled;
    QTest::newRow("two Content-Length headers")
        << post + "Content-Length: 0\r\nContent-Length: " + smuggledLength + "\r\n\r\n" + Smuggled;
    QTest::newRow("two values in one Content-Length") << post + "Content-Length: 0, 0\r\n\r\n" + Smuggled;
    QTest::newRow("Content-Length with a sign") << post + "Content-Length: +0\r\n\r\n" + Smuggled;
    QTest::newRow("Content-Length in hexadecimal") << post + "Content-Length: 0x0\r\n\r\n" + Smuggled;
    QTest::newRow("Content-Length empty") << post + "Content-Length: \r\n\r\n" + Smuggled;
    QTest::newRow("Transfer-Encoding not ending in chunked")
        << post + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n" + Smuggled;
    QTest::newRow("Transfer-Encoding gzip alone") << post + "Transfer-Encoding: gzip\r\n\r\n" + Smuggled;
    QTest::newRow("Transfer-Encoding in HTTP/1.0")
        << "POST /admin/entrar HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + Smuggled;
    QTest::newRow("101 header lines") << manyLines;
    QTest::newRow("more than 16 KB of header") << bigHead + "\r\n";
    QTest::newRow("more than 16 KB of header, unfinished") << bigHead;
    // A continuation line starting with a blank (an obsolete folded header) is refused rather than
    // joined.
    QTest::newRow("header folded over two lines") << post + "Content-Length: 0\r\n " + smuggledLength + "\r\n\r\n" + Smuggled;
    QTest::newRow("blank before the colon") << post + "Content-Length : " + smuggledLength + "\r\n\r\n" + Smuggled;
    QTest::newRow("bare line feeds") << QByteArray("GET /admin/autorizar.asp?Sucursal=CONTRABANDO HTTP/1.1\nHost: x\n\n");
    QTest::newRow("bare carriage return in a header")
        << QByteArray("GET /admin/autorizar.asp?Sucursal=CONTRABANDO HTTP/1.1\r\nHost: x\rX-A: b\r\n\r\n");
    QTest::newRow("no Host in HTTP/1.1") << QByteArray("GET /admin/autorizar.asp?Sucursal=CONTRABANDO HTTP/1.1\r\n\r\n");
    QTest::newRow("Host that is no name")
        << QByteArray("GET /admin/autorizar.asp?Sucursal=CONTRABANDO HTTP/1.1\r\nHost: a b\r\n\r\n");
    QTest::newRow("two Host headers")
        << QByteArray("GET /admin/autorizar.asp?Sucursal=CONTRABANDO HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n");
    QTest::newRow("chunk size not hexadecimal") << post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + Smuggled;
    // Chunk size 0x1001 is 4097 bytes, one past the 4096 that the grammar tests accept.
    QTest::newRow("chunked body over 4 KB")
        << post + "Transfer-Encoding: chunked\r\n\r\n1001\r\n" + QByteArray(4097, 'a') + "\r\n0\r\n\r\n";
    QTest::newRow("unknown HTTP version")
        << QByteArray("GET /admin/autorizar.asp?Sucursal=CONTRABANDO HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n");
    // The NUL is appended as a QByteArray because a literal would stop the string at it.
    QTest::newRow("NUL in a header value") << "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a" + QByteArray(1, '\0') + "b\r\n\r\n";
}

// A request whose end cannot be known for certain gets 400 and its connection is closed, so
// nothing after it is read as a request of its own.
void TestCentralNetwork::ambiguousFramingIsRefused()
{
    QFETCH(QByteArray, request);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_shared->port());
    QVERIFY(socket.waitForConnected(3000));
    socket.write(request);
    // Up to two replies are read so that an answer to a smuggled second request would show up;
    // exactly one must arrive.
    const QList<HttpReply> replies = readReplies(socket, 2);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies[0].status, 400);
    QCOMPARE(replies[0].header("Connection"), QByteArray("close"));
    QVERIFY(waitUntilClosed(socket, 5000));
    // The branch list confirms that no smuggled check-in was processed, not merely answered late.
    QVERIFY(!branchesById(m_shared->port()).contains(QStringLiteral("CONTRABANDO")));
}

void TestCentralNetwork::framingByTheGrammar_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status"); // 403: read and answered (this server has no token); 400: refused
    const QByteArray chunked = "POST /admin/entrar HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray sized = "POST /admin/entrar HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ";
    // Each X-T line is 17 bytes, 481 of them 8177, plus 13 for X-U and 2 for the blank line: 8192
    // bytes.
    QByteArray trailers; // with the blank line ending them, exactly 8 KB
    for (int i = 0; i < 481; ++i)
        trailers += "X-T: aaaaaaaaaa\r\n";
    trailers += "X-U: bbbbbb\r\n";

    // The body limit is 4096 bytes: a body of exactly that size is read and answered, one byte
    // more is refused.
    QTest::newRow("Content-Length of exactly the largest body") << sized + "4096\r\n\r\n" + QByteArray(4096, 'a') << 403;
    QTest::newRow("Content-Length one past the largest body") << sized + "4097\r\n\r\n" + QByteArray(4097, 'a') << 400;
    // Hex 1000 is 4096, the same limit reached through chunked framing.
    QTest::newRow("chunked body of exactly the largest size") << chunked + "1000\r\n" + QByteArray(4096, 'a') + "\r\n0\r\n\r\n" << 403;
    // A quoted extension value may hold ';' without ending the extension.
    QTest::newRow("chunk extensions, quoted") << chunked + "5;a=\"x;y\" ; b\r\nclave\r\n0\r\n\r\n" << 403;
    QTest::newRow("trailers of 8 KB") << chunked + "5\r\nclave\r\n0\r\n" + trailers + "\r\n" << 403;
    // The extra 6-byte "X: y" line pushes the trailers past 8192 bytes.
    QTest::newRow("trailers past 8 KB") << chunked + "5\r\nclave\r\n0\r\n" + trailers + "X: y\r\n\r\n" << 400;
    // A trailer line of 20000 bytes with no line end is refused rather than buffered whole.
    QTest::newRow("endless trailer line") << chunked + "0\r\nX-T: " + QByteArray(20000, 'a') << 400;
    QTest::newRow("chunk size with 0x") << chunked + "0x5\r\nclave\r\n0\r\n\r\n" << 400;
    QTest::newRow("chunk size between blanks") << chunked + " 5 \r\nclave\r\n0\r\n\r\n" << 400;
    QTest::newRow("blank after the chunk size") << chunked + "5 \r\nclave\r\n0\r\n\r\n" << 400;
    QTest::newRow("bare LF in a chunk extension") << chunked + "5;a\nb\r\nclave\r\n0\r\n\r\n" << 400;
    QTest::newRow("bare LF ending a trailer") << chunked + "5\r\nclave\r\n0\r\nX-A: 1\n\r\n" << 400;
    QTest::newRow("bare CR in a trailer") << chunked + "5\r\nclave\r\n0\r\nX-A: 1\rX-B: 2\r\n\r\n" << 400;
    // Only http targets are allowed; an absolute target with another scheme is refused.
    QTest::newRow("target of another scheme") << QByteArray("GET foo://127.0.0.1/metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 400;
}

// What the grammar allows is read, the rest refused (400, closed), so that a proxy in front
// and this server never frame the same bytes differently; a trailer that never ends is cut
// off at 8 KB instead of filling memory.
void TestCentralNetwork::framingByTheGrammar()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_shared->port());
    QVERIFY(socket.waitForConnected(3000));
    // After a refused request nothing is read, not even what looks like a request.
    socket.write(status == 400 ? request + Smuggled : request);
    const QList<HttpReply> replies = readReplies(socket, status == 400 ? 2 : 1);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies[0].status, status);
    if (status == 400) {
        QVERIFY(waitUntilClosed(socket, 5000));
        QVERIFY(!branchesById(m_shared->port()).contains(QStringLiteral("CONTRABANDO")));
    }
}

void TestCentralNetwork::namesItAnswersTo_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    const QByteArray host = "GET /metrics HTTP/1.1\r\nHost: ";
    QTest::newRow("its address") << host + "127.0.0.1\r\n\r\n" << 200;
    QTest::newRow("its address and port") << host + "127.0.0.1:8080\r\n\r\n" << 200;
    QTest::newRow("localhost, in capitals") << host + "LOCALHOST:8080\r\n\r\n" << 200;
    // The machine's own host name, as QHostInfo reports it, is one of the names accepted by
    // default.
    QTest::newRow("the host's name") << host + QHostInfo::localHostName().toLatin1() + "\r\n\r\n" << 200;
    QTest::newRow("another name (DNS rebinding)") << host + "atacante.example\r\n\r\n" << 421;
    QTest::newRow("another address") << host + "10.9.8.7\r\n\r\n" << 421;
    QTest::newRow("absolute target, its name") << QByteArray("GET http://localhost/metrics HTTP/1.1\r\nHost: localhost\r\n\r\n") << 200;
    QTest::newRow("absolute target of another name")
        << QByteArray("GET http://atacante.example/metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 421;
    // HTTP/1.0 needs no Host, unlike the HTTP/1.1 case refused in the framing tests.
    QTest::newRow("HTTP/1.0 without Host") << QByteArray("GET /metrics HTTP/1.0\r\n\r\n") << 200;
}

// A browser sent here by a foreign name (its DNS turned to this address) gets 421, never a page.
void TestCentralNetwork::namesItAnswersTo()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const HttpReply reply = sendRaw(m_shared->port(), request);
    QCOMPARE(reply.status, status);
    // The body holds the metric names only when the page was really served.
    QCOMPARE(reply.body.contains("qvcentral_branches"), status == 200);
}

void TestCentralNetwork::publicNamesReplaceTheDefaults()
{
    TestDatabase db(QStringLiteral("sqlite"));
    START_SERVER(server, db, {"--public-name", "central.example", "--public-name", "10.0.0.5"});
    QCOMPARE(httpGet(server.port(), "/metrics", {"Host: Central.Example:8080"}).status, 200);
    QCOMPARE(httpGet(server.port(), "/metrics", {"Host: 10.0.0.5"}).status, 200);
    QCOMPARE(httpGet(server.port(), "/metrics", {"Host: 127.0.0.1"}).status, 421);
}

// "[::]" is every address, IPv4 ones too, and the banner gives addresses a browser can open.
void TestCentralNetwork::everyAddressServesIpv4AndIpv6()
{
    TestDatabase db(QStringLiteral("sqlite"));
    // Port 0 lets the system choose; server.port() gives the port in use.
    START_SERVER(server, db, {"--listen", "[::]:0"});
    const QString port = QString::number(server.port());
    QCOMPARE(checkinState(server.port(), "POR-IPV4"), QStringLiteral("PENDIENTE"));
    const QString banner = server.output();
    // The banner lists IPv4 loopback, IPv6 loopback in brackets and the lower-cased host name, all
    // with the chosen port.
    QVERIFY2(banner.contains(QStringLiteral("escuchando en http://127.0.0.1:%1/admin/sucursales, http://[::1]:%1/admin/sucursales, http://%2:%1/admin/sucursales")
                                 .arg(port, QHostInfo::localHostName().toLower())),
             qPrintable(banner));
    // The wildcard address itself never appears in a link.
    QVERIFY2(!banner.contains(QStringLiteral("http://::")) && !banner.contains(QStringLiteral("0.0.0.0")), qPrintable(banner));
    QTcpSocket ipv6;
    ipv6.connectToHost(QHostAddress::LocalHostIPv6, server.port());
    QVERIFY(ipv6.waitForConnected(3000));
    // The Host names the IPv6 loopback in brackets, with the port.
    ipv6.write("GET /admin/autorizar.asp?Sucursal=POR-IPV6 HTTP/1.1\r\nHost: [::1]:" + port.toLatin1() + "\r\n\r\n");
    QCOMPARE(readReplies(ipv6, 1).value(0).status, 200);
    // Both check-ins are stored, one per address family; the keys come back sorted.
    QCOMPARE(branchesById(server.port()).keys(), QStringList({"POR-IPV4", "POR-IPV6"}));
}

// A "%" not followed by two hexadecimal digits is the branch's own character, never the start
// of another one: such an ID never merges with a real branch.
void TestCentralNetwork::brokenEscapesNeverMergeBranches()
{
    TestDatabase db(QStringLiteral("sqlite"));
    START_SERVER(server, db);
    // Each pair differs only in a broken escape ("%2z", "%4-", a trailing "%"), which is kept
    // literally, so every ID must be new and pending.
    for (const QByteArray &id : {QByteArray("AzB"), QByteArray("A%2zB"), QByteArray("Tm1"), QByteArray("T%4-1"), QByteArray("CIEN%")})
        QCOMPARE(checkinState(server.port(), id), QStringLiteral("PENDIENTE"));
    const QJsonObject branches = branchesById(server.port());
    // QJsonObject keys are sorted, and '%' sorts before letters.
    QCOMPARE(branches.keys(), QStringList({"A%2zB", "AzB", "CIEN%", "T%4-1", "Tm1"}));
    for (const QJsonValue &branch : branches)
        QCOMPARE(branch.toObject().value(QStringLiteral("registros")).toInt(), 1);
}

void TestCentralNetwork::connectionEndsWhenAsked_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("closes");
    // HTTP/1.0 closes after the reply even when keep-alive is asked for.
    QTest::newRow("HTTP/1.0") << QByteArray("GET /metrics HTTP/1.0\r\n\r\n") << true;
    QTest::newRow("HTTP/1.0 asking to keep it") << QByteArray("GET /metrics HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << true;
    QTest::newRow("Connection: close") << QByteArray("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") << true;
    QTest::newRow("close among other options")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade, Close\r\n\r\n") << true;
    QTest::newRow("HTTP/1.1 keeps it") << QByteArray("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << false;
    QByteArray hundredLines = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 99; ++i)
        hundredLines += "X-Relleno-" + QByteArray::number(i) + ": a\r\n";
    // Host plus 99 fillers make 100 lines, which are accepted; the 101-line row above is refused.
    QTest::newRow("100 header lines, the most allowed") << hundredLines + "\r\n" << false;
    QTest::newRow("chunked body, kept")
        << QByteArray("POST /admin/entrar HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "3\r\ncla\r\n4;ext=1\r\nve=x\r\n0\r\n\r\n") << false;
}

void TestCentralNetwork::connectionEndsWhenAsked()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, closes);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_shared->port());
    QVERIFY(socket.waitForConnected(3000));
    socket.write(request);
    const QList<HttpReply> replies = readReplies(socket, 1);
    QCOMPARE(replies.size(), 1);
    QVERIFY(replies[0].status == 200 || replies[0].status == 403); // the sign-in: a read-only server
    // A kept connection needs only 500 ms to show it stays open; the second request then proves it
    // still serves.
    QCOMPARE(waitUntilClosed(socket, closes ? 5000 : 500), closes);
    if (!closes) {
        socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QCOMPARE(readReplies(socket, 1).value(0).status, 200);
    }
}

void TestCentralNetwork::headAnswersWithoutBody()
{
    // HEAD on each page that answers GET.
    for (const char *target : {"/admin/sucursales", "/metrics", "/api/sucursales"}) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_shared->port());
        QVERIFY(socket.waitForConnected(3000));
        socket.write("HEAD " + QByteArray(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const QByteArray data = readUntilClosed(socket, 5000);
        // The status line is followed directly by a Date header in GMT.
        QVERIFY2(data.startsWith("HTTP/1.1 200 OK\r\nDate: "), data.constData());
        QVERIFY(data.contains(" GMT\r\n"));
        QVERIFY2(data.endsWith("\r\n\r\n"), data.constData()); // the head and nothing after it
        const qsizetype at = data.indexOf("Content-Length: ");
        QVERIFY(at > 0);
        // The value runs from just after "Content-Length: " (16 characters) to the next CR, and
        // must be positive: the head gives the size of a body it does not send.
        QVERIFY(data.mid(at + 16, data.indexOf('\r', at) - at - 16).toInt() > 0);
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_shared->port());
    QVERIFY(socket.waitForConnected(3000));
    socket.write("HEAD /admin/entrar HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const QByteArray refused = readUntilClosed(socket, 5000);
    // A POST-only path refuses HEAD with 405 and names POST in Allow.
    QVERIFY2(refused.startsWith("HTTP/1.1 405 ") && refused.contains("Allow: POST\r\n") && refused.endsWith("\r\n\r\n"),
             refused.constData());
}

// A client may not hold a connection by sending a byte now and then: the header has 20 s from
// its first byte (1 s here), the body its own deadline; others are served meanwhile.
void TestCentralNetwork::slowClientsAreCutOff()
{
    TestDatabase db(QStringLiteral("sqlite"));
    // Both deadlines are 1 s, so each cut-off should come well inside trickle's 4 s limit.
    START_SERVER(server, db, {"--header-timeout", "1", "--body-timeout", "1"});

    // Writes the start, then one drip roughly every 200 ms for up to 6 s, and returns what came
    // back only if the server closed within 4 s.
    const auto trickle = [&](const QByteArray &start, const QByteArray &drip) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        if (!socket.waitForConnected(3000))
            return QByteArray("no connection");
        socket.write(start);
        QByteArray received;
        QElapsedTimer clock;
        clock.start();
        while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 6000) {
            socket.write(drip);
            socket.waitForReadyRead(200);
            received += socket.readAll();
        }
        // Cut off well before the client would have stopped on its own.
        return clock.elapsed() < 4000 ? received + socket.readAll() : QByteArray("still open");
    };
    // Each drip adds another header line, so the head never ends.
    const QByteArray header = trickle("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n", "X-Goteo: 1\r\n");
    QVERIFY2(header.startsWith("HTTP/1.1 408 "), header.constData());
    // 1000 body bytes are announced and arrive one at a time.
    const QByteArray body = trickle("POST /admin/entrar HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nclave=", "a");
    QVERIFY2(body.startsWith("HTTP/1.1 408 "), body.constData());

    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(slow.waitForConnected(3000));
    // A half-sent head that stays open; a second client's check-in must be answered meanwhile.
    slow.write("GET /admin/autorizar.asp?Sucursal=LENTA HTTP/1.1\r\n");
    QCOMPARE(checkinState(server.port(), "RAPIDA"), QStringLiteral("PENDIENTE"));
    QVERIFY(waitUntilClosed(slow, 5000));
    // The half-sent check-in was never processed, so LENTA is not stored.
    QVERIFY(!branchesById(server.port()).contains(QStringLiteral("LENTA")));
}

void TestCentralNetwork::connectionBudgetClosesTheLongestHeld_data()
{
    QTest::addColumn<QByteArray>("oldestSends");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("half a head") << QByteArray("GET /metrics HTTP/1.1\r\n");
    // The body stops after "clave=" out of the 100 bytes announced.
    QTest::newRow("half a body") << QByteArray("POST /admin/entrar HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nclave=");
    QTest::newRow("half a chunked body")
        << QByteArray("POST /admin/entrar HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nclave");
    // One finished request and then the start of another, on the oldest connection.
    QTest::newRow("a finished request, then half a head")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /metrics HTTP/1.1\r\n");
}

// At the cap, the connection that has held its slot longest without finishing a request gives
// way, whatever it is doing: the newcomer is served, the younger ones stay.
void TestCentralNetwork::connectionBudgetClosesTheLongestHeld()
{
    QFETCH(QByteArray, oldestSends);
    TestDatabase db(QStringLiteral("sqlite"));
    // Both caps are 3, so only the total cap can decide which connection goes.
    START_SERVER(server, db, {"--max-connections", "3", "--max-connections-per-address", "3"});
    QList<std::shared_ptr<QTcpSocket>> held;
    for (int i = 0; i < 3; ++i) {
        held.append(std::make_shared<QTcpSocket>());
        held.last()->connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(held.last()->waitForConnected(3000));
        if (i == 0 && !oldestSends.isEmpty()) {
            held.last()->write(oldestSends);
            QVERIFY(held.last()->waitForBytesWritten(1000));
        }
        QTest::qWait(50); // accepted in this order
    }
    // The fourth client is served, so one of the three held connections had to give way.
    QCOMPARE(checkinState(server.port(), "NUEVA"), QStringLiteral("PENDIENTE"));
    // Only the first, oldest connection is closed; the shorter waits for the other two are enough
    // because the eviction has already happened.
    QVERIFY(waitUntilClosed(*held[0], 3000));
    QVERIFY(!waitUntilClosed(*held[1], 300));
    QVERIFY(!waitUntilClosed(*held[2], 10));
}

// One address at its own cap makes room among its own connections, not among others'.
void TestCentralNetwork::capPerAddressSparesOtherAddresses()
{
    TestDatabase db(QStringLiteral("sqlite"));
    // The per-address cap (2) is far below the total (10), so only the per-address rule can act.
    START_SERVER(server, db, {"--max-connections", "10", "--max-connections-per-address", "2"});
    QTcpSocket other;
    other.bind(QHostAddress(QStringLiteral("127.0.0.2")));
    other.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(other.waitForConnected(3000));
    QTest::qWait(50);
    QList<std::shared_ptr<QTcpSocket>> own;
    for (int i = 0; i < 2; ++i) {
        own.append(std::make_shared<QTcpSocket>());
        own.last()->connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(own.last()->waitForConnected(3000));
        QTest::qWait(50);
    }
    // The third loopback connection is over its address's cap of 2, so that address's oldest must
    // go.
    QCOMPARE(checkinState(server.port(), "NUEVA"), QStringLiteral("PENDIENTE"));
    QVERIFY(waitUntilClosed(*own[0], 3000));
    QVERIFY(!waitUntilClosed(other, 300)); // older, but of another address
    QVERIFY(!waitUntilClosed(*own[1], 10));
}

// Every slot taken, again and again, by clients that send their bodies a byte at a time or
// never read their replies: ordinary check-ins still get through.
void TestCentralNetwork::slowAndGreedyClientsLeaveRoomForCheckins()
{
    TestDatabase db(QStringLiteral("sqlite"));
    // 40 slots and a 2 s body deadline, so slow bodies are cut and come back every couple of
    // seconds.
    START_SERVER(server, db, {"--max-connections", "40", "--max-connections-per-address", "40", "--body-timeout", "2"});
    // 300 seeded rows make each greedy list reply large.
    QVERIFY(seedBranches(db, 300));
    // 30 slow and 30 greedy clients, 60 connections for 40 slots.
    Siege siege(server.port(), 30, 30);
    QTest::qWait(1500); // every slot taken

    CheckinRound round(server.port());
    // 100 check-ins 50 ms apart, about 5 s under siege.
    round.run(100, 50);
    const int cutOff = siege.cutOff();
    siege.stop();
    // At least 90 of the 100 check-ins must be answered.
    QVERIFY2(round.answered() >= 90, qPrintable(QStringLiteral("%1 of 100 answered").arg(round.answered())));
    QVERIFY2(cutOff >= 30, qPrintable(QString::number(cutOff))); // the siege went on, cut off and back
    // Each answered check-in adds a branch CHK-n, on top of the 300 seeded ones.
    QVERIFY(branchesById(server.port()).size() >= 300 + round.answered());
}

// Clients that ask for large replies and never read them: the server's memory stays bounded.
void TestCentralNetwork::greedyReadersHoldBoundedMemory()
{
    TestDatabase db(QStringLiteral("sqlite"));
    // The per-address cap is raised so all 250 loopback readers get in.
    START_SERVER(server, db, {"--max-connections-per-address", "1000"});
    QVERIFY(seedBranches(db, 5000));
    const qint64 before = server.peakResidentKb();
    // 250 greedy readers, each pipelining 3 requests for a 5000-row list, and no slow bodies.
    Siege siege(server.port(), 0, 250, 3);
    QTest::qWait(8000);
    const qint64 peak = server.peakResidentKb();
    siege.stop();
    QCOMPARE(checkinState(server.port(), "DESPUES"), QStringLiteral("PENDIENTE"));
    // The peak resident size may grow by less than 100 MB (100 × 1024 kB) over its value before
    // the siege.
    QVERIFY2(peak - before < 100 * 1024, qPrintable(QStringLiteral("%1 kB before, %2 kB at the peak").arg(before).arg(peak)));
}

// A reply that does not move within the send deadline (1 s here) closes its connection.
void TestCentralNetwork::unreadReplyPastItsDeadlineIsClosed()
{
    TestDatabase db(QStringLiteral("sqlite"));
    START_SERVER(server, db, {"--send-timeout", "1"});
    QVERIFY(seedBranches(db, 5000));
    QTcpSocket greedy;
    // A 1 KB read buffer keeps the client from draining the replies.
    greedy.setReadBufferSize(1024);
    greedy.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(greedy.waitForConnected(3000));
    greedy.write(QByteArray("GET /api/sucursales?limite=5000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").repeated(20)); // more than the system buffers
    QTest::qWait(4000);
    // Reading at last: the connection is gone (were it not, the replies would come and it would
    // stay open, waiting for the next request).
    greedy.setReadBufferSize(0);
    QVERIFY(waitUntilClosed(greedy, 2000));
    QCOMPARE(checkinState(server.port(), "DESPUES"), QStringLiteral("PENDIENTE"));
}

// Out of descriptors, the server stops accepting for a moment instead of trying again at
// once for ever, and makes room by closing idle connections.
void TestCentralNetwork::descriptorsRunningOut()
{
    TestDatabase db(QStringLiteral("sqlite"));
    CentralProcess server;
    // The server process is started with a limit of 48 descriptors.
    server.setDescriptorLimit(48);
    QVERIFY2(server.start(db.connectionText()), qPrintable(server.output()));
    QList<std::shared_ptr<QTcpSocket>> held;
    for (int i = 0; i < 80; ++i) { // the system completes them all; the server cannot take them all
        held.append(std::make_shared<QTcpSocket>());
        held.last()->connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(held.last()->waitForConnected(3000));
    }
    // Processor time is measured over 2 s of idle waiting; an accept loop retrying at once would
    // use close to all of it.
    const qint64 before = server.processorMs();
    QTest::qWait(2000);
    const qint64 used = server.processorMs() - before;
    QVERIFY2(used < 1000, qPrintable(QStringLiteral("%1 ms of processor in 2 s").arg(used)));
    // A new request is still served, so room was made.
    QCOMPARE(httpGet(server.port(), "/metrics").status, 200);
    // The server logs that it ran out of free descriptors.
    QVERIFY(server.output().contains(QStringLiteral("sin descriptores libres")));
}

// A PostgreSQL backend that stops answering (its process stopped, as a cut network would
// leave it): the check-in gets 503 within 10 s, /metrics and the dashboard answer meanwhile,
// and nothing refused is stored once the backend comes back.
void TestCentralNetwork::frozenDatabaseBackend()
{
    TestDatabase db(QStringLiteral("psql"));
    if (!db.ok())
        QFAIL(qPrintable(db.error()));
    START_SERVER(server, db);
    const quint16 port = server.port();
    QCOMPARE(checkinState(port, "ANTES"), QStringLiteral("PENDIENTE"));
    QVERIFY(httpGet(port, "/admin/sucursales").visibleText().contains(QStringLiteral("ANTES")));

    QSqlDatabase own = db.open(QStringLiteral("freeze"));
    QSqlQuery backends(own);
    // Finds this database's PostgreSQL backends whose application_name is QvCentral.
    QVERIFY2(backends.exec(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name = 'QvCentral'"
                                          " AND datname = current_database()")),
             qPrintable(backends.lastError().text()));
    QList<pid_t> frozen;
    while (backends.next())
        frozen.append(pid_t(backends.value(0).toLongLong()));
    QCOMPARE(frozen.size(), 2); // the writer's and the reader's
    // Resumes the backends on any exit, so a failed check does not leave the PostgreSQL server
    // frozen.
    const auto thaw = qScopeGuard([&] {
        for (const pid_t pid : frozen)
            ::kill(pid, SIGCONT);
    });
    for (const pid_t pid : frozen)
        QCOMPARE(::kill(pid, SIGSTOP), 0);

    QElapsedTimer clock;
    clock.start();
    QTcpSocket during;
    during.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(during.waitForConnected(3000));
    during.write("GET /admin/autorizar.asp?Sucursal=DURANTE HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The check-in is flushed so it is in flight before the other requests below are sent.
    QVERIFY(during.waitForBytesWritten(1000));

    const HttpReply metrics = httpGet(port, "/metrics");
    QCOMPARE(metrics.status, 200);
    // The check-in total still shows 1, the earlier check-in.
    QVERIFY(metrics.body.contains("qvcentral_checkins_total 1\n"));
    const QString page = httpGet(port, "/admin/sucursales").visibleText();
    // The dashboard answers with a notice that the database is not answering and still lists
    // ANTES.
    QVERIFY2(page.contains(QStringLiteral("La base de datos no responde")) && page.contains(QStringLiteral("ANTES")),
             qPrintable(page));
    QCOMPARE(during.bytesAvailable(), 0); // still waiting: the answers above did not wait for it

    const QList<HttpReply> refused = readReplies(during, 1);
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused[0].status, 503);
    // The stuck check-in is answered 503 within 10 s of being sent.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    // The 503 carries an ERROR field in the reply contract.
    QVERIFY(contractFields(refused[0].visibleText()).contains(QStringLiteral("ERROR")));
    // While the statement is still stuck, the next one is refused at once.
    QCOMPARE(httpGet(port, "/admin/autorizar.asp?Sucursal=DURANTE-2").status, 503);

    for (const pid_t pid : frozen)
        QCOMPARE(::kill(pid, SIGCONT), 0);
    // The backends may need a moment to answer again, so this retries for up to 15 s.
    QTRY_COMPARE_WITH_TIMEOUT(checkinState(port, "DESPUES"), QStringLiteral("PENDIENTE"), 15000);
    const QJsonObject branches = branchesById(port);
    // Neither refused check-in, DURANTE nor DURANTE-2, was stored once the backend returned.
    QCOMPARE(branches.keys(), QStringList({"ANTES", "DESPUES"}));
    const QByteArray after = httpGet(port, "/metrics").body;
    // The failed check-ins were counted.
    QVERIFY2(!after.contains("qvcentral_checkins_failed_total 0\n"), after.constData());
}

void TestCentralNetwork::vanishedDatabaseFile_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("file deleted") << QStringLiteral("delete");
    QTest::newRow("file deleted with its log") << QStringLiteral("delete-all");
    QTest::newRow("another database put in its place") << QStringLiteral("replace");
}

// The file deleted or replaced under a running server: what it acknowledges afterwards is
// in the file at the path, and so still there after a restart.
void TestCentralNetwork::vanishedDatabaseFile()
{
    QFETCH(QString, what);
    TestDatabase db(QStringLiteral("sqlite"));
    // The file path follows the first seven characters of the connection text.
    const QString path = db.connectionText().mid(7);
    {
        START_SERVER(server, db);
        QCOMPARE(checkinState(server.port(), "ANTES"), QStringLiteral("PENDIENTE"));
        QCOMPARE(httpGet(server.port(), "/admin/sucursales").status, 200);
        if (what == QStringLiteral("replace")) {
            // The replacement is built under another name and renamed over the path, so the path
            // names a different file while the server still holds the old one.
            const QString other = path + QStringLiteral(".otra");
            {
                // A connection of its own; the inner block ends the QSqlDatabase object before
                // removeDatabase below, as Qt requires.
                QSqlDatabase replacement = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("replacement"));
                replacement.setDatabaseName(other);
                QVERIFY(replacement.open());
                QVERIFY(QSqlQuery(replacement).exec(QStringLiteral("CREATE TABLE otra (x INTEGER)")));
                replacement.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("replacement"));
            QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
        } else {
            QVERIFY(QFile::remove(path));
            if (what == QStringLiteral("delete-all")) {
                // SQLite's write-ahead log and shared-memory files go too, when they exist.
                QFile::remove(path + QStringLiteral("-wal"));
                QFile::remove(path + QStringLiteral("-shm"));
            }
        }
        QCOMPARE(checkinState(server.port(), "DESPUES"), QStringLiteral("PENDIENTE"));
        // Two check-ins, so the restart can show both reached the file now at the path.
        QCOMPARE(checkinState(server.port(), "DESPUES"), QStringLiteral("PENDIENTE"));
        QVERIFY(branchesById(server.port()).contains(QStringLiteral("DESPUES")));
        // The server logs that the database file is no longer in its place.
        QVERIFY2(server.output().contains(QStringLiteral("ya no está en su sitio")), qPrintable(server.output()));
    }
    // ANTES was only in the old file, so after the restart DESPUES alone remains, with its two
    // check-ins.
    START_SERVER(restarted, db);
    const QJsonObject branches = branchesById(restarted.port());
    QCOMPARE(branches.keys(), QStringList({"DESPUES"}));
    QCOMPARE(branches.value("DESPUES").toObject().value("registros").toInt(), 2);
}

void TestCentralNetwork::foreignPagesCannotAct_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<int>("status");
    // "SESSION" stands for the real session cookie, substituted in the test.
    const QList<QByteArray> cookie = {"SESSION"};
    QTest::newRow("another site's Origin") << QByteArray("/admin/sucursales/aprobar")
                                           << QList<QByteArray>{"SESSION", "Origin: http://atacante.example"} << 403;
    QTest::newRow("same host, other port") << QByteArray("/admin/sucursales/aprobar")
                                           << QList<QByteArray>{"SESSION", "Origin: http://127.0.0.1:9"} << 403;
    QTest::newRow("Origin null") << QByteArray("/admin/sucursales/aprobar") << QList<QByteArray>{"SESSION", "Origin: null"} << 403;
    QTest::newRow("another site's Referer") << QByteArray("/admin/sucursales/bloquear")
                                            << QList<QByteArray>{"SESSION", "Referer: http://atacante.example/x"} << 403;
    // A cookie with neither Origin nor Referer is refused, whereas a bearer token with neither is
    // accepted in the last row.
    QTest::newRow("neither Origin nor Referer") << QByteArray("/admin/sucursales/aprobar") << cookie << 403;
    QTest::newRow("sign-out from another site") << QByteArray("/admin/salir")
                                                << QList<QByteArray>{"SESSION", "Origin: http://atacante.example"} << 403;
    QTest::newRow("own page's Origin") << QByteArray("/admin/sucursales/aprobar") << QList<QByteArray>{"SESSION", OwnOrigin}
                                       << 303;
    QTest::newRow("own page's Referer") << QByteArray("/admin/sucursales/bloquear")
                                        << QList<QByteArray>{"SESSION", "Referer: http://127.0.0.1/admin/sucursales"} << 303;
    QTest::newRow("a script's token, no cookie") << QByteArray("/admin/sucursales/aprobar")
                                                 << QList<QByteArray>{"Authorization: Bearer " + Token} << 303;
}

void TestCentralNetwork::foreignPagesCannotAct()
{
    QFETCH(QByteArray, path);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(int, status);
    TestDatabase db(QStringLiteral("sqlite"));
    START_SERVER(server, db, {QStringLiteral("--admin-token-file"), writeTokenFile(m_dir, Token)});
    // SUC-1 is registered first so there is a branch to approve or block.
    QCOMPARE(checkinState(server.port(), "SUC-1"), QStringLiteral("PENDIENTE"));
    const QByteArray cookie = sessionCookie(server.port());
    QVERIFY(cookie.contains("qvcentral_sesion="));
    for (QByteArray &header : headers) {
        if (header == "SESSION")
            header = cookie;
    }
    QCOMPARE(httpPost(server.port(), path, "Sucursal=SUC-1", headers).status, status);
    // A refused request leaves the branch pending; an accepted one approves or blocks it according
    // to the path.
    const QString expected = status != 303 ? QStringLiteral("PENDIENTE")
                             : path.endsWith("aprobar") ? QStringLiteral("AUTORIZADA")
                                                        : QStringLiteral("BLOQUEADA");
    QCOMPARE(checkinState(server.port(), "SUC-1"), expected);
}

void TestCentralNetwork::everyCredentialCountsAgainstOneLimit_data()
{
    QTest::addColumn<QString>("kinds"); // the kind of each wrong credential, in turn
    QTest::newRow("sign-in form") << QStringLiteral("form");
    QTest::newRow("bearer token") << QStringLiteral("bearer");
    QTest::newRow("session cookie") << QStringLiteral("cookie");
    QTest::newRow("all three, mixed") << QStringLiteral("form bearer cookie");
}

// Wrong credentials of every kind count together: past ten in a minute from one address,
// anything presenting one is answered 429, even the right token, and each is logged.
void TestCentralNetwork::everyCredentialCountsAgainstOneLimit()
{
    QFETCH(QString, kinds);
    TestDatabase db(QStringLiteral("sqlite"));
    START_SERVER(server, db, {QStringLiteral("--admin-token-file"), writeTokenFile(m_dir, Token)});
    const quint16 port = server.port();
    QCOMPARE(checkinState(port, "SUC-1"), QStringLiteral("PENDIENTE"));
    const QStringList kindList = kinds.split(QLatin1Char(' '));
    for (int i = 0; i < 10; ++i) {
        // The kinds are cycled, so "form bearer cookie" gives form, bearer, cookie, form, and so
        // on over ten tries.
        const QString kind = kindList[i % kindList.size()];
        const QByteArray guess = "adivina-" + QByteArray::number(i);
        if (kind == QStringLiteral("form"))
            QCOMPARE(httpPost(port, "/admin/entrar", "clave=" + guess).status, 403);
        else if (kind == QStringLiteral("bearer"))
            QCOMPARE(httpPost(port, "/admin/sucursales/aprobar", "Sucursal=SUC-1", {"Authorization: Bearer " + guess}).status, 403);
        else
            QVERIFY(httpGet(port, "/admin/sucursales", {"Cookie: qvcentral_sesion=" + guess})
                        .visibleText().contains(QStringLiteral("Clave de administrador")));
    }
    // The eleventh credential, the right token, is still refused.
    const HttpReply limited = httpPost(port, "/admin/sucursales/aprobar", "Sucursal=SUC-1", {"Authorization: Bearer " + Token});
    QCOMPARE(limited.status, 429);
    const int retryAfter = limited.header("Retry-After").toInt();
    // Retry-After gives between 50 and 60 s, the rest of the minute.
    QVERIFY2(retryAfter >= 50 && retryAfter <= 60, limited.header("Retry-After").constData());
    QVERIFY(limited.visibleText().contains(QStringLiteral("Demasiadas claves incorrectas")));
    QCOMPARE(httpPost(port, "/admin/entrar", "clave=" + Token).status, 429);
    QCOMPARE(httpGet(port, "/admin/sucursales", {"Authorization: Bearer " + Token}).status, 429);
    // Exactly ten wrong credentials are logged; the refused right ones add no line.
    QCOMPARE(server.output().count(QStringLiteral("clave de administrador incorrecta desde 127.0.0.1")), 10);
    // Nothing was approved, and the branches still report.
    QCOMPARE(checkinState(port, "SUC-1"), QStringLiteral("PENDIENTE"));
}

void TestCentralNetwork::signInOnlyFromOwnPages_data()
{
    QTest::addColumn<QList<QByteArray>>("headers"); // PORT stands for the server's port
    QTest::addColumn<int>("status");
    QTest::newRow("a script: neither Origin nor Referer") << QList<QByteArray>{} << 303;
    QTest::newRow("own page's Origin") << QList<QByteArray>{OwnOrigin} << 303;
    QTest::newRow("own page's Origin, with the port")
        << QList<QByteArray>{"Host: 127.0.0.1:PORT", "Origin: http://127.0.0.1:PORT"} << 303;
    QTest::newRow("own page's Referer") << QList<QByteArray>{"Referer: http://127.0.0.1/admin/sucursales"} << 303;
    // The Origin must match the whole Host, port included, not just its start.
    QTest::newRow("Origin only the start of the Host")
        << QList<QByteArray>{"Host: 127.0.0.1:PORT", "Origin: http://127.0.0.1"} << 403;
    QTest::newRow("Host only the start of the Origin") << QList<QByteArray>{"Origin: http://127.0.0.1:PORT"} << 403;
    QTest::newRow("another site's Origin") << QList<QByteArray>{"Origin: http://atacante.example"} << 403;
    QTest::newRow("another site's Referer") << QList<QByteArray>{"Referer: http://atacante.example/x"} << 403;
    QTest::newRow("Origin null") << QList<QByteArray>{"Origin: null"} << 403;
}

// Signing in with the right token: from the server's own pages, or from a script that names no
// page; never from a page of another site.
void TestCentralNetwork::signInOnlyFromOwnPages()
{
    QFETCH(QList<QByteArray>, headers);
    QFETCH(int, status);
    TestDatabase db(QStringLiteral("sqlite"));
    START_SERVER(server, db, {QStringLiteral("--admin-token-file"), writeTokenFile(m_dir, Token)});
    for (QByteArray &header : headers)
        header.replace("PORT", QByteArray::number(server.port()));
    const HttpReply reply = httpPost(server.port(), "/admin/entrar", "clave=" + Token, headers);
    QCOMPARE(reply.status, status);
    // A session cookie is set only on a successful sign-in.
    QCOMPARE(reply.header("Set-Cookie").startsWith("qvcentral_sesion="), status == 303);
}

// Another site cannot lock the administrator out by making a browser sign in wrongly: those
// sign-ins are refused before their token is looked at.
void TestCentralNetwork::foreignSignInsLockNobodyOut()
{
    TestDatabase db(QStringLiteral("sqlite"));
    START_SERVER(server, db, {QStringLiteral("--admin-token-file"), writeTokenFile(m_dir, Token)});
    // Twelve foreign sign-ins, more than the limit of ten; refused before the token check, they
    // never count toward it.
    for (int i = 0; i < 12; ++i)
        QCOMPARE(httpPost(server.port(), "/admin/entrar", "clave=adivina", {"Origin: http://atacante.example"}).status, 403);
    const HttpReply signedIn = httpPost(server.port(), "/admin/entrar", "clave=" + Token, {OwnOrigin});
    QCOMPARE(signedIn.status, 303);
    // None of them is logged as a wrong token.
    QCOMPARE(server.output().count(QStringLiteral("clave de administrador incorrecta")), 0);
}

void TestCentralNetwork::signingOutEndsTheSession()
{
    TestDatabase db(QStringLiteral("sqlite"));
    START_SERVER(server, db, {QStringLiteral("--admin-token-file"), writeTokenFile(m_dir, Token)});
    const quint16 port = server.port();
    // SUC-1 is registered so the approvals below have a branch to act on.
    checkinState(port, "SUC-1");
    const QByteArray cookie = sessionCookie(port);
    const QByteArray other = sessionCookie(port);
    QVERIFY(cookie != other); // a new random session each time
    QVERIFY(httpGet(port, "/admin/sucursales", {cookie}).visibleText().contains(QStringLiteral("Salir")));

    const HttpReply signedOut = httpPost(port, "/admin/salir", {}, {cookie, OwnOrigin});
    QCOMPARE(signedOut.status, 303);
    // Max-Age=0 tells the browser to drop the cookie at once.
    QVERIFY(signedOut.header("Set-Cookie").contains("Max-Age=0"));

    // The old cookie, kept by someone, opens nothing any more; the other session goes on.
    QVERIFY(httpGet(port, "/admin/sucursales", {cookie}).visibleText().contains(QStringLiteral("Clave de administrador")));
    // The signed-out cookie can no longer approve.
    QCOMPARE(httpPost(port, "/admin/sucursales/aprobar", "Sucursal=SUC-1", {cookie, OwnOrigin}).status, 403);
    QCOMPARE(checkinState(port, "SUC-1"), QStringLiteral("PENDIENTE"));
    QCOMPARE(httpPost(port, "/admin/sucursales/aprobar", "Sucursal=SUC-1", {other, OwnOrigin}).status, 303);
    QCOMPARE(checkinState(port, "SUC-1"), QStringLiteral("AUTORIZADA"));
}

void TestCentralNetwork::lookAlikeBranchIdsAreRefused_data()
{
    addBackendRows();
}

// IDs that would merge with another, or look like another on the dashboard, are refused.
void TestCentralNetwork::lookAlikeBranchIdsAreRefused()
{
    START_DATABASE(db);
    START_SERVER(server, db);
    const quint16 port = server.port();
    // Ñ sent as percent-encoded UTF-8 is a valid ID and is stored as ESPAÑA.
    QCOMPARE(checkinState(port, "ESPA%C3%91A"), QStringLiteral("PENDIENTE"));
    QCOMPARE(checkinState(port, "NORTE"), QStringLiteral("PENDIENTE"));
    // Invalid UTF-8 bytes, sent raw or escaped, and escapes for invisible or direction-changing
    // characters; each must be refused, except the raw replacement character handled below.
    for (const QByteArray &id : QList<QByteArray>{QByteArray("ESPA\xD1" "A"), QByteArray("ESPA%D1A"), QByteArray("ESPA%FFA"),
                                QByteArray("ESPA\xEF\xBF\xBD" "A"), QByteArray("NORTE%E2%80%8B"),
                                QByteArray("%E2%80%AEETRON"), QByteArray("NOR%C2%ADTE"), QByteArray("NORTE%F3%A0%80%81")}) {
        const HttpReply reply = httpGet(port, "/admin/autorizar.asp?Sucursal=" + id);
        if (id.contains("\xEF\xBF\xBD")) {
            // A replacement character sent as such is a character like any other, and its own branch.
            QCOMPARE(reply.status, 200);
            continue;
        }
        // The ID is shown on failure.
        QVERIFY2(reply.status == 400, id.constData());
        QVERIFY(contractFields(reply.visibleText()).contains(QStringLiteral("ERROR")));
    }
    const QJsonObject branches = branchesById(port);
    // Only the two IDs accepted above and the replacement-character ID are stored.
    QCOMPARE(branches.keys(), QStringList({QStringLiteral("ESPAÑA"), QStringLiteral("ESPA\uFFFDA"), QStringLiteral("NORTE")}));
    QCOMPARE(branches.value("ESPAÑA").toObject().value("registros").toInt(), 1);
    QCOMPARE(branches.value("NORTE").toObject().value("registros").toInt(), 1);
}

void TestCentralNetwork::branchListIsPaged()
{
    TestDatabase db(QStringLiteral("sqlite"));
    START_SERVER(server, db);
    // Checked in in reverse order, so the sort by ID below is the server's doing.
    for (const char *id : {"E", "D", "C", "B", "A"})
        checkinState(server.port(), id);
    struct Page
    {
        QStringList ids;
        int total = 0;
        QString next;
    };
    const auto page = [&](const QByteArray &target) {
        Page result;
        const QJsonObject root = QJsonDocument::fromJson(httpGet(server.port(), target).body).object();
        for (const QJsonValue &value : root.value(QStringLiteral("sucursales")).toArray())
            result.ids << value.toObject().value(QStringLiteral("sucursal")).toString();
        result.total = root.value(QStringLiteral("total")).toInt();
        // A reply with no "siguiente" field is the last page, read here as "(ninguna)".
        result.next = root.value(QStringLiteral("siguiente")).toString(QStringLiteral("(ninguna)"));
        return result;
    };
    // All pending and on time: one group, by ID; each page names the next.
    const Page all = page("/api/sucursales");
    QCOMPARE(all.ids, QStringList({"A", "B", "C", "D", "E"}));
    QCOMPARE(all.total, 5);
    QCOMPARE(all.next, QStringLiteral("(ninguna)"));
    const Page first = page("/api/sucursales?limite=2");
    QCOMPARE(first.ids, QStringList({"A", "B"}));
    // The next link carries the page size, the group and the last ID shown, so the next page
    // resumes after B.
    QCOMPARE(first.next, QStringLiteral("/api/sucursales?limite=2&grupo=2&tras=B"));
    const Page second = page(first.next.toLatin1());
    QCOMPARE(second.ids, QStringList({"C", "D"}));
    QCOMPARE(second.next, QStringLiteral("/api/sucursales?limite=2&grupo=2&tras=D"));
    const Page third = page(second.next.toLatin1());
    QCOMPARE(third.ids, QStringList({"E"}));
    QCOMPARE(third.next, QStringLiteral("(ninguna)"));
    // A group value of 12 is refused with 400.
    QCOMPARE(httpGet(server.port(), "/api/sucursales?limite=2&grupo=12").status, 400);
}

QTEST_GUILESS_MAIN(TestCentralNetwork)
#include "tst_centralnetwork.moc"
