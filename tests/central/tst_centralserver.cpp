#include "CentralFixture.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

// QvCentral as the monitors and the administrators meet it: the real process on loopback,
// over SQLite and PostgreSQL.
class TestCentralServer : public QObject
{
    Q_OBJECT

private slots:
    void checkinRecordedWithReplyContract_data() { addBackendRows(); }
    void checkinRecordedWithReplyContract();
    void approveAndBlockNeedTheToken_data() { addBackendRows(); }
    void approveAndBlockNeedTheToken();
    void signInOnTheDashboard_data() { addBackendRows(); }
    void signInOnTheDashboard();
    void withoutTokenEverythingIsReadOnly_data() { addBackendRows(); }
    void withoutTokenEverythingIsReadOnly();
    void simultaneousCheckinsEachGetTheirOwnReply_data() { addBackendRows(); }
    void simultaneousCheckinsEachGetTheirOwnReply();
    void peersHangingUpDoNoHarm_data() { addBackendRows(); }
    void peersHangingUpDoNoHarm();
    void twoInstancesShareOneDatabase_data() { addBackendRows(); }
    void twoInstancesShareOneDatabase();
    void twoInstancesUnderLoadRefuseNothing_data() { addBackendRows(); }
    void twoInstancesUnderLoadRefuseNothing();
    void restartKeepsEveryBranch_data() { addBackendRows(); }
    void restartKeepsEveryBranch();
    void badRequestsStoreNothing_data();
    void badRequestsStoreNothing();
    void branchTextIsEscapedOnEveryPage_data() { addBackendRows(); }
    void branchTextIsEscapedOnEveryPage();
    void lateAndDownBranchesComeFirst_data() { addBackendRows(); }
    void lateAndDownBranchesComeFirst();
    void databaseBrieflyUnavailable_data() { addBackendRows(); }
    void databaseBrieflyUnavailable();
    void failedCommitStoresNothing();
    void unwritableDatabaseStopsTheStart_data();
    void unwritableDatabaseStopsTheStart();
    void defaultDatabaseInDataFolder();
    void startupRefusals_data();
    void startupRefusals();

private:

    QTemporaryDir m_dir;
};

namespace {

const QByteArray Token = "s3creto-de-prueba";
const QByteArray BearerHeader = "Authorization: Bearer " + Token;

QString checkinState(quint16 port, const QByteArray &id)
{
    const HttpReply reply = httpGet(port, "/admin/autorizar.asp?Sucursal=" + id);
    return contractFields(reply.visibleText()).value(QStringLiteral("ESTADO"));
}

} // namespace

