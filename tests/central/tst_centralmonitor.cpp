#include "CentralFixture.h"

#include <QFile>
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

const QByteArray Token = "clave-de-extremo-a-extremo";

// The contract as the monitor recorded it (its lines end in CR LF), empty until whole.
QMap<QString, QString> recordedContract(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return contractFields(QString::fromUtf8(file.readAll()).remove(QLatin1Char('\r')));
}

} // namespace

void TestCentralMonitor::monitorReportsToServer_data()
{
    addBackendRows();
}

void TestCentralMonitor::monitorReportsToServer()
{
    START_DATABASE(db);
    QTemporaryDir dir;
    START_SERVER(server, db, {QStringLiteral("--admin-token-file"), writeTokenFile(dir, Token)});

    // The monitor's settings: this server's report page, a server name with a blank, and a
    // reload every second.
    for (const char *folder : {"config", "temp", "suite"})
        QVERIFY(QDir(dir.path()).mkpath(QString::fromLatin1(folder)));
    QFile settings(dir.filePath(QStringLiteral("config/tarvelo.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("[ip]\nHost=http://127.0.0.1:%1/admin/autorizar.asp?Sucursal=\n"
                                  "Server=SRV 1\nBase=CENTRAL\nMinutos=1\n")
                       .arg(server.port())
                       .toUtf8());
    settings.close();

    QProcess monitor;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("TARVELO_SUITE_DIR"), dir.filePath(QStringLiteral("suite")));
    for (const QString &name : environment.keys()) {
        if (name.compare(QStringLiteral("temp"), Qt::CaseInsensitive) == 0)
            environment.remove(name);
    }
    environment.insert(QStringLiteral("TEMP"), dir.filePath(QStringLiteral("temp")));
    monitor.setProcessEnvironment(environment);
    monitor.setProcessChannelMode(QProcess::MergedChannels);
    monitor.start(QStringLiteral(QVTARVELO_PATH), {QStringLiteral("2"), QStringLiteral("E2E")});
    QVERIFY(monitor.waitForStarted(10000));
    const auto stopMonitor = qScopeGuard([&monitor] {
        monitor.kill();
        monitor.waitForFinished(5000);
    });

    const QString statePath = dir.filePath(QStringLiteral("temp/QV_E2E.tmp"));
    QTRY_VERIFY2_WITH_TIMEOUT(recordedContract(statePath).value(QStringLiteral("ESTADO")) == QStringLiteral("PENDIENTE"),
                              qPrintable(QString::fromUtf8(monitor.peek(monitor.bytesAvailable()))), 60000);
    const QMap<QString, QString> first = recordedContract(statePath);
    QCOMPARE(first.value(QStringLiteral("SUCURSAL")), QStringLiteral("SRV 1-CENTRAL"));
    QVERIFY(first.value(QStringLiteral("FECHA")).endsWith(QLatin1Char('Z')));

    const HttpReply page = httpGet(server.port(), "/admin/sucursales", {"Authorization: Bearer " + Token});
    QVERIFY(page.visibleText().contains(QStringLiteral("SRV 1-CENTRAL")));
    const QJsonObject branch = branchesById(server.port(), Token).value(QStringLiteral("SRV 1-CENTRAL")).toObject();
    QVERIFY(branch.value(QStringLiteral("registros")).toInt() >= 1);
    QCOMPARE(branch.value(QStringLiteral("direccion")).toString(), QStringLiteral("127.0.0.1"));

    // Approved on the server, the next reload brings the new state into the file.
    QCOMPARE(httpPost(server.port(), "/admin/sucursales/aprobar", "Sucursal=SRV%201-CENTRAL",
                      {"Authorization: Bearer " + Token})
                 .status,
             303);
    QTRY_COMPARE_WITH_TIMEOUT(recordedContract(statePath).value(QStringLiteral("ESTADO")), QStringLiteral("AUTORIZADA"),
                              30000);
}

QTEST_GUILESS_MAIN(TestCentralMonitor)
#include "tst_centralmonitor.moc"
