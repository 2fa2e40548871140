// The monitor window driven as an operator would, with the real browser against a report
// server of the test's own on 127.0.0.1.
#include "Browser.h"
#include "DesktopEntry.h"
#include "FrmTarvelo.h"
#include "LocalHttpServer.h"
#include "MonitorLogic.h"
#include "QtSpanish.h"
#include "ScriptedDialogs.h"
#include "SettingsStore.h"
#include "SystemServices.h"
#include "UiServices.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {
const QString ReportPath = QStringLiteral("/admin/autorizar.asp");
const QString Unset = QStringLiteral("<sin guardar>");

QString readMonitorSetting(const QString &key)
{
    return SettingsStore::instance().ReadSetting(QStringLiteral("tarvelo"), QStringLiteral("ip"), key, Unset);
}

void storeMonitorSetting(const QString &key, const QString &value)
{
    SettingsStore::instance().WriteSetting(QStringLiteral("tarvelo"), QStringLiteral("ip"), key, value);
}

// A port on 127.0.0.1 where nothing listens: taken, then let go.
QString closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return QStringLiteral("0");
    return QString::number(probe.serverPort());
}

// The report page's reply as the report server of each behaviour gives it: `number` is the
// request's; other targets are the pages it sends the browser to.
LocalHttpServer::Reply behave(const QString &behaviour, int number, const QString &target, const QByteArray &head)
{
    LocalHttpServer::Reply reply;
    const auto page = [number](const QByteArray &inside, const QByteArray &after = {}) {
        return "<html><head>" + after + "</head><body style='margin:0'><pre>Respuesta " + QByteArray::number(number)
               + "\n" + inside + "</pre></body></html>";
    };
    const bool report = target.startsWith(ReportPath);
    if (target == QLatin1String("/gracias")) {
        reply.body = "<html><body>Gracias por informar.</body></html>";
    } else if (!report) {
        reply.status = "404 Not Found";
    } else if (behaviour == QLatin1String("alert")) {
        reply.body = page("<script>alert('Sucursal sin autorizar')</script>");
    } else if (behaviour == QLatin1String("confirm")) {
        reply.body = page("<span id=r></span><script>r.textContent = 'confirmar=' + confirm('¿Seguro?')</script>");
    } else if (behaviour == QLatin1String("prompt")) {
        reply.body = page("<span id=r></span><script>r.textContent = 'clave=' + prompt('Clave', 'x')</script>");
    } else if (behaviour == QLatin1String("window.open")) {
        reply.body = page("<script>window.open('/ventana', '_blank', 'width=200')</script>");
    } else if (behaviour == QLatin1String("asks before leaving")) {
        reply.body = page("<script>addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = 'x'; })</script>"
                          "<button style='position:fixed;inset:0'></button>");
    } else if (behaviour == QLatin1String("file chooser")) {
        reply.body = page("<input type=file style='position:fixed;inset:0;width:100%;height:100%'>");
    } else if (behaviour == QLatin1String("link")) {
        reply.body = page("<a href='/gracias' style='position:fixed;inset:0'></a>");
    } else if (behaviour == QLatin1String("meta refresh")) {
        reply.body = page({}, "<meta http-equiv='refresh' content='0; url=/gracias'>");
    } else if (behaviour == QLatin1String("slow body")) {
        reply.body = page(QByteArray(20000, 'x'));
        reply.bodySent = 100;
    } else if (behaviour == QLatin1String("redirect")) {
        reply.status = "302 Found";
        reply.headers = "Location: /gracias\r\n";
    } else if (behaviour == QLatin1String("redirect loop")) {
        reply.status = "302 Found";
        reply.headers = "Location: /bucle?" + QByteArray::number(number) + "\r\n";
    } else if (behaviour == QLatin1String("password") && !head.contains("\r\nAuthorization: Basic dXN1YXJpbzpjbGF2ZQ==\r\n")) {
        reply.status = "401 Unauthorized";
        reply.headers += "WWW-Authenticate: Basic realm=\"informes\"\r\n";
        reply.body = "<html><body>Acceso denegado</body></html>";
    } else if (behaviour == QLatin1String("oversized")) {
        reply.body = page(QByteArray(3 * 1024 * 1024, 'x'));
    } else if (behaviour == QLatin1String("no content")) {
        reply.status = "204 No Content";
        reply.headers.clear();
    } else if (behaviour == QLatin1String("download")) {
        reply.headers = "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=informe.bin\r\n";
        reply.body = QByteArray(5000, '\x01');
    } else {
        reply.body = page({});
    }
    // The loop goes on away from the report page: that page is asked for once a refresh.
    if (target.startsWith(QLatin1String("/bucle"))) {
        reply.status = "302 Found";
        reply.headers = "Location: /bucle?" + QByteArray::number(number) + "\r\n";
        reply.body.clear();
    }
    return reply;
}

QWidgetList visibleWindows()
{
    QWidgetList shown;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            shown.append(widget);
    }
    return shown;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no existe>");
}

// Answers like ScriptedDialogs, running `beforeAnswer` first: the operator mends the cause
// before choosing to retry.
class MendingDialogs : public ScriptedDialogs
{
public:
    std::function<void()> beforeAnswer;
    int askErrorChoice(const QString &title, const QString &text) override
    {
        if (beforeAnswer)
            beforeAnswer();
        return ScriptedDialogs::askErrorChoice(title, text);
    }
};

// Prints every message the program shows, so the parent process can read it.
class PrintingDialogs : public ScriptedDialogs
{
public:
    void showMessage(Icon icon, const QString &title, const QString &text) override
    {
        std::printf("message|%d|%s|%s\n", int(icon), qUtf8Printable(title), qUtf8Printable(text));
        std::fflush(stdout);
    }
};
} // namespace

class TstFrmTarvelo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void browserNotifications_data();
    void browserNotifications();
    void pageThatNeverEndsGivesWay();
    void firstStartControls_data();
    void firstStartControls();
    void firstStartSettingsAndRequest();
    void requestSentAtStart_data();
    void requestSentAtStart();
    void intervalField_data();
    void intervalField();
    void serverEditWaitsForAddressEdit();
    void garbledSettingsFile();
    void closing_data();
    void closing();
    void refusedAddress_data();
    void refusedAddress();
    void deadLinkRecorded_data();
    void deadLinkRecorded();
    void replyRecording_data();
    void replyRecording();
    void reloadsLoggedAndRecorded();
    void eachIntervalsTruthRecorded_data();
    void eachIntervalsTruthRecorded();
    void refreshLogShowsNewest();
    void browserContextMenu();
    void activation_data();
    void activation();
    void activationErrors_data();
    void activationErrors();
    void integrityFailureEndsProgram_data();
    void integrityFailureEndsProgram();
    void buttonsFromTheKeyboard_data();
    void buttonsFromTheKeyboard();
    void unstorableSettingNamedInStatus();
    // Last: it leaves Qt's Spanish texts installed.
    void qtTextsInSpanish();

private:
    FrmTarvelo *openWindow(const QString &commandLine = {});
    void storeReportAddress(const QString &pathAndQuery = ReportPath + QStringLiteral("?Sucursal="));
    void typeInto(const QString &field, const QString &text);
    void focus(const QString &control);
    bool waitForReplies(int count, int timeoutMs = 30000);
    template <class T>
    T *control(const QString &name) { return m_window->findChild<T *>(name); }

    LocalHttpServer m_server;
    // The same over TLS, with a certificate of its own that nobody trusts.
    std::unique_ptr<LocalHttpServer> m_tlsServer;
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_config, m_suite, m_program, m_temp;
    ScriptedDialogs *m_dialogs = nullptr;
    std::unique_ptr<FrmTarvelo> m_window;
    std::unique_ptr<QSignalSpy> m_replies;
    std::unique_ptr<QSignalSpy> m_statuses;
};