void TestCentralServer::checkinRecordedWithReplyContract()
{
    START_DATABASE(db);
    START_SERVER(server, db);

    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // What the monitor's browser sends for the server "SRV 1" and the database "BÁSE".
    const HttpReply reply = httpGet(server.port(), "/admin/autorizar.asp?Sucursal=SRV%201-B%C3%81SE");
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.header("Content-Type").startsWith("text/html"));

    const QStringList lines = reply.visibleText().trimmed().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("SUCURSAL=SRV 1-BÁSE"));
    QCOMPARE(lines[1], QStringLiteral("ESTADO=PENDIENTE"));
    QVERIFY2(lines[2].startsWith(QStringLiteral("FECHA=")) && lines[2].endsWith(QLatin1Char('Z')), qPrintable(lines[2]));
    const QDateTime stamp = QDateTime::fromString(lines[2].mid(6), Qt::ISODate);
    QVERIFY(stamp.isValid());
    QVERIFY(stamp.toSecsSinceEpoch() >= before && stamp.toSecsSinceEpoch() <= after);
    QCOMPARE(lines[3], QStringLiteral("FIN"));

    QCOMPARE(checkinState(server.port(), "SRV%201-B%C3%81SE"), QStringLiteral("PENDIENTE"));
    const QJsonObject branch = branchesById(server.port()).value(QStringLiteral("SRV 1-BÁSE")).toObject();
    QCOMPARE(branch.value(QStringLiteral("registros")).toInt(), 2);
    QCOMPARE(branch.value(QStringLiteral("direccion")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(branch.value(QStringLiteral("puntualidad")).toString(), QStringLiteral("AL_DIA"));

    const QString metrics = QString::fromUtf8(httpGet(server.port(), "/metrics").body);
    QVERIFY2(metrics.contains(QStringLiteral("\nqvcentral_checkins_total 2\n")), qPrintable(metrics));
    QVERIFY(metrics.contains(QStringLiteral("qvcentral_branches{estado=\"PENDIENTE\"} 1\n")));
    QVERIFY(metrics.contains(QStringLiteral("# TYPE qvcentral_checkins_total counter")));
}

void TestCentralServer::approveAndBlockNeedTheToken()
{
    START_DATABASE(db);
    START_SERVER(server, db, {QStringLiteral("--admin-token-file"), writeTokenFile(m_dir, Token)});
    const quint16 port = server.port();
    QCOMPARE(checkinState(port, "REDODARA-ORBEL"), QStringLiteral("PENDIENTE"));

    QCOMPARE(httpPost(port, "/admin/sucursales/aprobar", "Sucursal=REDODARA-ORBEL").status, 403);
    QCOMPARE(httpPost(port, "/admin/sucursales/aprobar", "Sucursal=REDODARA-ORBEL",
                      {"Authorization: Bearer s3creto-de-prueba-no"}).status, 403);
    QCOMPARE(httpPost(port, "/admin/sucursales/aprobar", "Sucursal=REDODARA-ORBEL",
                      {"Cookie: qvcentral_sesion=s3creto-de-prueba"}).status, 403);
    QCOMPARE(checkinState(port, "REDODARA-ORBEL"), QStringLiteral("PENDIENTE"));

    const HttpReply approved = httpPost(port, "/admin/sucursales/aprobar", "Sucursal=REDODARA-ORBEL", {BearerHeader});
    QCOMPARE(approved.status, 303);
    QCOMPARE(approved.header("Location"), QByteArray("/admin/sucursales"));
    QCOMPARE(checkinState(port, "REDODARA-ORBEL"), QStringLiteral("AUTORIZADA"));

    QCOMPARE(httpPost(port, "/admin/sucursales/bloquear", "Sucursal=REDODARA-ORBEL", {BearerHeader}).status, 303);
    QCOMPARE(checkinState(port, "REDODARA-ORBEL"), QStringLiteral("BLOQUEADA"));
    QCOMPARE(checkinState(port, "REDODARA-ORBEL"), QStringLiteral("BLOQUEADA"));

    QCOMPARE(httpPost(port, "/admin/sucursales/aprobar", "Sucursal=NO-EXISTE", {BearerHeader}).status, 404);
    QCOMPARE(httpGet(port, "/admin/sucursales/aprobar?Sucursal=REDODARA-ORBEL", {BearerHeader}).status, 405);
    QVERIFY(!branchesById(port).contains(QStringLiteral("NO-EXISTE")));
}

void TestCentralServer::signInOnTheDashboard()
{
    START_DATABASE(db);
    START_SERVER(server, db, {QStringLiteral("--admin-token-file"), writeTokenFile(m_dir, Token)});
    const quint16 port = server.port();
    checkinState(port, "SUC-1");

    const HttpReply signedOut = httpGet(port, "/admin/sucursales");
    QVERIFY(signedOut.visibleText().contains(QStringLiteral("Clave de administrador")));
    QVERIFY(!signedOut.visibleText().contains(QStringLiteral("Aprobar")));

    QCOMPARE(httpPost(port, "/admin/entrar", "clave=otra").status, 403);
    const HttpReply signedIn = httpPost(port, "/admin/entrar", "clave=" + Token, {"Origin: http://127.0.0.1"});
    QCOMPARE(signedIn.status, 303);
    const QByteArray setCookie = signedIn.header("Set-Cookie");
    QVERIFY2(setCookie.contains("HttpOnly") && setCookie.contains("SameSite=Strict"), setCookie.constData());
    QVERIFY2(!setCookie.contains(Token), "the cookie must not carry the token itself");
    const QByteArray cookie = "Cookie: " + setCookie.left(setCookie.indexOf(';'));

    const HttpReply page = httpGet(port, "/admin/sucursales", {cookie});
    QVERIFY(page.body.contains("action=\"/admin/sucursales/aprobar\""));
    QVERIFY(page.visibleText().contains(QStringLiteral("Salir")));
    // What the dashboard's own forms send: the cookie and the page's origin.
    QCOMPARE(httpPost(port, "/admin/sucursales/aprobar", "Sucursal=SUC-1", {cookie, "Origin: http://127.0.0.1"}).status, 303);
    QCOMPARE(checkinState(port, "SUC-1"), QStringLiteral("AUTORIZADA"));

    const HttpReply signedOff = httpPost(port, "/admin/salir", {}, {cookie, "Origin: http://127.0.0.1"});
    QVERIFY(signedOff.header("Set-Cookie").contains("Max-Age=0"));
}

void TestCentralServer::withoutTokenEverythingIsReadOnly()
{
    START_DATABASE(db);
    START_SERVER(server, db);
    const quint16 port = server.port();
    checkinState(port, "SUC-1");
    QVERIFY(httpGet(port, "/admin/sucursales").visibleText().contains(QStringLiteral("Solo lectura")));
    QCOMPARE(httpPost(port, "/admin/entrar", "clave=").status, 403);
    QCOMPARE(httpPost(port, "/admin/sucursales/aprobar", "Sucursal=SUC-1", {"Authorization: Bearer "}).status, 403);
    QCOMPARE(httpPost(port, "/admin/sucursales/bloquear", "Sucursal=SUC-1", {BearerHeader}).status, 403);
    QCOMPARE(checkinState(port, "SUC-1"), QStringLiteral("PENDIENTE"));
}

void TestCentralServer::simultaneousCheckinsEachGetTheirOwnReply()
{
    START_DATABASE(db);
    START_SERVER(server, db, {QStringLiteral("--auto-approve")});
    const auto checkinRequest = [](const QByteArray &id) {
        return "GET /admin/autorizar.asp?Sucursal=" + id + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    };

    // Many branches at once, committed together, each answered with its own contract; and one
    // connection that sends three requests back to back gets its replies in order.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 40; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(sockets.back()->waitForConnected(3000));
    }
    QTcpSocket pipelined;
    pipelined.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(pipelined.waitForConnected(3000));
    for (int i = 0; i < 40; ++i)
        sockets[i]->write(checkinRequest("SIM-" + QByteArray::number(i)));
    pipelined.write(checkinRequest("PIPE-1") + "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + checkinRequest("PIPE-2"));
    for (auto &socket : sockets)
        socket->flush();
    pipelined.flush();

    for (int i = 0; i < 40; ++i) {
        const QList<HttpReply> replies = readReplies(*sockets[i], 1);
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies[0].status, 200);
        QCOMPARE(contractFields(replies[0].visibleText()).value(QStringLiteral("SUCURSAL")), QStringLiteral("SIM-%1").arg(i));
    }
    const QList<HttpReply> inOrder = readReplies(pipelined, 3);
    QCOMPARE(inOrder.size(), 3);
    QCOMPARE(contractFields(inOrder[0].visibleText()).value(QStringLiteral("SUCURSAL")), QStringLiteral("PIPE-1"));
    QVERIFY(inOrder[1].body.contains("qvcentral_checkins_total"));
    QCOMPARE(contractFields(inOrder[2].visibleText()).value(QStringLiteral("SUCURSAL")), QStringLiteral("PIPE-2"));

    const QJsonObject stored = branchesById(server.port());
    QCOMPARE(stored.size(), 42);
    QCOMPARE(stored.value("SIM-39").toObject().value("registros").toInt(), 1);
}

