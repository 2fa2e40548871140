/*
 * End-to-end check of the monitor program against a live QvCentral server. The test starts a
 * database and a server that needs an admin token, then writes the monitor's settings so its
 * report page is this server. It launches the monitor with private config, suite and temp folders
 * and polls the monitor's state file until it records a PENDIENTE contract for the branch. Through
 * the admin page and the JSON list it then confirms the server stored that branch. Finally it
 * approves the branch with a bearer-authenticated POST and waits until the monitor writes
 * AUTORIZADA. Each backend row repeats all of this.
 */
#include "CentralFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QtTest>

// The whole road: the real monitor, in reply-recording mode, reports to the real server;
// its connection-state file holds the reply contract and its branch is on the dashboard.
class TestCentralMonitor : public QObject
{
    Q_OBJECT

private slots:
    void monitorReportsToServer_data();
    void monitorReportsToServer();
};

namespace {

// Written to a token file for --admin-token-file, and sent unchanged in the Bearer header, so both
// sides see the same bytes.
const QByteArray Token = "clave-de-extremo-a-extremo";

// The contract as the monitor recorded it (its lines end in CR LF), empty until whole.
QMap<QString, QString> recordedContract(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Carriage returns are stripped so contractFields sees plain LF-separated lines; a file that
    // cannot be opened yields an empty map, which makes the polling below simply try again.
    return contractFields(QString::fromUtf8(file.readAll()).remove(QLatin1Char('\r')));
}

} // namespace

void TestCentralMonitor::monitorReportsToServer_data()
{
    // One row per database backend; the same test body runs against each.
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("psql") << QStringLiteral("psql");
}

void TestCentralMonitor::monitorReportsToServer()
{
    START_DATABASE(db);
    QTemporaryDir dir;
    // The token file lives in the same temporary folder as the monitor's settings and folders, so
    // all of it goes when the test ends.
    START_SERVER(server, db, {QStringLiteral("--admin-token-file"), writeTokenFile(dir, Token)});

    // The monitor's settings: this server's report page, a server name with a blank, and a
    // reload every second.
    for (const char *folder : {"config", "temp", "suite"})
        QVERIFY(QDir(dir.path()).mkpath(QString::fromLatin1(folder)));
    QFile settings(dir.filePath(QStringLiteral("config/tarvelo.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // Host ends in "Sucursal=" so the monitor appends its branch ID; the ID checked later, "SRV
    // 1-CENTRAL", joins Server and Base with a hyphen, and its blank must survive the round trip.
    settings.write(QStringLiteral("[ip]\nHost=http://127.0.0.1:%1/admin/autorizar.asp?Sucursal=\n"
                                  "Server=SRV 1\nBase=CENTRAL\nMinutos=1\n")
                       .arg(server.port())
                       .toUtf8());
    settings.close();

    QProcess monitor;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("TARVELO_SUITE_DIR"), dir.filePath(QStringLiteral("suite")));
    // Environment names may differ only in case, as on Windows; every variable spelled temp in any
    // case is removed first, so the single TEMP set next is the only one the monitor can find.
    for (const QString &name : environment.keys()) {
        if (name.compare(QStringLiteral("temp"), Qt::CaseInsensitive) == 0)
            environment.remove(name);
    }
    environment.insert(QStringLiteral("TEMP"), dir.filePath(QStringLiteral("temp")));
    monitor.setProcessEnvironment(environment);
    monitor.setProcessChannelMode(QProcess::MergedChannels);
    // "E2E" also appears in the state file name checked below, QV_E2E.tmp, inside the TEMP folder
    // set above.
    monitor.start(QStringLiteral(QVTARVELO_PATH), {QStringLiteral("2"), QStringLiteral("E2E")});
    QVERIFY(monitor.waitForStarted(10000));
    // The guard kills the monitor on every exit from the test, including a failed QVERIFY, so no
    // stray process keeps reporting.
    const auto stopMonitor = qScopeGuard([&monitor] {
        monitor.kill();
        monitor.waitForFinished(5000);
    });

    const QString statePath = dir.filePath(QStringLiteral("temp/QV_E2E.tmp"));
    // The monitor's merged output is shown on failure, and up to 60 s is allowed for its first
    // report to reach the file.
    QTRY_VERIFY2_WITH_TIMEOUT(recordedContract(statePath).value(QStringLiteral("ESTADO")) == QStringLiteral("PENDIENTE"),
                              qPrintable(QString::fromUtf8(monitor.peek(monitor.bytesAvailable()))), 60000);
    const QMap<QString, QString> first = recordedContract(statePath);
    QCOMPARE(first.value(QStringLiteral("SUCURSAL")), QStringLiteral("SRV 1-CENTRAL"));
    // The contract's FECHA field must end in 'Z'.
    QVERIFY(first.value(QStringLiteral("FECHA")).endsWith(QLatin1Char('Z')));

    const QByteArray bearer = "Authorization: Bearer " + Token;
    const auto send = [&](const QByteArray &request) { return sendRaw(server.port(), request); };
    const HttpReply page = send(requestHead("GET", "/admin/sucursales", {bearer}) + "\r\n");
    QVERIFY(page.visibleText().contains(QStringLiteral("SRV 1-CENTRAL")));
    // The database is new, so the first listed branch must be the only one, the monitor's.
    const QJsonObject list = QJsonDocument::fromJson(send(requestHead("GET", "/api/sucursales", {bearer}) + "\r\n").body).object();
    const QJsonObject branch = list.value(QStringLiteral("sucursales")).toArray().at(0).toObject();
    QCOMPARE(branch.value(QStringLiteral("sucursal")).toString(), QStringLiteral("SRV 1-CENTRAL"));
    // The monitor may already have reported more than once, so only a lower bound is checked.
    QVERIFY(branch.value(QStringLiteral("registros")).toInt() >= 1);
    QCOMPARE(branch.value(QStringLiteral("direccion")).toString(), QStringLiteral("127.0.0.1"));

    // Approved on the server, the next reload brings the new state into the file.
    const QByteArray approve = "Sucursal=SRV%201-CENTRAL";
    // 303 is the redirect the server gives after a successful approval.
    QCOMPARE(send(requestHead("POST", "/admin/sucursales/aprobar",
                              {bearer, "Content-Type: application/x-www-form-urlencoded",
                               "Content-Length: " + QByteArray::number(approve.size())})
                  + "\r\n" + approve)
                 .status,
             303);
    // The state file must change only on a later reload, so this polls for up to 30 s.
    QTRY_COMPARE_WITH_TIMEOUT(recordedContract(statePath).value(QStringLiteral("ESTADO")), QStringLiteral("AUTORIZADA"),
                              30000);
}

QTEST_GUILESS_MAIN(TestCentralMonitor)
#include "tst_centralmonitor.moc"