void TstFrmTarvelo::initTestCase()
{
    QVERIFY(m_server.start());
    QTemporaryDir folder;
    const QString certificate = folder.filePath(QStringLiteral("servidor.pem"));
    const QString key = folder.filePath(QStringLiteral("clave.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                              QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                                              QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                                              QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return;
    QFile certificateFile(certificate), keyFile(key);
    QVERIFY(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certificateFile.readAll()));
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_tlsServer = std::make_unique<LocalHttpServer>();
    m_tlsServer->useTls(tls);
    QVERIFY(m_tlsServer->start());
}

void TstFrmTarvelo::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_config = m_root->filePath(QStringLiteral("config"));
    m_suite = m_root->filePath(QStringLiteral("suite"));
    m_program = m_root->filePath(QStringLiteral("programa"));
    m_temp = m_root->filePath(QStringLiteral("temp"));
    for (const QString &folder : {m_config, m_suite, m_program, m_temp})
        QVERIFY(QDir().mkpath(folder));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config));
    qputenv("TARVELO_SUITE_DIR", QFile::encodeName(m_suite));
    for (const char *name : {"temp", "TEMP", "Temp"})
        qunsetenv(name);
    m_dialogs = &ScriptedDialogs::install();
    m_server.targets.clear();
}

void TstFrmTarvelo::cleanup()
{
    m_server.page = &LocalHttpServer::numberedPage;
    m_server.status = "200 OK";
    m_server.script = nullptr;
    m_server.setSilent(false);
    if (m_tlsServer)
        m_tlsServer->script = nullptr;
    m_replies.reset();
    m_statuses.reset();
    m_window.reset();
    // A request sent just before the window went may reach the server only now: not the next test's.
    QTest::qWait(200);
    QLocale::setDefault(QLocale::system());
}

FrmTarvelo *TstFrmTarvelo::openWindow(const QString &commandLine)
{
    m_window = std::make_unique<FrmTarvelo>(commandLine);
    m_window->setProgramFolder(m_program);
    m_replies = std::make_unique<QSignalSpy>(m_window.get(), &FrmTarvelo::replyHandled);
    m_statuses = std::make_unique<QSignalSpy>(control<WBrowser>(QStringLiteral("WBrowser")), &WBrowser::StatusTextChange);
    m_window->Form_Load();
    m_window->show();
    m_window->activateWindow();
    if (!QTest::qWaitForWindowActive(m_window.get()))
        qWarning("the monitor window did not become active");
    return m_window.get();
}

void TstFrmTarvelo::storeReportAddress(const QString &pathAndQuery)
{
    storeMonitorSetting(QStringLiteral("Host"), m_server.origin() + pathAndQuery);
}

void TstFrmTarvelo::focus(const QString &name)
{
    QWidget *widget = control<QWidget>(name);
    QVERIFY2(widget, qPrintable(name));
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(3, widget->height() / 2));
    QTRY_COMPARE(QApplication::focusWidget(), widget);
}

void TstFrmTarvelo::typeInto(const QString &field, const QString &text)
{
    focus(field);
    QTest::keyClick(control<QLineEdit>(field), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(control<QLineEdit>(field), Qt::Key_Delete);
    QTest::keyClicks(control<QLineEdit>(field), text);
}

bool TstFrmTarvelo::waitForReplies(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_replies->count() >= count; }, timeoutMs);
}

void TstFrmTarvelo::browserNotifications_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("httpStatus");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("document");
    // Every request ends in a document: the reply whatever its HTTP status, else the program's
    // own error page. ORIGIN is the test server's "http://127.0.0.1:PORT".
    const QString errorPage = QStringLiteral("No se pudo cargar la página de informes\nERROR=%1\nDIRECCION=%2\nFECHA=");
    QTest::newRow("page served") << "ORIGIN/admin/autorizar.asp?Sucursal=A-B" << QByteArray("200 OK") << false << false
                                 << "Listo" << "Respuesta ";
    QTest::newRow("address without a scheme requested as http")
        << "ORIGIN_WITHOUT_SCHEME/admin/autorizar.asp?Sucursal=A-B" << QByteArray("200 OK") << false << false << "Listo"
        << "Respuesta ";
    QTest::newRow("HTTP error reply with a page") << "ORIGIN/admin/autorizar.asp?Sucursal=A-B"
                                                  << QByteArray("500 Internal Server Error") << false << true
                                                  << "No se pudo cargar la página (respuesta HTTP 500): ORIGIN/admin/autorizar.asp?Sucursal=A-B"
                                                  << "Respuesta ";
    QTest::newRow("HTTP error reply") << "ORIGIN/favicon.ico" << QByteArray("200 OK") << false << true
                                      << "No se pudo cargar la página (respuesta HTTP 404): ORIGIN/favicon.ico" << "";
    QTest::newRow("nothing listening")
        << "http://127.0.0.1:CLOSED/x" << QByteArray("200 OK") << false << true
        << "No se pudo cargar la página (el servidor rechazó la conexión, error 1): http://127.0.0.1:CLOSED/x"
        << errorPage.arg("el servidor rechazó la conexión, error 1", "http://127.0.0.1:CLOSED/x");
    QTest::newRow("server that never answers, past the deadline")
        << "ORIGIN/admin/autorizar.asp?Sucursal=A-B" << QByteArray("200 OK") << true << true
        << "No se pudo cargar la página (el servidor no respondió en 1 s): ORIGIN/admin/autorizar.asp?Sucursal=A-B"
        << errorPage.arg("el servidor no respondió en 1 s", "ORIGIN/admin/autorizar.asp?Sucursal=A-B");
    QTest::newRow("not a web address")
        << "http://no es una dirección/" << QByteArray("200 OK") << false << true
        << "Dirección rechazada, no es una dirección web: http://no es una dirección/"
        << errorPage.arg("Dirección rechazada, no es una dirección web", "http://no es una dirección/");
    QTest::newRow("file address")
        << "file:///etc/passwd" << QByteArray("200 OK") << false << true
        << "Dirección rechazada, solo se admiten direcciones http y https: file:///etc/passwd"
        << errorPage.arg("Dirección rechazada, solo se admiten direcciones http y https", "file:///etc/passwd");
    QTest::newRow("script address")
        << "javascript:document.title" << QByteArray("200 OK") << false << true
        << "Dirección rechazada, solo se admiten direcciones http y https: javascript:document.title"
        << errorPage.arg("Dirección rechazada, solo se admiten direcciones http y https", "javascript:document.title");
}

void TstFrmTarvelo::browserNotifications()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, httpStatus);
    QFETCH(bool, silent);
    QFETCH(bool, fails);
    QFETCH(QString, status);
    QFETCH(QString, document);
    const QString hostAndPort = m_server.origin().mid(QStringLiteral("http://").size());
    const QString closed = closedPort();
    for (QString *text : {&address, &status, &document}) {
        text->replace(QStringLiteral("CLOSED"), closed);
        text->replace(QStringLiteral("ORIGIN_WITHOUT_SCHEME"), hostAndPort);
        text->replace(QStringLiteral("ORIGIN"), m_server.origin());
    }
    WBrowser browser;
    browser.setReplyDeadline(std::chrono::seconds(1));
    browser.resize(300, 100);
    browser.show();
    QSignalSpy statuses(&browser, &WBrowser::StatusTextChange);
    QSignalSpy completed(&browser, &WBrowser::NavigateComplete2);
    QSignalSpy failed(&browser, &WBrowser::NavigateError);
    m_server.status = httpStatus;
    m_server.setSilent(silent);
    m_server.page = [](int number) {
        return "<html><body style='margin:0'><a href='/enlace' style='display:block;width:120px;height:40px'>"
               "Respuesta " + QByteArray::number(number) + "</a></body></html>";
    };
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // The second time through Refresh: the same address, the same outcome.
        if (attempt == 1)
            browser.Navigate(address);
        else
            browser.Refresh();
        QTRY_COMPARE_WITH_TIMEOUT(completed.count(), attempt, 15000);
        QCOMPARE(failed.count(), fails ? attempt : 0);
        QCOMPARE(statuses.last().first().toString(), status);
        QString text;
        bool read = false;
        browser.documentText(this, [&](const QString &plain) {
            text = plain;
            read = true;
        });
        QTRY_VERIFY(read);
        QVERIFY2(text.startsWith(document), qPrintable(text));
    }
    m_server.setSilent(false);
    if (address.contains(QLatin1String("autorizar")))
        QCOMPARE(m_server.targetsFor(QStringLiteral("/admin/autorizar.asp")).size(), 2);
    if (!fails) {
        // Pointing at a link names it; moving off it brings the last status back.
        auto *page = browser.findChild<QWebEngineView *>();
        QSignalSpy hovered(page->page(), &QWebEnginePage::linkHovered);
        QWidget *surface = page->focusProxy();
        QVERIFY(surface);
        QTest::mouseMove(surface, QPoint(20, 12));
        if (hovered.wait(5000)) {
            QCOMPARE(statuses.last().first().toString(), QStringLiteral("Vínculo: ") + m_server.origin() + "/enlace");
            QTest::mouseMove(surface, QPoint(250, 90));
            QTRY_COMPARE(statuses.last().first().toString(), status);
        } else {
            QFAIL("no hover reported by the page");
        }
    }
}

