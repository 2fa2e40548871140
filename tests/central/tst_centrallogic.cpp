#include "AdminAccess.h"
#include "CentralOptions.h"
#include "CheckinRequest.h"
#include "HttpServer.h"
#include "Pages.h"
#include "Punctuality.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>
#include <vector>

// The report server's rules without the server: what counts as late, what a check-in may
// carry, the order of the dashboard, the command line.
class TestCentralLogic : public QObject
{
    Q_OBJECT

private slots:
    void punctuality_data();
    void punctuality();
    void checkinQuery_data();
    void checkinQuery();
    void dashboardPutsProblemsFirst();
    void options_data();
    void options();
    void silentConnectionIsClosed();
    void unsentRepliesAreBoundedInAll_data();
    void unsentRepliesAreBoundedInAll();
    void failedSignInsWaitOutTheMinute();
};

void TestCentralLogic::punctuality_data()
{
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<Punctuality>("expected");
    QTest::newRow("just now") << qint64(0) << Punctuality::OnTime;
    QTest::newRow("one longest period") << qint64(65535) << Punctuality::OnTime;
    QTest::newRow("two periods plus the grace") << PunctualityRules::LateAfterMs << Punctuality::OnTime;
    QTest::newRow("a millisecond past the grace") << PunctualityRules::LateAfterMs + 1 << Punctuality::Late;
    QTest::newRow("five minutes") << qint64(300000) << Punctuality::Late;
    QTest::newRow("a millisecond short of ten minutes") << qint64(599999) << Punctuality::Late;
    QTest::newRow("ten minutes") << qint64(600000) << Punctuality::Down;
    QTest::newRow("three days") << qint64(3) * 86400000 << Punctuality::Down;
    QTest::newRow("stamped ahead of this clock") << qint64(-5000) << Punctuality::OnTime;
}

void TestCentralLogic::punctuality()
{
    QFETCH(qint64, elapsedMs);
    QFETCH(Punctuality, expected);
    const qint64 now = 1'800'000'000'000; // any clock the test picks
    QCOMPARE(classifyPunctuality(now - elapsedMs, now), expected);
    QCOMPARE(PunctualityRules::LateAfterMs, 161070);
}

void TestCentralLogic::checkinQuery_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("branchId");
    QTest::addColumn<bool>("refused");
    QTest::newRow("monitor's default") << QByteArray("Sucursal=REDODARA-ORBEL") << "REDODARA-ORBEL" << false;
    QTest::newRow("key in another case") << QByteArray("sucursal=A-B") << "A-B" << false;
    QTest::newRow("blank encoded by the browser") << QByteArray("Sucursal=SRV%201-BASE") << "SRV 1-BASE" << false;
    QTest::newRow("plus kept as typed") << QByteArray("Sucursal=C++-DB") << "C++-DB" << false;
    QTest::newRow("accented letters") << QByteArray("Sucursal=ESPA%C3%91A-B") << "ESPAÑA-B" << false;
    QTest::newRow("accented letters sent raw") << QByteArray("Sucursal=ESPA\xC3\x91" "A-B") << "ESPAÑA-B" << false;
    QTest::newRow("blanks around trimmed") << QByteArray("Sucursal=%20X-Y%20") << "X-Y" << false;
    QTest::newRow("other parameters ignored") << QByteArray("a=1&Sucursal=X&b=2") << "X" << false;
    QTest::newRow("200 characters") << "Sucursal=" + QByteArray(200, 'x') << QString(200, 'x') << false;
    QTest::newRow("201 characters") << "Sucursal=" + QByteArray(201, 'x') << "" << true;
    QTest::newRow("missing") << QByteArray("Otra=1") << "" << true;
    QTest::newRow("no query") << QByteArray() << "" << true;
    QTest::newRow("empty") << QByteArray("Sucursal=") << "" << true;
    QTest::newRow("twice") << QByteArray("Sucursal=A&SUCURSAL=B") << "" << true;
    QTest::newRow("not UTF-8") << QByteArray("Sucursal=%C3%28") << "" << true;
    QTest::newRow("Latin-1 letter") << QByteArray("Sucursal=ESPA%D1A") << "" << true;
    QTest::newRow("Latin-1 letter sent raw") << QByteArray("Sucursal=ESPA\xD1" "A") << "" << true;
    QTest::newRow("line feed") << QByteArray("Sucursal=A%0AESTADO=AUTORIZADA") << "" << true;
    QTest::newRow("carriage return inside") << QByteArray("Sucursal=A%0DB") << "" << true;
    QTest::newRow("NUL") << QByteArray("Sucursal=A%00B") << "" << true;
    QTest::newRow("zero-width space") << QByteArray("Sucursal=NORTE%E2%80%8B") << "" << true;
    QTest::newRow("right-to-left override") << QByteArray("Sucursal=%E2%80%AEETRON") << "" << true;
    QTest::newRow("byte order mark") << QByteArray("Sucursal=%EF%BB%BFNORTE") << "" << true;
    QTest::newRow("tag character past the first plane") << QByteArray("Sucursal=NORTE%F3%A0%80%81") << "" << true;
    QTest::newRow("percent before a non-hex digit kept") << QByteArray("Sucursal=A%2zB") << "A%2zB" << false;
    QTest::newRow("percent before a minus kept") << QByteArray("Sucursal=T%4-1") << "T%4-1" << false;
    QTest::newRow("percent at the end kept") << QByteArray("Sucursal=CIEN%") << "CIEN%" << false;
    QTest::newRow("percent and one digit at the end kept") << QByteArray("Sucursal=CIEN%4") << "CIEN%4" << false;
    QTest::newRow("key with a broken escape is another key") << QByteArray("Sucursa%6z=X") << "" << true;
}

