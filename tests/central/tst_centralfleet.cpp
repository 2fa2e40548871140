#include "CentralFixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <atomic>
#include <thread>

// The dashboard of a large network, as its administrator sees it: pages that neither skip nor
// repeat while branches check in, counts that follow, made-up IDs that cannot bury the
// outages, and nobody without the token reading the list.
class TestCentralFleet : public QObject
{
    Q_OBJECT

private slots:
    void pageWalkUnderChurn_data() { addBackendRows(); }
    void pageWalkUnderChurn();
    void countsFollowABurst_data() { addBackendRows(); }
    void countsFollowABurst();
    void newIdsLimitedPerAddress();
    void silentPendingIdsAreForgotten_data() { addBackendRows(); }
    void silentPendingIdsAreForgotten();
    void removeFromTheDashboard_data() { addBackendRows(); }
    void removeFromTheDashboard();
    void authorizedOutagesFirst_data() { addBackendRows(); }
    void authorizedOutagesFirst();
    void whoMayLook_data();
    void whoMayLook();

private:
    QTemporaryDir m_dir;
};

namespace {

const QByteArray Token = "clave-de-la-flota-de-prueba";
const QByteArray MetricsToken = "clave-de-las-metricas-prueba";
const QByteArray Bearer = "Authorization: Bearer " + Token;
const QByteArray OwnOrigin = "Origin: http://127.0.0.1";

QString checkinState(quint16 port, const QByteArray &id)
{
    return contractFields(httpGet(port, "/admin/autorizar.asp?Sucursal=" + id).visibleText()).value(QStringLiteral("ESTADO"));
}

// Writes branches straight into the database (the server has made the table), each with its
// state and the milliseconds since its last check-in.
bool insertBranches(TestDatabase &db, const QString &prefix, int count, const QString &state, qint64 silentMs)
{
    QSqlDatabase own = db.open(QStringLiteral("insert"));
    QSqlQuery query(own);
    const qint64 last = QDateTime::currentMSecsSinceEpoch() - silentMs;
    const bool done = query.exec(QStringLiteral(
        "INSERT INTO qv_sucursales (sucursal, estado, primer_registro, ultimo_registro, ultima_direccion, registros)"
        " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
        " SELECT '%2' || (10000 + i), '%3', %4, %4, '10.0.0.1', 1 FROM n").arg(count).arg(prefix, state).arg(last));
    if (!done)
        qWarning("%s", qPrintable(query.lastError().text()));
    own.close();
    return done;
}

QStringList storedIds(TestDatabase &db)
{
    QSqlDatabase own = db.open(QStringLiteral("ids"));
    QSqlQuery query(QStringLiteral("SELECT sucursal FROM qv_sucursales ORDER BY sucursal"), own);
    QStringList ids;
    while (query.next())
        ids << query.value(0).toString();
    own.close();
    return ids;
}

// The value of one line of /metrics; -1 when it is missing.
qint64 metric(const QByteArray &text, const QByteArray &series)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toLongLong();
    }
    return -1;
}

QJsonObject apiPage(quint16 port, const QByteArray &target, const QList<QByteArray> &headers = {})
{
    return QJsonDocument::fromJson(httpGet(port, target, headers).body).object();
}

} // namespace