void TstFrmTarvelo::pageThatNeverEndsGivesWay()
{
    WBrowser browser;
    browser.setReplyDeadline(std::chrono::seconds(1));
    browser.resize(300, 100);
    browser.show();
    QSignalSpy completed(&browser, &WBrowser::NavigateComplete2);
    QSignalSpy failed(&browser, &WBrowser::NavigateError);
    m_server.page = [](int number) {
        return number == 1 ? QByteArray("<html><body>Respuesta 1<script>for (;;) {}</script></body></html>")
                           : LocalHttpServer::numberedPage(number);
    };
    const QString address = m_server.origin() + ReportPath + QStringLiteral("?Sucursal=A-B");
    const auto documentText = [&] {
        QString text;
        bool read = false;
        browser.documentText(this, [&](const QString &plain) {
            text = plain;
            read = true;
        });
        return QTest::qWaitFor([&] { return read; }, 10000) ? text : QStringLiteral("<sin texto>");
    };
    browser.Navigate(address);
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 20000);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(1).toString(),
             QStringLiteral("No se pudo cargar la página (la página no terminó de mostrarse): ") + address);
    QVERIFY2(documentText().startsWith(QStringLiteral("No se pudo cargar la página de informes\nERROR=la página no terminó "
                                                      "de mostrarse\nDIRECCION=") + address),
             qPrintable(documentText()));
    // The next refresh is shown as ever.
    browser.Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 2, 15000);
    QCOMPARE(failed.count(), 1);
    QVERIFY2(documentText().startsWith(QStringLiteral("Respuesta ")), qPrintable(documentText()));
}

void TstFrmTarvelo::firstStartControls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Frame1") << "Frame1" << "FrmTarvelo" << QRect(0, 0, 4335, 2655) << "Configuración";
    QTest::newRow("Label1 index 0") << "Label1_0" << "Frame1" << QRect(120, 360, 2055, 255) << "Base de Datos a Informar";
    QTest::newRow("TxtBase") << "TxtBase" << "Frame1" << QRect(2280, 360, 1935, 285) << "ORBEL";
    QTest::newRow("Label1 index 1") << "Label1_1" << "Frame1" << QRect(120, 720, 2055, 255) << "Servidor a Informar";
    QTest::newRow("TxtServidor") << "TxtServidor" << "Frame1" << QRect(2280, 720, 1935, 285) << "REDODARA";
    QTest::newRow("Label2") << "Label2" << "Frame1" << QRect(120, 1080, 2055, 255) << "Intervalo de actualización";
    QTest::newRow("TxtIntervalo") << "TxtIntervalo" << "Frame1" << QRect(2280, 1080, 495, 285) << "150";
    QTest::newRow("Label3") << "Label3" << "Frame1" << QRect(2880, 1080, 1215, 255) << "Segundos";
    QTest::newRow("ChkEjecutar") << "ChkEjecutar" << "Frame1" << QRect(120, 1440, 2655, 255) << "&Ejecutar al Iniciar Windows";
    QTest::newRow("List1") << "List1" << "Frame1" << QRect(0, 1800, 4335, 645) << "";
    QTest::newRow("CmdActualizar") << "CmdActualizar" << "FrmTarvelo" << QRect(4440, 0, 975, 615) << "Actualizar";
    QTest::newRow("CmdCerrar") << "CmdCerrar" << "FrmTarvelo" << QRect(5400, 0, 975, 615) << "";
    QTest::newRow("TxtDireccion") << "TxtDireccion" << "FrmTarvelo" << QRect(4440, 600, 4455, 285)
                                  << MonitorLogic::defaultReportAddress();
    QTest::newRow("LblStatus") << "LblStatus" << "FrmTarvelo" << QRect(4440, 960, 4455, 255) << "";
    QTest::newRow("WBrowser") << "WBrowser" << "FrmTarvelo" << QRect(4440, 1200, 4455, 1455) << "";
}

void TstFrmTarvelo::firstStartControls()
{
    QFETCH(QString, name);
    QFETCH(QString, container);
    QFETCH(QRect, twips);
    QFETCH(QString, caption);
    // The default report address is not served here: the page only fails to load.
    openWindow();
    QWidget *widget = control<QWidget>(name);
    QVERIFY(widget);
    QVERIFY(widget->isVisible());
    QCOMPARE(widget->parentWidget()->objectName(), container);
    const double pixelsPerTwip = m_window->logicalDpiX() / 1440.0;
    QCOMPARE(widget->geometry(), QRect(qRound(twips.x() * pixelsPerTwip), qRound(twips.y() * pixelsPerTwip),
                                       qRound(twips.width() * pixelsPerTwip), qRound(twips.height() * pixelsPerTwip)));
    QString shown;
    if (auto *box = qobject_cast<QGroupBox *>(widget))
        shown = box->title();
    else if (auto *label = qobject_cast<QLabel *>(widget))
        shown = label == control<QLabel>(QStringLiteral("LblStatus")) ? QString() : label->text();
    else if (auto *field = qobject_cast<QLineEdit *>(widget))
        shown = field->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        shown = button->text();
    QCOMPARE(shown, caption);
}

void TstFrmTarvelo::firstStartSettingsAndRequest()
{
    openWindow();
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Tarvelar"));
    QVERIFY(!m_window->windowIcon().isNull());
    QVERIFY(!control<QToolButton>(QStringLiteral("CmdActualizar"))->icon().isNull());
    QVERIFY(!control<QToolButton>(QStringLiteral("CmdCerrar"))->icon().isNull());
    QCOMPARE(m_window->size(), QSize(593, 182));
    QCOMPARE(control<QLineEdit>(QStringLiteral("TxtDireccion"))->toolTip(), MonitorLogic::addressExample());
    QVERIFY(!control<QCheckBox>(QStringLiteral("ChkEjecutar"))->isChecked());
    auto *timer = control<QTimer>(QStringLiteral("Timer1"));
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 65535);
    QCOMPARE(m_window->timerPeriodMs(), 65535);
    QCOMPARE(m_window->intervalSeconds(), 150);
    // Starting stores nothing.
    for (const char *key : {"Base", "Server", "Minutos", "Host"})
        QCOMPARE(readMonitorSetting(QLatin1String(key)), Unset);
    // The request goes to the default address, whether or not anything serves it here.
    const QString request = MonitorLogic::defaultReportAddress() + QStringLiteral("REDODARA-ORBEL");
    QTRY_VERIFY(std::any_of(m_statuses->cbegin(), m_statuses->cend(), [&](const QList<QVariant> &status) {
        return status.first().toString() == QStringLiteral("Conectando con %1…").arg(request);
    }));
}