void TestCentralLogic::checkinQuery()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, branchId);
    QFETCH(bool, refused);
    const CheckinQuery result = parseCheckinQuery(query);
    QCOMPARE(result.branchId, branchId);
    QCOMPARE(!result.error.isEmpty(), refused);
}

void TestCentralLogic::dashboardPutsProblemsFirst()
{
    const qint64 now = 1'800'000'000'000;
    const auto branch = [&](const QString &id, const QString &state, qint64 silentSeconds) {
        return Branch{id, state, now - 86400000, now - silentSeconds * 1000, QStringLiteral("10.0.0.1"), 5};
    };
    const QList<BranchView> views = dashboardOrder(
        {branch("ok-b", BranchState::Authorized, 10), branch("ok-a", BranchState::Authorized, 10),
         branch("nuevo", BranchState::Pending, 10), branch("tarde", BranchState::Authorized, 300),
         branch("caida", BranchState::Authorized, 3600), branch("bloq", BranchState::Blocked, 20)},
        now);
    QStringList order;
    for (const BranchView &view : views)
        order << view.branch.id;
    QCOMPARE(order, QStringList({"caida", "tarde", "nuevo", "bloq", "ok-a", "ok-b"}));
    QCOMPARE(views.first().secondsSince, 3600);

    DashboardData data;
    data.views = views;
    data.summary.counts[0][2] = 1; // the down one
    data.summary.counts[1][2] = 1; // the late one
    data.summary.counts[2][0] = 1; // the pending one
    data.summary.counts[2][1] = 1; // the blocked one
    data.summary.counts[2][2] = 2; // the two authorized on time
    const QString page = QString::fromUtf8(dashboardPage(data, now, AdminMode::ReadOnly));
    QVERIFY(page.contains(QStringLiteral("http-equiv=\"refresh\"")));
    QVERIFY(page.contains(QStringLiteral("Sucursales: 6 · caídas: 1 · retrasadas: 1 · pendientes de aprobar: 1")));
    QVERIFY(page.contains(QStringLiteral("<td>1 h 0 min</td>")));
    QVERIFY(!page.contains(QStringLiteral("<form")));
    QVERIFY(!page.contains(QStringLiteral("Página")));

    // A flood of branches is shown a page at a time, with a way to the others.
    data.summary.counts[2][0] = 1000;
    data.page = 2;
    data.pageCount = 6;
    const QString second = QString::fromUtf8(dashboardPage(data, now, AdminMode::ReadOnly));
    QVERIFY(second.contains(QStringLiteral("Sucursales: 1005 · caídas: 1 · retrasadas: 1 · pendientes de aprobar: 1000")));
    QVERIFY(second.contains(QStringLiteral("Página 2 de 6 · <a href=\"?pagina=1\">Anterior</a> · "
                                           "<a href=\"?pagina=3\">Siguiente</a>")));
}