// Monitors whose browser gives up before the reply: their check-ins may or may not be stored,
// but the server keeps going and answers the next ones.
void TestCentralServer::peersHangingUpDoNoHarm()
{
    START_DATABASE(db);
    START_SERVER(server, db, {QStringLiteral("--auto-approve")});
    for (int round = 0; round < 5; ++round) {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < 30; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QHostAddress::LocalHost, server.port());
            QVERIFY(sockets.back()->waitForConnected(3000));
            sockets.back()->write("GET /admin/autorizar.asp?Sucursal=GONE HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            sockets.back()->flush();
        }
        QTest::qWait(round * 2); // hang up at different moments of the commit
        for (auto &socket : sockets)
            socket->abort();
    }
    QCOMPARE(checkinState(server.port(), "STILL-HERE"), QStringLiteral("AUTORIZADA"));
    QVERIFY(branchesById(server.port()).value("GONE").toObject().value("registros").toInt() <= 150);
}

void TestCentralServer::twoInstancesShareOneDatabase()
{
    START_DATABASE(db);
    START_SERVER(first, db, {QStringLiteral("--admin-token-file"), writeTokenFile(m_dir, Token)});
    START_SERVER(second, db);
    QCOMPARE(checkinState(first.port(), "X-1"), QStringLiteral("PENDIENTE"));
    QCOMPARE(checkinState(second.port(), "X-1"), QStringLiteral("PENDIENTE"));
    QCOMPARE(checkinState(second.port(), "Y-2"), QStringLiteral("PENDIENTE"));

    const QJsonObject seenByFirst = branchesById(first.port(), Token);
    QCOMPARE(seenByFirst.keys(), QStringList({"X-1", "Y-2"}));
    QCOMPARE(seenByFirst.value("X-1").toObject().value("registros").toInt(), 2);

    QCOMPARE(httpPost(first.port(), "/admin/sucursales/aprobar", "Sucursal=X-1", {BearerHeader}).status, 303);
    QCOMPARE(checkinState(second.port(), "X-1"), QStringLiteral("AUTORIZADA"));
}