void TstFrmTarvelo::requestSentAtStart_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");
    const QString query = ReportPath + QStringLiteral("?Sucursal=");
    QTest::newRow("default fields") << Unset << Unset << query << query + "REDODARA-ORBEL";
    QTest::newRow("blanks around the names") << "  REDODARA " << " ORBEL  " << query << query + "REDODARA-ORBEL";
    QTest::newRow("address without equals sign") << Unset << Unset << "/informe" << "/informeREDODARA-ORBEL";
    QTest::newRow("blank inside the server name") << "RED ODARA" << "ORBEL" << query << query + "RED ODARA-ORBEL";
}

void TstFrmTarvelo::requestSentAtStart()
{
    QFETCH(QString, server);
    QFETCH(QString, database);
    QFETCH(QString, address);
    QFETCH(QString, expected);
    if (server != Unset)
        storeMonitorSetting(QStringLiteral("Server"), server);
    if (database != Unset)
        storeMonitorSetting(QStringLiteral("Base"), database);
    storeReportAddress(address);
    openWindow();
    QVERIFY(waitForReplies(1));
    QStringList received;
    for (const QString &target : std::as_const(m_server.targets)) {
        if (target != QLatin1String("/favicon.ico"))
            received.append(QUrl::fromPercentEncoding(target.toLatin1()));
    }
    QCOMPARE(received, QStringList{expected});
}

void TstFrmTarvelo::intervalField_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("periodMs");
    QTest::newRow("30 seconds") << "C" << "30" << 30000;
    QTest::newRow("66 seconds caps") << "C" << "66" << 65535;
    QTest::newRow("zero stops the refresh") << "C" << "0" << 0;
    QTest::newRow("blanks kept in the store") << "C" << " 45 " << 45000;
    QTest::newRow("decimal comma of the locale") << "es_ES" << "2,5" << 2000;
    QTest::newRow("not a number: default period") << "C" << "abc" << 65535;
    QTest::newRow("negative: default period") << "C" << "-20" << 65535;
    QTest::newRow("beyond 32 bits: capped") << "C" << "99999999999" << 65535;
}

void TstFrmTarvelo::intervalField()
{
    QFETCH(QString, locale);
    QFETCH(QString, typed);
    QFETCH(int, periodMs);
    QLocale::setDefault(QLocale(locale));
    storeReportAddress();
    openWindow();
    typeInto(QStringLiteral("TxtIntervalo"), typed);
    QCOMPARE(readMonitorSetting(QStringLiteral("Minutos")), Unset);
    focus(QStringLiteral("TxtBase"));

    QCOMPARE(readMonitorSetting(QStringLiteral("Minutos")), typed);
    auto *timer = control<QTimer>(QStringLiteral("Timer1"));
    QCOMPARE(m_window->timerPeriodMs(), periodMs);
    QCOMPARE(timer->isActive(), periodMs > 0);
    if (periodMs > 0)
        QCOMPARE(timer->interval(), periodMs);

    // The next start reads back what was typed, and still runs; the other settings are as they were.
    m_window.reset();
    openWindow();
    QCOMPARE(control<QLineEdit>(QStringLiteral("TxtIntervalo"))->text(), typed);
    QCOMPARE(m_window->timerPeriodMs(), periodMs);
    QCOMPARE(control<QLineEdit>(QStringLiteral("TxtBase"))->text(), QStringLiteral("ORBEL"));
    QCOMPARE(control<QLineEdit>(QStringLiteral("TxtServidor"))->text(), QStringLiteral("REDODARA"));
    QCOMPARE(control<QLineEdit>(QStringLiteral("TxtDireccion"))->text(),
             m_server.origin() + ReportPath + QStringLiteral("?Sucursal="));
}

void TstFrmTarvelo::serverEditWaitsForAddressEdit()
{
    storeReportAddress();
    openWindow();
    QVERIFY(waitForReplies(1));
    typeInto(QStringLiteral("TxtServidor"), QStringLiteral("NUEVO"));
    focus(QStringLiteral("TxtBase"));
    QCOMPARE(readMonitorSetting(QStringLiteral("Server")), QStringLiteral("NUEVO"));

    // A reload asks for the page last requested.
    QTest::mouseClick(control<QToolButton>(QStringLiteral("CmdActualizar")), Qt::LeftButton);
    QVERIFY(waitForReplies(2));
    QCOMPARE(m_server.targetsFor(ReportPath),
             QStringList(2, ReportPath + QStringLiteral("?Sucursal=REDODARA-ORBEL")));
    QCOMPARE(control<QListWidget>(QStringLiteral("List1"))->count(), 1);

    // Leaving the address field stores it and requests it at once, with the new name.
    typeInto(QStringLiteral("TxtDireccion"), m_server.origin() + QStringLiteral("/otro?S="));
    focus(QStringLiteral("TxtServidor"));
    QCOMPARE(readMonitorSetting(QStringLiteral("Host")), m_server.origin() + QStringLiteral("/otro?S="));
    QVERIFY(waitForReplies(3));
    QCOMPARE(m_server.targetsFor(QStringLiteral("/otro")), QStringList{QStringLiteral("/otro?S=NUEVO-ORBEL")});
}

void TstFrmTarvelo::garbledSettingsFile()
{
    // What can be read is used, the rest takes its default, and storing an edit keeps the garbage.
    const QByteArray garbage = "\xff\xfe basura sin igual\r\n";
    const QByteArray before = "[ip]\r\n" + garbage + "Base=CENTRAL\r\nMinutos\r\nHost=" + m_server.origin().toLatin1()
                              + "/admin/autorizar.asp?Sucursal=\r\n";
    QFile file(m_config + QStringLiteral("/tarvelo.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(before);
    file.close();
    openWindow();
    QCOMPARE(control<QLineEdit>(QStringLiteral("TxtBase"))->text(), QStringLiteral("CENTRAL"));
    QCOMPARE(control<QLineEdit>(QStringLiteral("TxtServidor"))->text(), QStringLiteral("REDODARA"));
    QCOMPARE(control<QLineEdit>(QStringLiteral("TxtIntervalo"))->text(), QStringLiteral("150"));
    typeInto(QStringLiteral("TxtServidor"), QStringLiteral("NORTE"));
    focus(QStringLiteral("TxtIntervalo"));
    const QByteArray after = fileBytes(file.fileName());
    QVERIFY2(after.startsWith("[ip]\r\n" + garbage + "Base=CENTRAL\r\n"), after.constData());
    QCOMPARE(readMonitorSetting(QStringLiteral("Server")), QStringLiteral("NORTE"));
}

void TstFrmTarvelo::closing_data()
{
    QTest::addColumn<bool>("byButton");
    QTest::addColumn<QString>("storedBase");
    QTest::newRow("close button stores the pending edit") << true << "OTRA";
    QTest::newRow("close box does not store it") << false << Unset;
}

void TstFrmTarvelo::closing()
{
    QFETCH(bool, byButton);
    QFETCH(QString, storedBase);
    storeReportAddress();
    openWindow();
    QSignalSpy ended(m_window.get(), &FrmTarvelo::programEnded);
    typeInto(QStringLiteral("TxtBase"), QStringLiteral("OTRA"));
    if (byButton)
        QTest::mouseClick(control<QToolButton>(QStringLiteral("CmdCerrar")), Qt::LeftButton);
    else
        m_window->close();
    QCOMPARE(ended.count(), 1);
    QVERIFY(!m_window->isVisible());
    QVERIFY(!control<QTimer>(QStringLiteral("Timer1"))->isActive());
    QCOMPARE(readMonitorSetting(QStringLiteral("Base")), storedBase);
    // After the end no browser event is handled any more.
    QTest::qWait(300);
    QCOMPARE(m_replies->count(), 0);
}

void TstFrmTarvelo::refusedAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not an address") << "esto no es una dirección" << "Dirección rechazada, no es una dirección web"
                                    << "Dirección rechazada, no es una dirección web";
    QTest::newRow("unsupported scheme") << "ftp://127.0.0.1/informe?S=" << "Dirección rechazada, solo se admiten direcciones http y https"
                                        << "Dirección rechazada, solo se admiten direcciones http y https";
    QTest::newRow("script address") << "javascript:alert(1)//" << "Dirección rechazada, solo se admiten direcciones http y https"
                                    << "Dirección rechazada, solo se admiten direcciones http y https";
    QTest::newRow("unreachable host") << "http://127.0.0.1:CLOSED/informe?S=" << "No se pudo cargar la página (el servidor rechazó la conexión, error 1)"
                                      << "el servidor rechazó la conexión, error 1";
}

void TstFrmTarvelo::refusedAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, status);
    QFETCH(QString, reason);
    address.replace(QStringLiteral("CLOSED"), closedPort());
    storeMonitorSetting(QStringLiteral("Host"), address);
    storeMonitorSetting(QStringLiteral("Minutos"), QStringLiteral("1"));
    openWindow(QStringLiteral("2 0042"));
    auto *label = control<QLabel>(QStringLiteral("LblStatus"));
    QTRY_VERIFY2(label->text().startsWith(status), qPrintable(label->text()));
    // The timer goes on reloading, and each reload meets the same refusal.
    auto *log = control<QListWidget>(QStringLiteral("List1"));
    QTRY_VERIFY_WITH_TIMEOUT(log->count() >= 3, 15000);
    QVERIFY(m_window->isVisible());
    QVERIFY(control<QTimer>(QStringLiteral("Timer1"))->isActive());
    QTRY_VERIFY2(label->text().startsWith(status), qPrintable(label->text()));
    // The program's own page is what the readers of the connection-state file get.
    const QString stateFile = m_program + QStringLiteral("/QV_0042.tmp");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(stateFile), 10000);
    const QString recorded = QString::fromUtf8(fileBytes(stateFile));
    QVERIFY2(recorded.startsWith(QStringLiteral("No se pudo cargar la página de informes\r\nERROR=") + reason
                                 + QStringLiteral("\r\nDIRECCION=")),
             qPrintable(recorded));
    QVERIFY2(recorded.endsWith(QStringLiteral("\r\nFIN\r\n")), qPrintable(recorded));
}