// 3,000 branches check in over and over while an administrator walks the list 100 at a time:
// each shows up exactly once.
void TestCentralFleet::pageWalkUnderChurn()
{
    START_DATABASE(db);
    START_SERVER(server, db, {QStringLiteral("--auto-approve")});
    constexpr int Branches = 3000;
    QVERIFY(insertBranches(db, QStringLiteral("RED-"), Branches, QStringLiteral("AUTORIZADA"), 5000));

    std::atomic<bool> stop = false;
    std::atomic<int> checkins = 0;
    std::vector<std::thread> churn;
    for (int t = 0; t < 2; ++t) {
        churn.emplace_back([&, t] {
            for (int i = t; !stop; i += 7) {
                httpGet(server.port(), "/admin/autorizar.asp?Sucursal=RED-" + QByteArray::number(10001 + i % Branches));
                ++checkins;
            }
        });
    }
    QElapsedTimer clock;
    clock.start();
    QMap<QString, int> seen;
    QByteArray target = "/api/sucursales?limite=100";
    int pages = 0;
    while (!target.isEmpty() && pages < 100) {
        const QJsonObject page = apiPage(server.port(), target);
        for (const QJsonValue &branch : page.value(QStringLiteral("sucursales")).toArray())
            ++seen[branch.toObject().value(QStringLiteral("sucursal")).toString()];
        target = page.value(QStringLiteral("siguiente")).toString().toLatin1();
        ++pages;
        QTest::qWait(20); // the walk takes a while, as a person's would
    }
    stop = true;
    for (std::thread &thread : churn)
        thread.join();
    qInfo("%d pages in %lld ms while %d check-ins were recorded", pages, clock.elapsed(), int(checkins));
    QVERIFY(checkins > 200);
    QCOMPARE(pages, 30);
    QCOMPARE(seen.size(), Branches);
    QStringList twice;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (it.value() != 1)
            twice << it.key();
    }
    QCOMPARE(twice, QStringList());
}

