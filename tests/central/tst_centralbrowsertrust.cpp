#include "CentralFixture.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWebEngineView>
#include <QtTest>

// Which store of trusted authorities a branch's monitor uses: its browser engine (QtWebEngine,
// Chromium on NSS) reads the NSS database of the user it runs as, $HOME/.pki/nssdb. The test
// runs with a home of its own, trusts one private authority there with certutil, and loads
// QvCentral's https dashboard signed by it, and by another nobody trusts.
class TestCentralBrowserTrust : public QObject
{
    Q_OBJECT

public:
    explicit TestCentralBrowserTrust(const QString &home) : m_home(home) {}

private slots:
    void initTestCase();
    void authorityInTheUsersNssDatabase();

private:
    bool loads(const QString &certificate, const QString &key);

    QString m_home;
    TestAuthority m_trusted;
    TestAuthority m_unknown;
    QTemporaryDir m_dir;
};

namespace {

bool certutil(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("certutil"), arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        qWarning("certutil %s: %s", qPrintable(arguments.join(QLatin1Char(' '))), process.readAll().constData());
        return false;
    }
    return true;
}

} // namespace

void TestCentralBrowserTrust::initTestCase()
{
    QVERIFY(m_trusted.ok() && m_unknown.ok());
    // What docs/administracion.md tells the branch's administrator to do.
    const QString database = QStringLiteral("sql:") + m_home + QStringLiteral("/.pki/nssdb");
    QVERIFY(QDir().mkpath(m_home + QStringLiteral("/.pki/nssdb")));
    QVERIFY(certutil({"-d", database, "-N", "--empty-password"}));
    QVERIFY(certutil({"-d", database, "-A", "-t", "C,,", "-n", "CA de la empresa", "-i", m_trusted.certificateFile()}));
}

bool TestCentralBrowserTrust::loads(const QString &certificate, const QString &key)
{
    TestDatabase db(QStringLiteral("sqlite"));
    CentralProcess server;
    if (!server.start(db.connectionText(), {"--tls-cert", certificate, "--tls-key", key}))
        return false;
    QWebEngineView view;
    QSignalSpy finished(&view, &QWebEngineView::loadFinished);
    view.load(QUrl(QStringLiteral("https://localhost:%1/admin/sucursales").arg(server.port())));
    if (!finished.wait(20000))
        return false;
    return finished.first().first().toBool();
}

void TestCentralBrowserTrust::authorityInTheUsersNssDatabase()
{
    const QString trustedCertificate = m_dir.filePath(QStringLiteral("de-confianza.pem"));
    const QString trustedKey = m_dir.filePath(QStringLiteral("de-confianza.key"));
    QVERIFY(m_trusted.issue(trustedCertificate, trustedKey, 3001));
    const QString unknownCertificate = m_dir.filePath(QStringLiteral("desconocida.pem"));
    const QString unknownKey = m_dir.filePath(QStringLiteral("desconocida.key"));
    QVERIFY(m_unknown.issue(unknownCertificate, unknownKey, 3002));

    QVERIFY(!loads(unknownCertificate, unknownKey));
    QVERIFY(loads(trustedCertificate, trustedKey));
}

int main(int argc, char *argv[])
{
    // The home (and so the NSS database) the browser engine reads is fixed when it starts.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestCentralBrowserTrust test(home.path());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_centralbrowsertrust.moc"