void TstFrmTarvelo::deadLinkRecorded_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("reason");
    QTest::newRow("server stopped") << false << "el servidor rechazó la conexión, error 1";
    QTest::newRow("server that accepts and never answers") << true
                                                           << "el servidor no respondió antes de la siguiente actualización";
}

void TstFrmTarvelo::deadLinkRecorded()
{
    QFETCH(bool, silent);
    QFETCH(QString, reason);
    qputenv("temp", QFile::encodeName(m_temp));
    const QString stateFile = m_temp + QStringLiteral("/QV_0042.tmp");
    m_server.page = [](int) { return QByteArray("<html><body><pre>SUCURSAL=REDODARA-ORBEL\nESTADO=AUTORIZADA\nFIN</pre></body></html>"); };
    storeMonitorSetting(QStringLiteral("Minutos"), QStringLiteral("3"));
    storeReportAddress();
    openWindow(QStringLiteral("2 0042"));
    const QByteArray authorised("SUCURSAL=REDODARA-ORBEL\r\nESTADO=AUTORIZADA\r\nFIN\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(fileBytes(stateFile), authorised, 15000);

    // The link dies: within an interval and the two-second wait the file says so.
    if (silent)
        m_server.setSilent(true);
    else
        m_server.stop();
    const QString expected = QStringLiteral("No se pudo cargar la página de informes\r\nERROR=%1\r\nDIRECCION=%2%3"
                                            "?Sucursal=REDODARA-ORBEL\r\nFECHA=")
                                 .arg(reason, m_server.origin(), ReportPath);
    QTRY_VERIFY2_WITH_TIMEOUT(QString::fromUtf8(fileBytes(stateFile)).startsWith(expected), fileBytes(stateFile).constData(),
                              15000);
    const QString recorded = QString::fromUtf8(fileBytes(stateFile));
    QVERIFY2(QRegularExpression(QStringLiteral("\r\nFECHA=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\r\nFIN\r\n$"))
                 .match(recorded).hasMatch(),
             qPrintable(recorded));
    QVERIFY(!recorded.contains(QLatin1String("AUTORIZADA")));
    QVERIFY(control<QTimer>(QStringLiteral("Timer1"))->isActive());

    // The server is back: the next reloads record its reply again.
    if (silent)
        m_server.setSilent(false);
    else
        QVERIFY(m_server.start());
    QTRY_COMPARE_WITH_TIMEOUT(fileBytes(stateFile), authorised, 20000);
}

void TstFrmTarvelo::replyRecording_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("tempName");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("httpStatus");
    const QByteArray page = "<html><body><p>Sucursal registrada</p></body></html>";
    QTest::newRow("no command line: not recorded") << "" << "temp" << page << QByteArray() << ""
        << QByteArray() << QByteArray("200 OK");
    QTest::newRow("command line 1: not recorded") << "1 0042" << "temp" << page << QByteArray() << ""
        << QByteArray() << QByteArray("200 OK");
    QTest::newRow("2 alone: QV_.tmp") << "2" << "temp" << page << QByteArray() << "temp/QV_.tmp"
                                      << QByteArray("Sucursal registrada\r\n") << QByteArray("200 OK");
    QTest::newRow("2 0042, TEMP in upper case") << "2 0042" << "TEMP" << page << QByteArray() << "temp/QV_0042.tmp"
                                                << QByteArray("Sucursal registrada\r\n") << QByteArray("200 OK");
    QTest::newRow("temp unset: program folder") << "2 0042" << "" << page << QByteArray() << "programa/QV_0042.tmp"
                                                << QByteArray("Sucursal registrada\r\n") << QByteArray("200 OK");
    QTest::newRow("two-line reply") << "2 0042" << "temp"
                                    << QByteArray("<html><body><pre>línea uno\nlínea dos</pre></body></html>")
                                    << QByteArray("anterior\r\n") << "temp/QV_0042.tmp"
                                    << QStringLiteral("línea uno\r\nlínea dos\r\n").toLocal8Bit() << QByteArray("200 OK");
    QTest::newRow("blank reply leaves the file") << "2 0042" << "temp" << QByteArray("<html><body>   </body></html>")
                                                 << QByteArray("anterior\r\n") << "temp/QV_0042.tmp"
                                                 << QByteArray("anterior\r\n") << QByteArray("200 OK");
    QTest::newRow("error reply recorded as it came") << "2 0042" << "temp" << page << QByteArray("anterior\r\n")
                                                     << "temp/QV_0042.tmp" << QByteArray("Sucursal registrada\r\n")
                                                     << QByteArray("503 Service Unavailable");
}

void TstFrmTarvelo::replyRecording()
{
    QFETCH(QString, commandLine);
    QFETCH(QString, tempName);
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, before);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, httpStatus);
    if (!tempName.isEmpty())
        qputenv(tempName.toLatin1().constData(), QFile::encodeName(m_temp));
    if (!before.isEmpty()) {
        QFile existing(m_root->filePath(file));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write(before);
    }
    m_server.page = [page](int) { return page; };
    m_server.status = httpStatus;
    storeReportAddress();
    openWindow(commandLine);
    QVERIFY(waitForReplies(1));

    if (file.isEmpty()) {
        QCOMPARE(QDir(m_temp).entryList(QDir::Files), QStringList());
        QCOMPARE(QDir(m_program).entryList(QDir::Files), QStringList());
        return;
    }
    QCOMPARE(fileBytes(m_root->filePath(file)), content);
}