// Behind a balancer the same branches reach both servers at once, in any order; their
// grouped commits must not lock each other out.
void TestCentralServer::twoInstancesUnderLoadRefuseNothing()
{
    START_DATABASE(db);
    START_SERVER(first, db, {QStringLiteral("--auto-approve")});
    START_SERVER(second, db, {QStringLiteral("--auto-approve")});
    constexpr int Branches = 20;
    constexpr int Rounds = 10;
    int refused = 0;
    for (int round = 0; round < Rounds; ++round) {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < 2 * Branches; ++i) {
            const bool toFirst = i < Branches;
            // The first server gets the IDs upwards, the second downwards.
            const int branch = toFirst ? i : 2 * Branches - 1 - i;
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QHostAddress::LocalHost, toFirst ? first.port() : second.port());
            QVERIFY(sockets.back()->waitForConnected(3000));
            sockets.back()->write("GET /admin/autorizar.asp?Sucursal=T-" + QByteArray::number(branch)
                                  + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        }
        for (auto &socket : sockets)
            socket->flush();
        for (auto &socket : sockets) {
            const QList<HttpReply> replies = readReplies(*socket, 1);
            refused += replies.isEmpty() || replies[0].status != 200;
        }
    }
    QCOMPARE(refused, 0);
    const QJsonObject stored = branchesById(first.port());
    QCOMPARE(stored.size(), Branches);
    for (const QJsonValue &branch : stored)
        QCOMPARE(branch.toObject().value(QStringLiteral("registros")).toInt(), 2 * Rounds);
}

void TestCentralServer::restartKeepsEveryBranch()
{
    START_DATABASE(db);
    {
        START_SERVER(first, db, {QStringLiteral("--admin-token-file"), writeTokenFile(m_dir, Token)});
        for (const QByteArray id : {"A-1", "B-2", "C-3", "A-1"})
            QCOMPARE(checkinState(first.port(), id), QStringLiteral("PENDIENTE"));
        QCOMPARE(httpPost(first.port(), "/admin/sucursales/bloquear", "Sucursal=C-3", {BearerHeader}).status, 303);
    }
    // Started again approving automatically: the pending branches are approved at their next
    // check-in, the blocked one stays blocked, and nothing recorded before is lost.
    START_SERVER(second, db, {QStringLiteral("--auto-approve")});
    const QJsonObject kept = branchesById(second.port());
    QCOMPARE(kept.keys(), QStringList({"A-1", "B-2", "C-3"}));
    QCOMPARE(kept.value("A-1").toObject().value("registros").toInt(), 2);
    QCOMPARE(kept.value("B-2").toObject().value("estado").toString(), QStringLiteral("PENDIENTE"));
    QCOMPARE(kept.value("C-3").toObject().value("estado").toString(), QStringLiteral("BLOQUEADA"));

    QCOMPARE(checkinState(second.port(), "A-1"), QStringLiteral("AUTORIZADA"));
    QCOMPARE(checkinState(second.port(), "C-3"), QStringLiteral("BLOQUEADA"));
    QCOMPARE(checkinState(second.port(), "NUEVA"), QStringLiteral("AUTORIZADA"));
    QCOMPARE(branchesById(second.port()).value("A-1").toObject().value("registros").toInt(), 3);
}

