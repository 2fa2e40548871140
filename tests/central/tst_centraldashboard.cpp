#include "CentralFixture.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

// The dashboard in a real browser engine: an administrator signs in with the token and
// approves a branch by pressing its button, as a person would.
class TestCentralDashboard : public QObject
{
    Q_OBJECT

private slots:
    void signInAndApproveInBrowser_data();
    void signInAndApproveInBrowser();

private:
    bool loadAfter(QWebEngineView &view, const std::function<void()> &action);
    QString runScript(QWebEngineView &view, const QString &script);
};

namespace {
const QByteArray Token = "clave-del-panel-de-prueba";
}

bool TestCentralDashboard::loadAfter(QWebEngineView &view, const std::function<void()> &action)
{
    QSignalSpy finished(&view, &QWebEngineView::loadFinished);
    action();
    return finished.wait(20000) && finished.first().first().toBool();
}

QString TestCentralDashboard::runScript(QWebEngineView &view, const QString &script)
{
    QString result;
    bool done = false;
    view.page()->runJavaScript(script, [&](const QVariant &value) {
        result = value.toString();
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        return QStringLiteral("(no answer from the browser engine)");
    return result;
}

void TestCentralDashboard::signInAndApproveInBrowser_data()
{
    addBackendRows();
}

void TestCentralDashboard::signInAndApproveInBrowser()
{
    START_DATABASE(db);
    QTemporaryDir dir;
    START_SERVER(server, db, {QStringLiteral("--admin-token-file"), writeTokenFile(dir, Token)});
    QCOMPARE(httpGet(server.port(), "/admin/autorizar.asp?Sucursal=WEB-1").status, 200);

    QWebEngineView view;
    view.resize(1200, 500);
    view.show();
    const QUrl dashboard(QStringLiteral("http://127.0.0.1:%1/admin/sucursales").arg(server.port()));
    QVERIFY(loadAfter(view, [&] { view.load(dashboard); }));
    QVERIFY(runScript(view, QStringLiteral("document.body.innerText")).contains(QStringLiteral("WEB-1")));
    QCOMPARE(runScript(view, QStringLiteral("String(document.querySelectorAll('button').length)")), QStringLiteral("1"));

    // Type the token and press "Entrar".
    QVERIFY(loadAfter(view, [&] {
        runScript(view, QStringLiteral("document.querySelector('input[name=clave]').value = '%1';"
                                       "document.querySelector('form[action=\"/admin/entrar\"] button').click(); ''")
                            .arg(QString::fromLatin1(Token)));
    }));
    QCOMPARE(view.url(), dashboard);
    const QString signedIn = runScript(view, QStringLiteral("document.body.innerText"));
    QVERIFY2(signedIn.contains(QStringLiteral("Salir")) && signedIn.contains(QStringLiteral("Aprobar")), qPrintable(signedIn));

    // Press "Aprobar" on the branch's row.
    QVERIFY(loadAfter(view, [&] {
        runScript(view, QStringLiteral("document.querySelector('form[action=\"/admin/sucursales/aprobar\"] button').click(); ''"));
    }));
    QCOMPARE(branchesById(server.port(), Token).value(QStringLiteral("WEB-1")).toObject().value(QStringLiteral("estado")).toString(),
             QStringLiteral("AUTORIZADA"));
    QVERIFY(runScript(view, QStringLiteral("document.body.innerText")).contains(QStringLiteral("Autorizada")));

    // "Salir" ends the session: the buttons are gone.
    QVERIFY(loadAfter(view, [&] {
        runScript(view, QStringLiteral("document.querySelector('form[action=\"/admin/salir\"] button').click(); ''"));
    }));
    QVERIFY(runScript(view, QStringLiteral("document.body.innerText")).contains(QStringLiteral("Clave de administrador")));
}

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestCentralDashboard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_centraldashboard.moc"