void TstFrmTarvelo::reloadsLoggedAndRecorded()
{
    // The whole cycle: started with "2 0042", reloading every three seconds.
    QLocale::setDefault(QLocale(QStringLiteral("es_ES")));
    qputenv("temp", QFile::encodeName(m_temp));
    const QString stateFile = m_temp + QStringLiteral("/QV_0042.tmp");
    // A link planted at the file's name is replaced, and its target left alone.
    const QString planted = m_root->filePath(QStringLiteral("ajeno.txt"));
    QVERIFY(QFile(planted).open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(planted, stateFile));
    storeMonitorSetting(QStringLiteral("Minutos"), QStringLiteral("3"));
    storeReportAddress();
    openWindow(QStringLiteral("2 0042"));

    auto *log = control<QListWidget>(QStringLiteral("List1"));
    QVERIFY(QTest::qWaitFor([&] { return log->count() >= 3 && m_replies->count() >= 3; }, 60000));
    QTest::mouseClick(control<QToolButton>(QStringLiteral("CmdActualizar")), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return log->count() >= 4; }, 5000));
    control<QTimer>(QStringLiteral("Timer1"))->stop();
    // A reload that overtakes one still loading cancels it: count what completed.
    QVERIFY(waitForReplies(4));

    const QStringList requests = m_server.targetsFor(ReportPath);
    QVERIFY2(requests.size() >= 4, qPrintable(requests.join(QLatin1Char(' '))));
    QCOMPARE(requests, QStringList(requests.size(), ReportPath + QStringLiteral("?Sucursal=REDODARA-ORBEL")));

    // Spanish times, without the zone: "H:mm:ss".
    QTime previous;
    for (int row = 0; row < log->count(); ++row) {
        const QTime time = QTime::fromString(log->item(row)->text(), QStringLiteral("H:mm:ss"));
        QVERIFY2(time.isValid(), qPrintable(log->item(row)->text()));
        if (previous.isValid() && previous.hour() != 23)
            QVERIFY(time >= previous);
        previous = time;
    }

    QVERIFY(!QFileInfo(stateFile).isSymLink());
    QCOMPARE(fileBytes(planted), QByteArray());
    // The last reply handled is what the file keeps (a reload that overtook one still loading
    // may have recorded that one's failure for a moment).
    const QRegularExpression reply(QStringLiteral("^Respuesta (\\d+)\r\n$"));
    QTRY_VERIFY2_WITH_TIMEOUT(reply.match(QString::fromUtf8(fileBytes(stateFile))).hasMatch(), fileBytes(stateFile).constData(),
                              10000);
    QVERIFY(reply.match(QString::fromUtf8(fileBytes(stateFile))).captured(1).toInt() > 1);
}

void TstFrmTarvelo::eachIntervalsTruthRecorded_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("limitSetting");
    QTest::addColumn<bool>("clickInPage");
    QTest::addColumn<QString>("truth");
    QTest::addColumn<QString>("neverAsked");
    QTest::addColumn<QString>("userInAddress");
    // `truth`: the state file's whole text as a pattern, or "ERROR=" and the reason of the
    // program's own page. N is the request's number. `neverAsked`: where the page must not go.
    QTest::newRow("healthy") << "healthy" << false << "" << false << "Respuesta N\r\n" << "" << "";
    QTest::newRow("alert answered at once") << "alert" << false << "" << false << "Respuesta N\r\n" << "" << "";
    QTest::newRow("confirm answered no") << "confirm" << false << "" << false << "Respuesta N\r\nconfirmar=false\r\n" << "" << "";
    QTest::newRow("prompt answered with nothing") << "prompt" << false << "" << false << "Respuesta N\r\nclave=null\r\n" << "" << "";
    QTest::newRow("window.open opens nothing") << "window.open" << false << "" << false << "Respuesta N\r\n" << "/ventana" << "";
    QTest::newRow("page asking before it is left, after a click") << "asks before leaving" << false << "" << true
                                                                  << "Respuesta N\r\n" << "" << "";
    QTest::newRow("file chooser clicked") << "file chooser" << false << "" << true << "Respuesta N\r\n" << "" << "";
    QTest::newRow("link clicked") << "link" << false << "" << true << "Respuesta N\r\n" << "/gracias" << "";
    QTest::newRow("meta refresh to another page") << "meta refresh" << false << "" << false << "Respuesta N\r\n" << "/gracias" << "";
    QTest::newRow("body slower than the interval") << "slow body" << false << "" << false
                                                   << "ERROR=la respuesta no terminó de llegar" << "" << "";
    QTest::newRow("302 to another page") << "redirect" << false << "" << false << "Gracias por informar.\r\n" << "" << "";
    QTest::newRow("redirect loop") << "redirect loop" << false << "" << false
                                   << "ERROR=el servidor redirige demasiadas veces, error 10" << "" << "";
    QTest::newRow("user and password asked for") << "password" << false << "" << false
                                                 << "ERROR=el servidor pide usuario y contraseña (respuesta HTTP 401)" << "" << "";
    // The user and password of the address are offered once a refresh, and never shown.
    QTest::newRow("user and password in the address") << "password" << false << "" << false << "Respuesta N\r\n" << ""
                                                      << "usuario:clave@";
    QTest::newRow("wrong password in the address") << "password" << false << "" << false
                                                   << "ERROR=el servidor pide usuario y contraseña (respuesta HTTP 401)" << ""
                                                   << "usuario:otra@";
    QTest::newRow("oversized page") << "oversized" << false << "" << false << "ERROR=la respuesta supera el límite de 2 MB" << "" << "";
    QTest::newRow("page over the limit set") << "healthy" << false << "1" << false
                                             << "ERROR=la respuesta supera el límite de 1 KB" << "" << "";
    QTest::newRow("no content") << "no content" << false << "" << false
                                << "ERROR=el servidor respondió sin contenido (respuesta HTTP 204)" << "" << "";
    QTest::newRow("download") << "download" << false << "" << false
                              << "ERROR=el servidor envió un archivo en lugar de una página" << "" << "";
    QTest::newRow("certificate not trusted") << "healthy" << true << "" << false
                                             << "ERROR=el certificado del servidor 127.0.0.1 no es de confianza" << "" << "";
}