void TestCentralServer::badRequestsStoreNothing_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    const QByteArray get = "GET /admin/autorizar.asp?";
    const QByteArray tail = " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const QByteArray longId(201, 'x');
    const QByteArray longBody(5000, 'x');
    const QByteArray hugeBody(200000, 'x');
    const QList<std::tuple<const char *, QByteArray, int>> cases = {
        {"no Sucursal", get + "Otro=1" + tail, 400},
        {"empty Sucursal", get + "Sucursal=" + tail, 400},
        {"blank Sucursal", get + "Sucursal=%20%20" + tail, 400},
        {"ID of 201 characters", get + "Sucursal=" + longId + tail, 400},
        {"ID not UTF-8", get + "Sucursal=%FF%FE" + tail, 400},
        {"line break forging a contract line", get + "Sucursal=X%0AESTADO=AUTORIZADA" + tail, 400},
        {"Sucursal twice", get + "Sucursal=A&Sucursal=B" + tail, 400},
        {"request line over 4 KB", get + "Sucursal=A&relleno=" + QByteArray(5000, 'y') + tail, 400},
        {"headers over 8 KB", get + "Sucursal=A HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Relleno: " + QByteArray(9000, 'z')
                                  + "\r\nConnection: close\r\n\r\n", 400},
        {"body over 4 KB", "POST /admin/autorizar.asp?Sucursal=A HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                           "Content-Length: 5000\r\n\r\n" + longBody, 400},
        {"body of 200 KB", "POST /admin/sucursales/aprobar HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                           "Content-Length: 200000\r\n\r\n" + hugeBody, 400},
        {"upload of 20 MB cut short", "POST /admin/entrar HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                      "Content-Length: 20971520\r\n\r\n" + QByteArray(20971520, 'x'), 400},
        {"check-in by POST", "POST /admin/autorizar.asp?Sucursal=A HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                             "Content-Length: 0\r\n\r\n", 405},
        {"unknown path", "GET /admin/otra.asp?Sucursal=A" + tail, 404},
    };
    for (const char *backend : {"sqlite", "psql"}) {
        for (const auto &[name, request, status] : cases)
            QTest::newRow(QByteArray(backend + QByteArray(": ") + name).constData())
                << QString::fromLatin1(backend) << request << status;
    }
}

void TestCentralServer::badRequestsStoreNothing()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    START_DATABASE(db);
    START_SERVER(server, db, {QStringLiteral("--auto-approve")});

    const HttpReply reply = sendRaw(server.port(), request);
    QCOMPARE(reply.status, status);
    QVERIFY(!reply.body.isEmpty());
    QVERIFY(branchesById(server.port()).isEmpty());
    // The server is still there and well.
    QCOMPARE(checkinState(server.port(), "OK-1"), QStringLiteral("AUTORIZADA"));
}

void TestCentralServer::branchTextIsEscapedOnEveryPage()
{
    START_DATABASE(db);
    START_SERVER(server, db, {QStringLiteral("--admin-token-file"), writeTokenFile(m_dir, Token)});
    const quint16 port = server.port();
    const QString id = QStringLiteral("<script>alert('x')</script>\"&amp;");
    const QByteArray encoded = QUrl::toPercentEncoding(id);

    const HttpReply reply = httpGet(port, "/admin/autorizar.asp?Sucursal=" + encoded);
    QCOMPARE(reply.status, 200);
    QVERIFY(!reply.body.contains("<script>"));
    QCOMPARE(contractFields(reply.visibleText()).value(QStringLiteral("SUCURSAL")), id);

    const QByteArray signIn = httpPost(port, "/admin/entrar", "clave=" + Token).header("Set-Cookie");
    const HttpReply page = httpGet(port, "/admin/sucursales", {"Cookie: " + signIn.left(signIn.indexOf(';'))});
    QCOMPARE(page.status, 200);
    QVERIFY(!page.body.contains("<script>"));
    QVERIFY(!page.body.contains("value=\"<"));
    QVERIFY(page.body.contains("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;&amp;amp;"));
    QVERIFY(page.header("Content-Security-Policy").contains("default-src 'none'"));

    QVERIFY(branchesById(port, Token).contains(id));
    // The hidden field carries the ID back whole: approving by it finds the branch.
    QCOMPARE(httpPost(port, "/admin/sucursales/aprobar", "Sucursal=" + encoded, {BearerHeader}).status, 303);
    QCOMPARE(checkinState(port, encoded), QStringLiteral("AUTORIZADA"));
}

void TestCentralServer::lateAndDownBranchesComeFirst()
{
    START_DATABASE(db);
    START_SERVER(server, db, {QStringLiteral("--auto-approve")});
    quint16 port = server.port();
    const QList<std::pair<QString, qint64>> silentFor = {
        {QStringLiteral("A-AL-DIA"), 60}, {QStringLiteral("B-RETRASADA"), 200}, {QStringLiteral("C-CAIDA"), 700}};
    for (const auto &[id, seconds] : silentFor)
        checkinState(port, id.toUtf8());

    // Move the last check-ins back behind the server's back, as if time had passed.
    QSqlDatabase own = db.open(QStringLiteral("clock"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const auto &[id, seconds] : silentFor) {
        QSqlQuery update(own);
        update.prepare(QStringLiteral("UPDATE qv_sucursales SET ultimo_registro = ? WHERE sucursal = ?"));
        update.addBindValue(now - seconds * 1000);
        update.addBindValue(id);
        QVERIFY2(update.exec(), qPrintable(update.lastError().text()));
    }
    own.close();
    // A change behind the server's back reaches its counts with its next full read: at start.
    server.stop();
    START_SERVER(restarted, db, {QStringLiteral("--auto-approve")});
    port = restarted.port();

    const QJsonObject branches = branchesById(port);
    QCOMPARE(branches.value("A-AL-DIA").toObject().value("puntualidad").toString(), QStringLiteral("AL_DIA"));
    QCOMPARE(branches.value("B-RETRASADA").toObject().value("puntualidad").toString(), QStringLiteral("RETRASADA"));
    QCOMPARE(branches.value("C-CAIDA").toObject().value("puntualidad").toString(), QStringLiteral("CAIDA"));

    const QString page = httpGet(port, "/admin/sucursales").visibleText();
    const qsizetype down = page.indexOf(QStringLiteral("C-CAIDA"));
    const qsizetype late = page.indexOf(QStringLiteral("B-RETRASADA"));
    const qsizetype onTime = page.indexOf(QStringLiteral("A-AL-DIA"));
    QVERIFY2(down >= 0 && down < late && late < onTime, qPrintable(page));
    QVERIFY(page.contains(QStringLiteral("Caída")) && page.contains(QStringLiteral("Retrasada")));
    QVERIFY(page.contains(QRegularExpression(QStringLiteral("11 min 4[0-9] s"))));

    const QString metrics = QString::fromUtf8(httpGet(port, "/metrics").body);
    QVERIFY(metrics.contains(QStringLiteral("qvcentral_branches_punctuality{puntualidad=\"CAIDA\"} 1\n")));
}

void TestCentralServer::databaseBrieflyUnavailable()
{
    START_DATABASE(db);
    START_SERVER(server, db, {QStringLiteral("--auto-approve")});
    const quint16 port = server.port();
    QCOMPARE(checkinState(port, "S-1"), QStringLiteral("AUTORIZADA"));

    {
        // Someone else holds the table: the check-in fails in about a second and says so.
        QSqlDatabase own = db.open(QStringLiteral("lock"));
        QSqlQuery lock(own);
        const QString lockText = db.isSqlite() ? QStringLiteral("BEGIN EXCLUSIVE")
                                               : QStringLiteral("LOCK TABLE qv_sucursales IN ACCESS EXCLUSIVE MODE");
        if (!db.isSqlite())
            QVERIFY(own.transaction());
        QVERIFY2(lock.exec(lockText), qPrintable(lock.lastError().text()));

        const HttpReply refused = httpGet(port, "/admin/autorizar.asp?Sucursal=S-1");
        QCOMPARE(refused.status, 503);
        const QMap<QString, QString> fields = contractFields(refused.visibleText());
        QVERIFY(fields.contains(QStringLiteral("ERROR")));
        QVERIFY(!fields.contains(QStringLiteral("ESTADO")));
        // SQLite's WAL lets readers through a writer's lock; PostgreSQL's table lock does not.
        QCOMPARE(httpGet(port, "/admin/sucursales").status, db.isSqlite() ? 200 : 503);
        QVERIFY(db.isSqlite() ? lock.exec(QStringLiteral("ROLLBACK")) : own.rollback());
        own.close();
    }
    QCOMPARE(checkinState(port, "S-1"), QStringLiteral("AUTORIZADA"));

    if (!db.isSqlite()) {
        // The server's connection is cut: that check-in fails, the next one reconnects.
        QSqlDatabase own = db.open(QStringLiteral("cut"));
        QSqlQuery cut(own);
        QVERIFY2(cut.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                          " WHERE application_name = 'QvCentral' AND datname = current_database()")),
                 qPrintable(cut.lastError().text()));
        QVERIFY(cut.next());
        QTRY_VERIFY(cut.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'QvCentral'"))
                    && cut.next() && cut.value(0).toInt() == 0);
        own.close();
        QCOMPARE(httpGet(port, "/admin/autorizar.asp?Sucursal=S-1").status, 503);
        QCOMPARE(checkinState(port, "S-1"), QStringLiteral("AUTORIZADA"));
        QCOMPARE(branchesById(port).value("S-1").toObject().value("registros").toInt(), 3);
    } else {
        QCOMPARE(branchesById(port).value("S-1").toObject().value("registros").toInt(), 2);
    }
    const QString metrics = QString::fromUtf8(httpGet(port, "/metrics").body);
    QVERIFY2(!metrics.contains(QStringLiteral("qvcentral_checkins_failed_total 0\n")), qPrintable(metrics));
}

// Without --db: an SQLite file in WAL mode in the server's folder under $XDG_DATA_HOME.
// The commit itself fails (a deferred constraint, checked only then): the check-in gets 503
// and no state, and nothing of it is stored.
void TestCentralServer::failedCommitStoresNothing()
{
    TestDatabase db(QStringLiteral("psql"));
    if (!db.ok())
        QFAIL(qPrintable(db.error()));
    START_SERVER(server, db);
    QSqlDatabase own = db.open(QStringLiteral("trigger"));
    QSqlQuery query(own);
    QVERIFY2(query.exec(QStringLiteral(
                 "CREATE FUNCTION qv_rechazo() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                 " IF NEW.sucursal = 'RECHAZADA' THEN RAISE EXCEPTION 'rechazada al confirmar'; END IF;"
                 " RETURN NULL; END $$")),
             qPrintable(query.lastError().text()));
    QVERIFY2(query.exec(QStringLiteral("CREATE CONSTRAINT TRIGGER qv_rechazo AFTER INSERT OR UPDATE ON qv_sucursales"
                                       " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION qv_rechazo()")),
             qPrintable(query.lastError().text()));

    const HttpReply refused = httpGet(server.port(), "/admin/autorizar.asp?Sucursal=RECHAZADA");
    QCOMPARE(refused.status, 503);
    const QMap<QString, QString> fields = contractFields(refused.visibleText());
    QVERIFY(fields.contains(QStringLiteral("ERROR")));
    QVERIFY(!fields.contains(QStringLiteral("ESTADO")));
    QCOMPARE(checkinState(server.port(), "ACEPTADA"), QStringLiteral("PENDIENTE"));
    QVERIFY(query.exec(QStringLiteral("SELECT sucursal FROM qv_sucursales ORDER BY sucursal")));
    QStringList stored;
    while (query.next())
        stored << query.value(0).toString();
    QCOMPARE(stored, QStringList({"ACEPTADA"}));
}

void TestCentralServer::unwritableDatabaseStopsTheStart_data()
{
    QTest::addColumn<QString>("unwritable"); // "" (all writable), a suffix of the file, or "folder"
    QTest::newRow("everything writable, it starts") << QString();
    QTest::newRow("the file, with its log present") << QStringLiteral(".sqlite");
    QTest::newRow("the log only") << QStringLiteral(".sqlite-wal");
    QTest::newRow("the folder") << QStringLiteral("folder");
}

// SQLite would open a file it may not write read-only and the server would refuse every
// check-in: it stops at the start instead, and says which file. Run as "nobody" when the test
// runs as root, whom no permission stops.
void TestCentralServer::unwritableDatabaseStopsTheStart()
{
    QFETCH(QString, unwritable);
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("central"));
    {
        QSqlDatabase maker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
        maker.setDatabaseName(base + QStringLiteral(".sqlite"));
        QVERIFY(maker.open());
        QSqlQuery query(maker);
        QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode=WAL")));
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE x (y INTEGER)")));
        maker.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("maker"));
    QFile log(base + QStringLiteral(".sqlite-wal")); // as a server killed mid-write leaves it
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.close();

    const bool asRoot = ::getuid() == 0;
    const uid_t nobody = 65534;
    for (const QString &name : {QString(), QStringLiteral(".sqlite"), QStringLiteral(".sqlite-wal")}) {
        const QByteArray path = QFile::encodeName(name.isEmpty() ? dir.path() : base + name);
        QVERIFY(!asRoot || ::chown(path.constData(), nobody, nobody) == 0);
    }
    const QString target = unwritable == QStringLiteral("folder") ? dir.path() : base + unwritable;
    if (!unwritable.isEmpty())
        QVERIFY(::chmod(QFile::encodeName(target).constData(), unwritable == QStringLiteral("folder") ? 0555 : 0444) == 0);
    const auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(dir.path()).constData(), 0700); });

    CentralProcess server;
    if (asRoot) {
        server.setChildProcessModifier([nobody] {
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(99);
        });
    }
    const bool started = server.start(QStringLiteral("sqlite:") + base + QStringLiteral(".sqlite"));
    QCOMPARE(started, unwritable.isEmpty());
    if (started) {
        QCOMPARE(checkinState(server.port(), "ESCRITA"), QStringLiteral("PENDIENTE"));
        return;
    }
    QCOMPARE(server.exitCode(), 1);
    QVERIFY2(server.output().contains(QStringLiteral("No se puede escribir en la base de datos: ") + target),
             qPrintable(server.output()));
}

