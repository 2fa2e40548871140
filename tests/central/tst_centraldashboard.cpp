/*
 * Drives QvCentral's administration dashboard in QtWebEngine, once per backend. A plain GET to
 * /admin/autorizar.asp first puts branch WEB-1 on the server; the test then loads the dashboard
 * signed out, signs in by filling the token field and clicking, approves the branch, checks its
 * state through the JSON API, and signs out. Each click is a script run through runScript, which
 * waits for the engine's asynchronous result, wrapped in loadAfter, which waits for the page load
 * it causes.
 */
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
    // Whether a page loaded after the action, and loaded well (an HTTP error status is not).
    bool loadAfter(QWebEngineView &view, const std::function<void()> &action, bool *ok = nullptr);
    QString runScript(QWebEngineView &view, const QString &script);
};

namespace {
const QByteArray Token = "clave-del-panel-de-prueba";
}

bool TestCentralDashboard::loadAfter(QWebEngineView &view, const std::function<void()> &action, bool *ok)
{
    // The spy exists before the action runs, so a load that finishes quickly is still caught.
    QSignalSpy finished(&view, &QWebEngineView::loadFinished);
    action();
    const bool loaded = finished.wait(20000);
    const bool good = loaded && finished.first().first().toBool();
    // With ok given, the return says only that a page loaded and *ok whether it loaded well; the
    // signed-out 401 page loads but not well.
    if (ok) {
        *ok = good;
        return loaded;
    }
    return good;
}

QString TestCentralDashboard::runScript(QWebEngineView &view, const QString &script)
{
    QString result;
    bool done = false;
    // The callback comes later through the event loop; qWaitFor keeps the loop turning while the
    // locals it writes are still alive.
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
    // The token file lives in dir until the end of the test.
    START_SERVER(server, db, {QStringLiteral("--admin-token-file"), writeTokenFile(dir, Token)});
    QCOMPARE(httpGet(server.port(), "/admin/autorizar.asp?Sucursal=WEB-1").status, 200);

    QWebEngineView view;
    view.resize(1200, 500);
    view.show();
    const QUrl dashboard(QStringLiteral("http://127.0.0.1:%1/admin/sucursales").arg(server.port()));
    // Before signing in, the sign-in form and nothing of the branches (a 401).
    bool ok = true;
    QVERIFY(loadAfter(view, [&] { view.load(dashboard); }, &ok));
    // The signed-out page loads with an error status, so ok must be false.
    QVERIFY(!ok);
    const QString signedOut = runScript(view, QStringLiteral("document.body.innerText"));
    QVERIFY2(!signedOut.contains(QStringLiteral("WEB-1")) && signedOut.contains(QStringLiteral("Clave de administrador")),
             qPrintable(signedOut));
    // Signed out, the only button is the sign-in form's.
    QCOMPARE(runScript(view, QStringLiteral("String(document.querySelectorAll('button').length)")), QStringLiteral("1"));

    // Type the token and press "Entrar".
    QVERIFY(loadAfter(view, [&] {
        // The token goes between single quotes in the script; the trailing '' makes the script's
        // result a plain string.
        runScript(view, QStringLiteral("document.querySelector('input[name=clave]').value = '%1';"
                                       "document.querySelector('form[action=\"/admin/entrar\"] button').click(); ''")
                            .arg(QString::fromLatin1(Token)));
    }));
    // After signing in, the browser ends on the dashboard's URL again.
    QCOMPARE(view.url(), dashboard);
    const QString signedIn = runScript(view, QStringLiteral("document.body.innerText"));
    QVERIFY2(signedIn.contains(QStringLiteral("WEB-1")) && signedIn.contains(QStringLiteral("Salir"))
                 && signedIn.contains(QStringLiteral("Aprobar")),
             qPrintable(signedIn));

    // Press "Aprobar" on the branch's row.
    QVERIFY(loadAfter(view, [&] {
        runScript(view, QStringLiteral("document.querySelector('form[action=\"/admin/sucursales/aprobar\"] button').click(); ''"));
    }));
    // The approval is checked through the JSON API, apart from what the page shows.
    QCOMPARE(branchesById(server.port(), Token).value(QStringLiteral("WEB-1")).toObject().value(QStringLiteral("estado")).toString(),
             QStringLiteral("AUTORIZADA"));
    QVERIFY(runScript(view, QStringLiteral("document.body.innerText")).contains(QStringLiteral("Autorizada")));

    // "Salir" ends the session: back to the sign-in form alone.
    QVERIFY(loadAfter(view, [&] {
        runScript(view, QStringLiteral("document.querySelector('form[action=\"/admin/salir\"] button').click(); ''"));
    }, &ok));
    const QString after = runScript(view, QStringLiteral("document.body.innerText"));
    QVERIFY2(after.contains(QStringLiteral("Clave de administrador")) && !after.contains(QStringLiteral("WEB-1")), qPrintable(after));
}

int main(int argc, char *argv[])
{
    // QtWebEngine needs shared OpenGL contexts, set before the QApplication exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestCentralDashboard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_centraldashboard.moc"