void TstFrmTarvelo::eachIntervalsTruthRecorded()
{
    QFETCH(QString, behaviour);
    QFETCH(bool, tls);
    QFETCH(QString, limitSetting);
    QFETCH(bool, clickInPage);
    QFETCH(QString, truth);
    QFETCH(QString, neverAsked);
    QFETCH(QString, userInAddress);
    if (tls && !m_tlsServer)
        QSKIP("no certificate could be made for the TLS server");
    LocalHttpServer &server = tls ? *m_tlsServer : m_server;
    server.targets.clear();
    qputenv("temp", QFile::encodeName(m_temp));
    const QString stateFile = m_temp + QStringLiteral("/QV_0042.tmp");
    const QString configured = ReportPath + QStringLiteral("?Sucursal=REDODARA-ORBEL");
    if (!limitSetting.isEmpty())
        storeMonitorSetting(QStringLiteral("LimiteRespuestaKB"), limitSetting);
    if (limitSetting == QLatin1String("1")) {
        // A page just over the kilobyte.
        server.page = [](int number) { return LocalHttpServer::numberedPage(number) + QByteArray(1024, ' '); };
    } else {
        server.script = [behaviour](int number, const QString &target, const QByteArray &head) {
            return behave(behaviour, number, target, head);
        };
    }
    storeMonitorSetting(QStringLiteral("Minutos"), QStringLiteral("1"));
    const QString scheme = server.origin().section(QLatin1String("://"), 0, 0) + QLatin1String("://");
    const QString hostAndPort = server.origin().section(QLatin1String("://"), 1);
    storeMonitorSetting(QStringLiteral("Host"), scheme + userInAddress + hostAndPort + ReportPath + QStringLiteral("?Sucursal="));
    const QString shownOrigin = scheme + userInAddress.section(QLatin1Char(':'), 0, 0)
                                + (userInAddress.isEmpty() ? QString() : QStringLiteral("@")) + hostAndPort;
    openWindow(QStringLiteral("2 0042"));

    QRegularExpression pattern;
    if (truth.startsWith(QLatin1String("ERROR="))) {
        pattern.setPattern(QStringLiteral("^No se pudo cargar la página de informes\r\n%1\r\nDIRECCION=%2\r\nFECHA=[0-9TZ:-]+\r\nFIN\r\n$")
                               .arg(QRegularExpression::escape(truth), QRegularExpression::escape(shownOrigin + configured)));
    } else {
        pattern.setPattern(QLatin1Char('^') + QRegularExpression::escape(truth).replace(QLatin1String("N"), QLatin1String("\\d+"))
                           + QLatin1Char('$'));
    }
    const auto recorded = [&] { return QString::fromUtf8(fileBytes(stateFile)); };
    QTRY_VERIFY2_WITH_TIMEOUT(pattern.match(recorded()).hasMatch(), qPrintable(recorded()), 15000);
    if (clickInPage) {
        QWidget *surface = control<WBrowser>(QStringLiteral("WBrowser"))->findChild<QWebEngineView *>()->focusProxy();
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(20, 20));
    }

    // Each interval asks the configured address again, once (over TLS no request gets through the
    // handshake: the refreshes go on), and no window but the monitor's opens.
    auto *log = control<QListWidget>(QStringLiteral("List1"));
    const int refreshes = log->count();
    const qsizetype asked = server.targetsFor(ReportPath).size();
    QTRY_VERIFY_WITH_TIMEOUT(log->count() >= refreshes + 2, 6000);
    if (!tls) {
        QTRY_VERIFY_WITH_TIMEOUT(server.targetsFor(ReportPath).size() >= asked + 2, 6000);
        QCOMPARE(server.targetsFor(ReportPath), QStringList(server.targetsFor(ReportPath).size(), configured));
        // Once, or twice with the address's user and password: never a burst.
        const int perRefresh = userInAddress.isEmpty() ? 1 : 2;
        QVERIFY2(server.targetsFor(ReportPath).size() <= (log->count() + 2) * perRefresh,
                 qPrintable(server.targets.join(QLatin1Char(' '))));
        // The page never went where its script, its markup or a click would take it.
        if (!neverAsked.isEmpty())
            QCOMPARE(server.targetsFor(neverAsked), QStringList());
    }
    QTRY_VERIFY2_WITH_TIMEOUT(pattern.match(recorded()).hasMatch(), qPrintable(recorded()), 5000);
    QCOMPARE(visibleWindows(), QWidgetList{m_window.get()});
    if (tls)
        return;

    // The server mends: within two intervals the file holds a reply to a later request.
    const int mendedAt = int(server.targets.size());
    server.script = nullptr;
    server.page = &LocalHttpServer::numberedPage;
    const QRegularExpression healthy(QStringLiteral("^Respuesta (\\d+)\r\n$"));
    QTRY_VERIFY2_WITH_TIMEOUT(healthy.match(recorded()).captured(1).toInt() > mendedAt, qPrintable(recorded()), 8000);
    QCOMPARE(visibleWindows(), QWidgetList{m_window.get()});
}

void TstFrmTarvelo::refreshLogShowsNewest()
{
    storeReportAddress();
    openWindow();
    QVERIFY(waitForReplies(1));
    control<QTimer>(QStringLiteral("Timer1"))->stop();
    m_server.setSilent(true);
    auto *log = control<QListWidget>(QStringLiteral("List1"));
    auto *button = control<QToolButton>(QStringLiteral("CmdActualizar"));
    const auto newestInView = [log] {
        const QRect newest = log->visualItemRect(log->item(log->count() - 1));
        return log->viewport()->rect().contains(newest);
    };
    for (int click = 1; click <= 5; ++click)
        QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(log->count(), 5);
    QVERIFY(newestInView());
    // A long day: the oldest times give way, the newest stays in view.
    for (int click = 6; click <= 1003; ++click)
        button->click();
    QCOMPARE(log->count(), 1000);
    QVERIFY(newestInView());
    const QListWidgetItem *secondOldest = log->item(1);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(log->count(), 1000);
    QCOMPARE(log->item(0), secondOldest);
    QVERIFY(newestInView());
}

void TstFrmTarvelo::browserContextMenu()
{
    storeReportAddress();
    openWindow();
    QVERIFY(waitForReplies(1));
    control<QTimer>(QStringLiteral("Timer1"))->stop();
    const qsizetype asked = m_server.targetsFor(ReportPath).size();
    QWidget *surface = control<WBrowser>(QStringLiteral("WBrowser"))->findChild<QWebEngineView *>()->focusProxy();
    QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(20, 10));
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr);
    QStringList entries;
    for (QAction *action : menu->actions())
        entries.append(action->text());
    QCOMPARE(entries, QStringList({QStringLiteral("Recargar"), QStringLiteral("Copiar"), QStringLiteral("Seleccionar todo")}));
    // Recargar asks the configured address again.
    menu->actions().first()->trigger();
    menu->close();
    QTRY_COMPARE(m_server.targetsFor(ReportPath).size(), asked + 1);
    QTRY_COMPARE(visibleWindows(), QWidgetList{m_window.get()});
}

void TstFrmTarvelo::activation_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("arguments");
    QTest::newRow("plain program folder") << "programa" << "" << "";
    QTest::newRow("program folder with a blank") << "mi programa" << "" << "";
    // The session's monitor goes on writing the state file.
    QTest::newRow("started with a command line") << "programa" << "2 0042" << " 2 0042";
    QTest::newRow("command line, folder with a blank") << "mi programa" << "2 0042" << " 2 0042";
}

void TstFrmTarvelo::activation()
{
    QFETCH(QString, folderName);
    QFETCH(QString, commandLine);
    QFETCH(QString, arguments);
    const QString folder = m_root->filePath(folderName);
    QVERIFY(QDir().mkpath(folder));
    const QString executable = MonitorLogic::monitorExecutablePath(folder);
    QVERIFY(QFile(executable).open(QIODevice::WriteOnly));
    storeReportAddress();
    openWindow(commandLine);
    m_window->setProgramFolder(folder);

    const QString entry = m_config + QStringLiteral("/autostart/Tarvelo.desktop");
    const QString station = m_suite + QStringLiteral("/DE000re.INI");
    SystemServices &system = SystemServices::instance();
    const QString section = system.StationIdPart1().toUpper() + QLatin1Char('|') + system.StationIdPart2().toUpper();
    const auto record = [&] {
        return SettingsStore::instance().ReadSetting(QStringLiteral("DE000re.INI"), section, QStringLiteral("QvTarvelo"), Unset);
    };

    QTest::mouseClick(control<QCheckBox>(QStringLiteral("ChkEjecutar")), Qt::LeftButton);
    QVERIFY(control<QCheckBox>(QStringLiteral("ChkEjecutar"))->isChecked());
    const QByteArray written = fileBytes(entry);
    QVERIFY2(written.contains("[Desktop Entry]\nType=Application\nName=Tarvelo\n"), written.constData());
    QVERIFY2(written.contains("\nExec=" + DesktopEntry::execArgument(executable).toUtf8() + arguments.toUtf8() + "\n"),
             written.constData());
    QCOMPARE(record(), QStringLiteral("1"));
    QVERIFY(fileBytes(station).contains(section.toUtf8()));

    QTest::mouseClick(control<QCheckBox>(QStringLiteral("ChkEjecutar")), Qt::LeftButton);
    QVERIFY(!QFile::exists(entry));
    QCOMPARE(record(), QStringLiteral("0"));
    QCOMPARE(m_dialogs->shown.size(), 0);
}

void TstFrmTarvelo::activationErrors_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<bool>("entryWritten");
    QTest::addColumn<QString>("record");
    QTest::newRow("entry fails, answered 5: the record is still written") << "entry" << QList<int>{5} << false << "1";
    QTest::newRow("entry fails, answered 3: the rest abandoned") << "entry" << QList<int>{3} << false << Unset;
    QTest::newRow("entry fails, mended and answered 4: retried") << "entry" << QList<int>{4} << true << "1";
    QTest::newRow("station file missing, answered 5") << "station" << QList<int>{5} << true << Unset;
}