void TestCentralLogic::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("autoApprove");
    QTest::addColumn<bool>("wrong");
    QTest::newRow("defaults") << QStringList{} << "127.0.0.1" << 8080 << false << false;
    QTest::newRow("every option") << QStringList{"--listen", "0.0.0.0:9000", "--db", "sqlite:x", "--admin-token-file",
                                                 "t", "--auto-approve"}
                                  << "0.0.0.0" << 9000 << true << false;
    QTest::newRow("IPv6") << QStringList{"--listen", "[::1]:81"} << "::1" << 81 << false << false;
    QTest::newRow("[::] is every address, IPv4 too") << QStringList{"--listen", "[::]:81"} << "any" << 81 << false << false;
    QTest::newRow("port missing") << QStringList{"--listen", "127.0.0.1"} << "127.0.0.1" << 8080 << false << true;
    QTest::newRow("port too big") << QStringList{"--listen", "127.0.0.1:70000"} << "127.0.0.1" << 8080 << false << true;
    QTest::newRow("value missing") << QStringList{"--db"} << "127.0.0.1" << 8080 << false << true;
    QTest::newRow("unknown option") << QStringList{"--port", "1"} << "127.0.0.1" << 8080 << false << true;
    QTest::newRow("deadlines, caps and names")
        << QStringList{"--header-timeout", "0.5", "--body-timeout", "2", "--send-timeout", "4", "--db-timeout", "3",
                       "--max-connections", "50", "--max-connections-per-address", "7", "--public-name",
                       "Central.Example.", "--public-name", "[::1]", "--public-name", "10.0.0.1"}
        << "127.0.0.1" << 8080 << false << false;
    QTest::newRow("public name with a blank") << QStringList{"--public-name", "a b"} << "127.0.0.1" << 8080 << false << true;
    QTest::newRow("no connections per address") << QStringList{"--max-connections-per-address", "0"} << "127.0.0.1"
                                                << 8080 << false << true;
    QTest::newRow("deadline not a number") << QStringList{"--header-timeout", "pronto"} << "127.0.0.1" << 8080 << false << true;
    QTest::newRow("no connections") << QStringList{"--max-connections", "0"} << "127.0.0.1" << 8080 << false << true;
}

void TestCentralLogic::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(bool, autoApprove);
    QFETCH(bool, wrong);
    const CentralOptions options = parseCentralOptions(QStringList{"QvCentral"} + arguments);
    QCOMPARE(!options.error.isEmpty(), wrong);
    if (wrong)
        return;
    QCOMPARE(options.address == QHostAddress::Any ? QStringLiteral("any") : options.address.toString(), address);
    QCOMPARE(int(options.port), port);
    QCOMPARE(options.autoApprove, autoApprove);
    if (arguments.contains(QStringLiteral("--max-connections"))) {
        QCOMPARE(options.limits.headerTimeoutMs, 500);
        QCOMPARE(options.limits.bodyTimeoutMs, 2000);
        QCOMPARE(options.limits.sendTimeoutMs, 4000);
        QCOMPARE(options.databaseTimeoutMs, 3000);
        QCOMPARE(options.limits.maxConnections, 50);
        QCOMPARE(options.limits.connectionsPerAddress(), 7);
        QCOMPARE(options.publicNames, QStringList({"central.example", "::1", "10.0.0.1"}));
    } else {
        QCOMPARE(options.limits.headerTimeoutMs, 20000);
        QCOMPARE(options.limits.sendTimeoutMs, 20000);
        QCOMPARE(options.limits.maxConnections, 1000);
        QCOMPARE(options.limits.connectionsPerAddress(), 100); // a tenth
        QCOMPARE(options.publicNames, QStringList());
    }
}