void TestCentralServer::defaultDatabaseInDataFolder()
{
    QTemporaryDir dataHome;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
    {
        CentralProcess server;
        server.setEnvironment(environment);
        QVERIFY2(server.start({}), qPrintable(server.output()));
        QCOMPARE(checkinState(server.port(), "DEF-1"), QStringLiteral("PENDIENTE"));
    }
    const QString file = dataHome.filePath(QStringLiteral("QvCentral/qvcentral.sqlite"));
    QVERIFY(QFile::exists(file));
    {
        QSqlDatabase own = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("default-db"));
        own.setDatabaseName(file);
        QVERIFY(own.open());
        QSqlQuery query(own);
        QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
        QVERIFY(query.exec(QStringLiteral("SELECT registros FROM qv_sucursales WHERE sucursal = 'DEF-1'")) && query.next());
        QCOMPARE(query.value(0).toInt(), 1);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("default-db"));
}

void TestCentralServer::startupRefusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QString missing = m_dir.filePath(QStringLiteral("no-such-token"));
    const QString empty = m_dir.filePath(QStringLiteral("empty-token"));
    QFile(empty).open(QIODevice::WriteOnly);
    const QString shortToken = m_dir.filePath(QStringLiteral("short-token"));
    QFile shortFile(shortToken);
    if (shortFile.open(QIODevice::WriteOnly))
        shortFile.write("quince-letras-x\n"); // 15 characters
    const QString database = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("refusals.sqlite"));
    QTest::newRow("token file missing") << QStringList{"--db", database, "--admin-token-file", missing} << 1
                                        << QStringLiteral("No se puede leer el archivo de la clave");
    QTest::newRow("token file empty") << QStringList{"--db", database, "--admin-token-file", empty} << 1
                                      << QStringLiteral("tiene 0 caracteres; hacen falta al menos 16");
    QTest::newRow("token of 15 characters") << QStringList{"--db", database, "--admin-token-file", shortToken} << 1
                                            << QStringLiteral("tiene 15 caracteres; hacen falta al menos 16");
    QTest::newRow("unknown database kind") << QStringList{"--db", "mysql://x/y"} << 1
                                           << QStringLiteral("Texto de conexión no reconocido");
    QTest::newRow("listen without port") << QStringList{"--listen", "127.0.0.1"} << 2
                                         << QStringLiteral("Dirección de escucha no válida");
    QTest::newRow("help") << QStringList{"--help"} << 0 << QStringLiteral("--admin-token-file ARCHIVO");
}

// The server does not start on a wrong command line, and says why.
void TestCentralServer::startupRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(QVCENTRAL_PATH), arguments);
    QVERIFY(process.waitForFinished(10000));
    const QString output = QString::fromUtf8(process.readAll());
    QCOMPARE(process.exitCode(), exitCode);
    QVERIFY2(output.contains(message), qPrintable(output));
}

QTEST_GUILESS_MAIN(TestCentralServer)
#include "tst_centralserver.moc"