void TstFrmTarvelo::activationErrors()
{
    QFETCH(QString, failure);
    QFETCH(QList<int>, answers);
    QFETCH(bool, entryWritten);
    QFETCH(QString, record);
    auto dialogs = std::make_unique<MendingDialogs>();
    MendingDialogs &operatorSide = *dialogs;
    UiServices::installDialogs(std::move(dialogs));
    for (int answer : answers)
        operatorSide.errorAnswers.enqueue(answer);
    QVERIFY(QFile(MonitorLogic::monitorExecutablePath(m_program)).open(QIODevice::WriteOnly));

    // A file where the autostart folder belongs: the entry cannot be written.
    const QString autostart = m_config + QStringLiteral("/autostart");
    if (failure == QLatin1String("entry")) {
        QVERIFY(QFile(autostart).open(QIODevice::WriteOnly));
        if (answers.first() == 4)
            operatorSide.beforeAnswer = [autostart] { QFile::remove(autostart); };
    } else {
        qputenv("TARVELO_SUITE_DIR", QFile::encodeName(m_root->filePath(QStringLiteral("no-existe"))));
    }
    storeReportAddress();
    openWindow();
    QTest::mouseClick(control<QCheckBox>(QStringLiteral("ChkEjecutar")), Qt::LeftButton);

    QCOMPARE(operatorSide.errors().size(), 1);
    QCOMPARE(operatorSide.errors().first().title, QStringLiteral("Aviso al operador"));
    QCOMPARE(QFile::exists(autostart + QStringLiteral("/Tarvelo.desktop")), entryWritten);
    SystemServices &system = SystemServices::instance();
    const QString section = system.StationIdPart1().toUpper() + QLatin1Char('|') + system.StationIdPart2().toUpper();
    QCOMPARE(SettingsStore::instance().ReadSetting(QStringLiteral("DE000re.INI"), section, QStringLiteral("QvTarvelo"), Unset),
             record);
    // Nothing half-written stays behind in the folders that were written.
    for (const QString &folder : {m_suite, autostart})
        QCOMPARE(QDir(folder).entryList(QStringList{QStringLiteral(".*.??????")}, QDir::Files | QDir::Hidden), QStringList());
}

void TstFrmTarvelo::integrityFailureEndsProgram_data()
{
    QTest::addColumn<bool>("checkedBefore");
    QTest::newRow("box becoming checked") << false;
    QTest::newRow("box becoming unchecked") << true;
}

void TstFrmTarvelo::integrityFailureEndsProgram()
{
    QFETCH(bool, checkedBefore);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TST_FRMTARVELO_CHILD"), checkedBefore ? QStringLiteral("unchecking")
                                                                             : QStringLiteral("checking"));
    environment.insert(QStringLiteral("TST_FRMTARVELO_PROGRAM"), m_program);
    environment.insert(QStringLiteral("TST_FRMTARVELO_HOST"), m_server.origin() + ReportPath + QStringLiteral("?S="));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 1, qPrintable(output + QString::fromUtf8(child.readAllStandardError())));
    QCOMPARE(output,
             QStringLiteral("message|%1|Aviso al operador!!!|Error en la integridad de los archivos del Sistema (Tarvelo), "
                            "comuniquese con  soporte tecnico!!!\n")
                 .arg(int(OperatorDialogs::Icon::Critical)));
    QVERIFY(!QFile::exists(m_config + QStringLiteral("/autostart")));
    QVERIFY(!QFile::exists(m_suite + QStringLiteral("/DE000re.INI")));
}

void TstFrmTarvelo::buttonsFromTheKeyboard_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::newRow("Enter on Actualizar") << "CmdActualizar" << int(Qt::Key_Return);
    QTest::newRow("keypad Enter on Actualizar") << "CmdActualizar" << int(Qt::Key_Enter);
    QTest::newRow("Space on Actualizar") << "CmdActualizar" << int(Qt::Key_Space);
    QTest::newRow("Enter on Cerrar") << "CmdCerrar" << int(Qt::Key_Return);
    QTest::newRow("Space on Cerrar") << "CmdCerrar" << int(Qt::Key_Space);
}

void TstFrmTarvelo::buttonsFromTheKeyboard()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    storeReportAddress();
    openWindow();
    QVERIFY(waitForReplies(1));
    QSignalSpy ended(m_window.get(), &FrmTarvelo::programEnded);
    auto *target = control<QToolButton>(button);
    target->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(target, Qt::Key(key));
    const bool closes = button == QLatin1String("CmdCerrar");
    QCOMPARE(ended.count(), closes ? 1 : 0);
    QCOMPARE(control<QListWidget>(QStringLiteral("List1"))->count(), closes ? 0 : 1);
}

void TstFrmTarvelo::unstorableSettingNamedInStatus()
{
    storeReportAddress();
    openWindow();
    QVERIFY(waitForReplies(1));
    // A folder where the settings file belongs.
    const QString settings = m_config + QStringLiteral("/tarvelo.ini");
    QVERIFY(QFile::remove(settings));
    QVERIFY(QDir().mkpath(settings));
    typeInto(QStringLiteral("TxtIntervalo"), QStringLiteral("30"));
    focus(QStringLiteral("TxtBase"));
    QCOMPARE(control<QLabel>(QStringLiteral("LblStatus"))->text(),
             QStringLiteral("No se pudo guardar «Minutos»: No se puede escribir %1: hay una carpeta con ese nombre").arg(settings));
    // What was typed stays, and runs.
    QCOMPARE(control<QLineEdit>(QStringLiteral("TxtIntervalo"))->text(), QStringLiteral("30"));
    QCOMPARE(control<QTimer>(QStringLiteral("Timer1"))->interval(), 30000);
    QCOMPARE(m_dialogs->shown.size(), 0);
    QCOMPARE(m_dialogs->errors().size(), 0);
}

void TstFrmTarvelo::qtTextsInSpanish()
{
    QCOMPARE(installQtSpanish(*qApp, {QStringLiteral("qtbase"), QStringLiteral("qtwebengine")}), QStringList());
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral("Aceptar"));
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancelar"));
    QLineEdit field(QStringLiteral("texto"));
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList entries;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            entries.append(action->text().section(QLatin1Char('\t'), 0, 0));
    }
    QCOMPARE(entries, QStringList({QStringLiteral("&Deshacer"), QStringLiteral("&Rehacer"), QStringLiteral("Cor&tar"),
                                   QStringLiteral("&Copiar"), QStringLiteral("&Pegar"), QStringLiteral("Borrar"),
                                   QStringLiteral("Seleccionar todo")}));
}

// The child of integrityFailureEndsProgram: the monitor with no executable in its folder;
// clicking the check box must end this process before the line after the click.
static int runIntegrityChild(const QString &mode)
{
    UiServices::installDialogs(std::make_unique<PrintingDialogs>());
    SettingsStore::instance().WriteSetting(QStringLiteral("tarvelo"), QStringLiteral("ip"), QStringLiteral("Host"),
                                           qEnvironmentVariable("TST_FRMTARVELO_HOST"));
    FrmTarvelo window({});
    window.setProgramFolder(qEnvironmentVariable("TST_FRMTARVELO_PROGRAM"));
    window.Form_Load();
    window.show();
    auto *box = window.findChild<QCheckBox *>(QStringLiteral("ChkEjecutar"));
    box->setChecked(mode == QLatin1String("unchecking"));
    QTest::mouseClick(box, Qt::LeftButton);
    std::printf("the program went on after the integrity failure\n");
    return 0;
}

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QString child = qEnvironmentVariable("TST_FRMTARVELO_CHILD");
    if (!child.isEmpty())
        return runIntegrityChild(child);
    TstFrmTarvelo test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_frmtarvelo.moc"