void TestCentralLogic::silentConnectionIsClosed()
{
    HttpServerLimits limits;
    limits.idleTimeoutMs = 300;
    HttpServer server(
        limits, [](const HttpRequest &, const HttpResponder &responder) { responder.send(HttpResponse{}); },
        [](int status, const QString &) { return HttpResponse{status, {}, {}}; });
    QVERIFY(server.start(QHostAddress::LocalHost, 0, {QStringLiteral("127.0.0.1")}));
    QTcpSocket client;
    QElapsedTimer clock;
    clock.start();
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(3000));
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 5000);
    QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
}

void TestCentralLogic::unsentRepliesAreBoundedInAll_data()
{
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("someClosed");
    QTest::newRow("1 MB for all replies not taken") << qint64(1024 * 1024) << true;
    QTest::newRow("no budget to speak of") << (qint64(1) << 40) << false;
}

// Clients that ask for replies of 512 KB, again and again, and take none: past the budget for
// all of them, the server closes those that have held their replies longest (the send
// deadline, a minute here, is not what closes them).
void TestCentralLogic::unsentRepliesAreBoundedInAll()
{
    QFETCH(qint64, budget);
    QFETCH(bool, someClosed);
    HttpServerLimits limits;
    limits.maxUnsentBytes = budget;
    limits.sendTimeoutMs = 60000;
    HttpServer server(
        limits,
        [](const HttpRequest &, const HttpResponder &responder) {
            responder.send(HttpResponse{200, {}, QByteArray(512 * 1024, 'x')});
        },
        [](int status, const QString &) { return HttpResponse{status, {}, {}}; });
    QVERIFY(server.start(QHostAddress::LocalHost, 0, {QStringLiteral("127.0.0.1")}));
    std::vector<std::unique_ptr<QTcpSocket>> greedy;
    for (int i = 0; i < 10; ++i) {
        greedy.push_back(std::make_unique<QTcpSocket>());
        greedy.back()->setReadBufferSize(1024);
        greedy.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(greedy.back()->waitForConnected(3000));
        greedy.back()->write(QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").repeated(40)); // 20 MB
    }
    QTest::qWait(1500);
    // Reading at last: a connection the server kept sends its 20 MB and stays open.
    int closed = 0;
    for (const auto &socket : greedy) {
        socket->setReadBufferSize(0);
        QDeadlineTimer deadline(300);
        while (socket->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            socket->waitForReadyRead(50);
            socket->readAll();
        }
        closed += socket->state() == QAbstractSocket::ConnectedState ? 0 : 1;
    }
    QCOMPARE(closed > 0, someClosed);
}

// Past ten failures in a minute an address waits until the oldest of them is a minute old.
void TestCentralLogic::failedSignInsWaitOutTheMinute()
{
    CredentialLimiter limiter;
    const qint64 start = 1'800'000'000'000;
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(limiter.secondsToWait(QStringLiteral("10.0.0.7"), start + i * 1000), 0);
        limiter.recordFailure(QStringLiteral("10.0.0.7"), start + i * 1000);
    }
    QCOMPARE(limiter.secondsToWait(QStringLiteral("10.0.0.7"), start + 10'000), 50);
    QCOMPARE(limiter.secondsToWait(QStringLiteral("10.0.0.8"), start + 10'000), 0); // another address
    QCOMPARE(limiter.secondsToWait(QStringLiteral("10.0.0.7"), start + 59'999), 1);
    QCOMPARE(limiter.secondsToWait(QStringLiteral("10.0.0.7"), start + 60'000), 0);
    limiter.recordFailure(QStringLiteral("10.0.0.7"), start + 60'000); // ten again within the minute
    QCOMPARE(limiter.secondsToWait(QStringLiteral("10.0.0.7"), start + 60'500), 1);
}

QTEST_GUILESS_MAIN(TestCentralLogic)
#include "tst_centrallogic.moc"