// After a burst of new IDs, the counts of /metrics and of the dashboard include every one of
// them within 2 s, also when a few thousand were already there.
void TestCentralFleet::countsFollowABurst()
{
    START_DATABASE(db);
    {
        // A table made before the server starts, so its first full read counts these.
        START_SERVER(maker, db);
    }
    QVERIFY(insertBranches(db, QStringLiteral("CALLADA-"), 5000, QStringLiteral("AUTORIZADA"), 300'000));
    START_SERVER(server, db);
    QCOMPARE(metric(httpGet(server.port(), "/metrics").body, "qvcentral_branches_punctuality{puntualidad=\"RETRASADA\"}"), 5000);

    for (int i = 0; i < 200; ++i)
        QCOMPARE(checkinState(server.port(), "NUEVA-" + QByteArray::number(i)), QStringLiteral("PENDIENTE"));
    QElapsedTimer lag;
    lag.start();
    qint64 counted = 0;
    while (lag.elapsed() < 5000) {
        counted = metric(httpGet(server.port(), "/metrics").body, "qvcentral_branches{estado=\"PENDIENTE\"}");
        if (counted == 200)
            break;
        QTest::qWait(20);
    }
    qInfo("counted %lld new branches %lld ms after the last check-in", counted, lag.elapsed());
    QCOMPARE(counted, 200);
    QVERIFY2(lag.elapsed() <= 2000, qPrintable(QString::number(lag.elapsed())));
    const QString page = httpGet(server.port(), "/admin/sucursales").visibleText();
    QVERIFY2(page.contains(QStringLiteral("Sucursales: 5200 · caídas: 0 · retrasadas: 5000 · pendientes de aprobar: 200")),
             qPrintable(page.left(600)));
}

// One address may create only so many new IDs a minute; known IDs always check in, and other
// addresses are not held back.
void TestCentralFleet::newIdsLimitedPerAddress()
{
    TestDatabase db(QStringLiteral("sqlite"));
    START_SERVER(server, db, {QStringLiteral("--new-ids-per-minute"), QStringLiteral("5")});
    for (int i = 1; i <= 5; ++i)
        QCOMPARE(checkinState(server.port(), "NUEVA-" + QByteArray::number(i)), QStringLiteral("PENDIENTE"));
    const HttpReply refused = httpGet(server.port(), "/admin/autorizar.asp?Sucursal=NUEVA-6");
    QCOMPARE(refused.status, 429);
    QVERIFY(refused.header("Retry-After").toInt() >= 59);
    QVERIFY(contractFields(refused.visibleText()).value(QStringLiteral("ERROR")).startsWith(
        QStringLiteral("Demasiadas sucursales nuevas desde esta dirección")));
    QCOMPARE(checkinState(server.port(), "NUEVA-1"), QStringLiteral("PENDIENTE"));

    QTcpSocket other;
    QVERIFY(other.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
    other.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(other.waitForConnected(3000));
    other.write(requestHead("GET", "/admin/autorizar.asp?Sucursal=OTRA-1", {}) + "\r\n");
    QCOMPARE(readReplies(other, 1).value(0).status, 200);
    QCOMPARE(storedIds(db), QStringList({"NUEVA-1", "NUEVA-2", "NUEVA-3", "NUEVA-4", "NUEVA-5", "OTRA-1"}));
}

// With a short setting, IDs never approved and silent that long go by themselves; approved,
// blocked and still reporting ones stay.
void TestCentralFleet::silentPendingIdsAreForgotten()
{
    START_DATABASE(db);
    START_SERVER(server, db, {QStringLiteral("--forget-pending"), QStringLiteral("1.5"), QStringLiteral("--admin-token-file"),
                              writeTokenFile(m_dir, Token)});
    const quint16 port = server.port();
    for (const char *id : {"OLVIDADA", "AUTORIZADA", "BLOQUEADA", "ACTIVA"})
        checkinState(port, id);
    QCOMPARE(httpPost(port, "/admin/sucursales/aprobar", "Sucursal=AUTORIZADA", {Bearer}).status, 303);
    QCOMPARE(httpPost(port, "/admin/sucursales/bloquear", "Sucursal=BLOQUEADA", {Bearer}).status, 303);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3500) {
        checkinState(port, "ACTIVA");
        QTest::qWait(250);
    }
    QCOMPARE(storedIds(db), QStringList({"ACTIVA", "AUTORIZADA", "BLOQUEADA"}));
    QCOMPARE(metric(httpGet(port, "/metrics").body, "qvcentral_branches{estado=\"PENDIENTE\"}"), 1);
    QVERIFY(server.output().contains(QStringLiteral("1 sucursales pendientes olvidadas")));
}

// The administrator removes a pending or blocked branch after a page that asks; never an
// authorized one, and never for a foreign page.
void TestCentralFleet::removeFromTheDashboard()
{
    START_DATABASE(db);
    START_SERVER(server, db, {QStringLiteral("--admin-token-file"), writeTokenFile(m_dir, Token)});
    const quint16 port = server.port();
    for (const char *id : {"BASURA", "BLOQ", "BUENA"})
        checkinState(port, id);
    QCOMPARE(httpPost(port, "/admin/sucursales/aprobar", "Sucursal=BUENA", {Bearer}).status, 303);
    QCOMPARE(httpPost(port, "/admin/sucursales/bloquear", "Sucursal=BLOQ", {Bearer}).status, 303);
    const QByteArray setCookie = httpPost(port, "/admin/entrar", "clave=" + Token, {OwnOrigin}).header("Set-Cookie");
    const QByteArray cookie = "Cookie: " + setCookie.left(setCookie.indexOf(';'));

    const HttpReply asks = httpPost(port, "/admin/sucursales/borrar", "Sucursal=BASURA", {cookie, OwnOrigin});
    QCOMPARE(asks.status, 200);
    QVERIFY(asks.visibleText().contains(QStringLiteral("¿Borrar la sucursal BASURA?")));
    QVERIFY(asks.body.contains("name=\"confirmar\" value=\"si\""));
    QCOMPARE(storedIds(db), QStringList({"BASURA", "BLOQ", "BUENA"}));

    QCOMPARE(httpPost(port, "/admin/sucursales/borrar", "Sucursal=BASURA&confirmar=si",
                      {cookie, "Origin: http://atacante.example"}).status, 403);
    QCOMPARE(httpPost(port, "/admin/sucursales/borrar", "Sucursal=BASURA&confirmar=si", {OwnOrigin}).status, 403);
    QCOMPARE(storedIds(db), QStringList({"BASURA", "BLOQ", "BUENA"}));

    QCOMPARE(httpPost(port, "/admin/sucursales/borrar", "Sucursal=BASURA&confirmar=si", {cookie, OwnOrigin}).status, 303);
    QCOMPARE(httpPost(port, "/admin/sucursales/borrar", "Sucursal=BLOQ&confirmar=si", {Bearer}).status, 303);
    QCOMPARE(httpPost(port, "/admin/sucursales/borrar", "Sucursal=BUENA&confirmar=si", {Bearer}).status, 409);
    QCOMPARE(httpPost(port, "/admin/sucursales/borrar", "Sucursal=NADIE&confirmar=si", {Bearer}).status, 404);
    QCOMPARE(storedIds(db), QStringList({"BUENA"}));
    QCOMPARE(metric(httpGet(port, "/metrics").body, "qvcentral_branches{estado=\"PENDIENTE\"}"), 0);
    // Removed, it comes back as new if it checks in again.
    QCOMPARE(checkinState(port, "BASURA"), QStringLiteral("PENDIENTE"));
}

// Three authorized branches down among 3,000 silent IDs nobody approved: the outages are the
// first rows, and the dashboard shows only the pending ones when asked.
void TestCentralFleet::authorizedOutagesFirst()
{
    START_DATABASE(db);
    {
        START_SERVER(maker, db);
    }
    QVERIFY(insertBranches(db, QStringLiteral("BASURA-"), 3000, QStringLiteral("PENDIENTE"), 3600'000));
    QVERIFY(insertBranches(db, QStringLiteral("TIENDA-"), 3, QStringLiteral("AUTORIZADA"), 700'000));
    QVERIFY(insertBranches(db, QStringLiteral("LENTA-"), 1, QStringLiteral("AUTORIZADA"), 200'000));
    START_SERVER(server, db, {QStringLiteral("--auto-approve")});
    const quint16 port = server.port();
    checkinState(port, "AL-DIA");

    const QJsonArray first = apiPage(port, "/api/sucursales?limite=5").value(QStringLiteral("sucursales")).toArray();
    QStringList rows;
    for (const QJsonValue &value : first)
        rows << value.toObject().value(QStringLiteral("sucursal")).toString() + QLatin1Char(' ')
                    + value.toObject().value(QStringLiteral("puntualidad")).toString();
    QCOMPARE(rows, QStringList({"TIENDA-10001 CAIDA", "TIENDA-10002 CAIDA", "TIENDA-10003 CAIDA", "LENTA-10001 RETRASADA",
                                "BASURA-10001 CAIDA"}));
    // Down since ten minutes after the last check-in.
    const QJsonObject down = first.at(0).toObject();
    const qint64 last = QDateTime::fromString(down.value(QStringLiteral("ultimoRegistro")).toString(), Qt::ISODate).toMSecsSinceEpoch();
    QCOMPARE(QDateTime::fromString(down.value(QStringLiteral("puntualidadDesde")).toString(), Qt::ISODate).toMSecsSinceEpoch(),
             last + 600'000);

    const QString dashboard = httpGet(port, "/admin/sucursales").visibleText();
    const qsizetype outage = dashboard.indexOf(QStringLiteral("TIENDA-10003"));
    QVERIFY(outage > 0 && outage < dashboard.indexOf(QStringLiteral("BASURA-10001")));
    QVERIFY(dashboard.contains(QStringLiteral("desde ")));
    const QString pending = httpGet(port, "/admin/sucursales?estado=PENDIENTE").visibleText();
    QVERIFY(!pending.contains(QStringLiteral("TIENDA-")));
    QVERIFY(pending.contains(QStringLiteral("BASURA-10200")));
    QVERIFY(!pending.contains(QStringLiteral("BASURA-10201"))); // 200 a page
    const QJsonObject onTime = apiPage(port, "/api/sucursales?puntualidad=AL_DIA");
    QCOMPARE(onTime.value(QStringLiteral("sucursales")).toArray().size(), 1);
    QCOMPARE(onTime.value(QStringLiteral("total")).toInt(), 3005);
}

void TestCentralFleet::whoMayLook_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<int>("status");
    const QStringList guarded{"--trusted-proxy", "127.0.0.1"};
    const QStringList open{"--public-view", "--trusted-proxy", "127.0.0.1"};
    const QByteArray away = "X-Forwarded-For: 203.0.113.9";
    const QByteArray scrape = "Authorization: Bearer " + MetricsToken;
    QTest::newRow("dashboard without sign-in") << guarded << QByteArray("/admin/sucursales") << QList<QByteArray>{} << 401;
    QTest::newRow("dashboard with the token") << guarded << QByteArray("/admin/sucursales") << QList<QByteArray>{Bearer} << 200;
    QTest::newRow("dashboard with the scrape token") << guarded << QByteArray("/admin/sucursales") << QList<QByteArray>{scrape} << 401;
    QTest::newRow("JSON without the token") << guarded << QByteArray("/api/sucursales") << QList<QByteArray>{} << 401;
    QTest::newRow("JSON with the token") << guarded << QByteArray("/api/sucursales") << QList<QByteArray>{Bearer} << 200;
    QTest::newRow("metrics from this machine") << guarded << QByteArray("/metrics") << QList<QByteArray>{} << 200;
    QTest::newRow("metrics from afar") << guarded << QByteArray("/metrics") << QList<QByteArray>{away} << 401;
    QTest::newRow("metrics from afar, scrape token") << guarded << QByteArray("/metrics") << QList<QByteArray>{away, scrape} << 200;
    QTest::newRow("metrics from afar, the token") << guarded << QByteArray("/metrics") << QList<QByteArray>{away, Bearer} << 200;
    QTest::newRow("metrics from afar, wrong token")
        << guarded << QByteArray("/metrics") << QList<QByteArray>{away, "Authorization: Bearer otra-clave-cualquiera"} << 401;
    QTest::newRow("forwarded address of an untrusted peer")
        << QStringList{} << QByteArray("/metrics") << QList<QByteArray>{away} << 200;
    QTest::newRow("public dashboard") << open << QByteArray("/admin/sucursales") << QList<QByteArray>{} << 200;
    QTest::newRow("public JSON") << open << QByteArray("/api/sucursales") << QList<QByteArray>{} << 200;
    QTest::newRow("public metrics from afar") << open << QByteArray("/metrics") << QList<QByteArray>{away} << 200;
}

void TestCentralFleet::whoMayLook()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, target);
    QFETCH(QList<QByteArray>, headers);
    TestDatabase db(QStringLiteral("sqlite"));
    QFile metricsToken(m_dir.filePath(QStringLiteral("metricas")));
    QVERIFY(metricsToken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    metricsToken.write(MetricsToken + "\n");
    metricsToken.close();
    START_SERVER(server, db, QStringList{"--admin-token-file", writeTokenFile(m_dir, Token), "--metrics-token-file",
                                         metricsToken.fileName()} + options);
    checkinState(server.port(), "SUC-DE-ALGUIEN");
    const HttpReply reply = httpGet(server.port(), target, headers);
    QTEST(reply.status, "status");
    if (reply.status == 401) {
        QCOMPARE(reply.header("WWW-Authenticate"), QByteArray("Bearer realm=\"QvCentral\""));
        QVERIFY(!reply.body.contains("SUC-DE-ALGUIEN"));
    }
    if (options.contains(QStringLiteral("--public-view")))
        QVERIFY(server.output().contains(QStringLiteral("--public-view: cualquiera que llegue al servidor ve")));
}

QTEST_GUILESS_MAIN(TestCentralFleet)
#include "tst_centralfleet.moc"
