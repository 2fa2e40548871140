#include "AtomicFile.h"
#include "BrowserRules.h"
#include "CommandLineHelp.h"
#include "ErrorSteps.h"
#include "Numbers.h"
#include "ScriptedDialogs.h"
#include "TextOps.h"
#include "Twips.h"
#include "UiServices.h"
#include "VbError.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <QDir>
#include <sys/stat.h>

class TestPlatformCore : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_dialogs = &ScriptedDialogs::install(); }

    void skippingRunsEveryStep();
    void reportingSteps_data();
    void reportingSteps();
    void reportErrorShowsLabelAndNumber();

    void roundHalfEven_data();
    void roundHalfEven();
    void leadingNumber_data();
    void leadingNumber();
    void textOps();
    void twips();

    void atomicReplaceReplacesLinkNotTarget();
    void atomicReplaceFailureKeepsOldContent();
    void atomicReplaceModes();
    void addressesWithoutScheme_data();
    void addressesWithoutScheme();
    void networkFailures_data();
    void networkFailures();
    void repliesThatAreNoPage_data();
    void repliesThatAreNoPage();
    void replyBodyAsPage_data();
    void replyBodyAsPage();
    void failureTextsOfTheBrowser();
    void optionHelpLines_data();
    void optionHelpLines();
    void pageForALoadWithoutReply();

private:
    ScriptedDialogs *m_dialogs = nullptr;
};

void TestPlatformCore::skippingRunsEveryStep()
{
    QStringList ran;
    runSkippingFailures({
        [&] { ran << "a"; },
        [&] { throw VbError(5, "x"); },
        [&] { ran << "c"; },
    });
    QCOMPARE(ran, QStringList({"a", "c"}));
    QVERIFY(m_dialogs->shown.isEmpty());
}

void TestPlatformCore::reportingSteps_data()
{
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("ran");
    QTest::addColumn<int>("reports");
    QTest::addColumn<bool>("completed");
    // Step b fails on its first two tries.
    QTest::newRow("4 retries the failed step") << QList<int>{4, 4} << QStringList{"a", "b", "c"} << 2 << true;
    QTest::newRow("5 goes on with the next") << QList<int>{5} << QStringList{"a", "c"} << 1 << true;
    QTest::newRow("other answer leaves") << QList<int>{3} << QStringList{"a"} << 1 << false;
    QTest::newRow("retry then go on") << QList<int>{4, 5} << QStringList{"a", "c"} << 2 << true;
}

void TestPlatformCore::reportingSteps()
{
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, ran);
    QFETCH(int, reports);
    QFETCH(bool, completed);
    for (int a : answers)
        m_dialogs->errorAnswers.enqueue(a);
    QStringList done;
    int failuresLeft = 2;
    const StepsOutcome outcome = runReportingFailures(QStringLiteral("FORM_LOAD"), {
        [&] { done << "a"; },
        [&] {
            if (failuresLeft-- > 0)
                throw VbError(3265, "falta");
            done << "b";
        },
        [&] { done << "c"; },
    });
    QCOMPARE(done, ran);
    QCOMPARE(m_dialogs->errors().size(), reports);
    QCOMPARE(outcome == StepsOutcome::Completed, completed);
}

void TestPlatformCore::reportErrorShowsLabelAndNumber()
{
    m_dialogs->errorAnswers.enqueue(5);
    QCOMPARE(UiServices::instance().ReportError(VbError(3265, QStringLiteral("No está")), QStringLiteral("Cfg")), 5);
    QCOMPARE(m_dialogs->errors().at(0).title, QStringLiteral("Cfg"));
    QVERIFY(m_dialogs->errors().at(0).text.contains(QStringLiteral("3265")));
    QVERIFY(m_dialogs->errors().at(0).text.contains(QStringLiteral("No está")));
}

void TestPlatformCore::roundHalfEven_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("expected");
    QTest::newRow("2.5 down") << 2.5 << 2.0;
    QTest::newRow("3.5 up") << 3.5 << 4.0;
    QTest::newRow("-2.5") << -2.5 << -2.0;
    QTest::newRow("2.6") << 2.6 << 3.0;
    QTest::newRow("whole") << 7.0 << 7.0;
}

void TestPlatformCore::roundHalfEven()
{
    QFETCH(double, value);
    QFETCH(double, expected);
    QCOMPARE(::roundHalfEven(value), expected);
}

void TestPlatformCore::leadingNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");
    QTest::newRow("plain") << "250" << 250.0;
    QTest::newRow("leading blanks") << "  12.5" << 12.5;
    QTest::newRow("trailing text") << "12abc" << 12.0;
    QTest::newRow("text") << "abc" << 0.0;
    QTest::newRow("blank") << " " << 0.0;
    QTest::newRow("comma is not a decimal point") << "2,5" << 2.0;
    QTest::newRow("negative") << "-3.25" << -3.25;
    QTest::newRow("exponent") << "1e3" << 1000.0;
}

void TestPlatformCore::leadingNumber()
{
    QFETCH(QString, text);
    QFETCH(double, expected);
    QCOMPARE(::leadingNumber(text), expected);
}

void TestPlatformCore::textOps()
{
    QCOMPARE(TextOps::replaceText(QString::fromUtf16(u"V_MA\0\xff", 6), QChar(0), QChar(255)).trimmed(), QStringLiteral("V_MA"));
    QCOMPARE(TextOps::splitReplace(QStringLiteral(",A|B,"), QStringLiteral("|"), QStringLiteral(",")), QStringLiteral(",A,B,"));
    QCOMPARE(TextOps::textToLong(QStringLiteral("3")), 3);
    QCOMPARE(TextOps::textToLong(QStringLiteral("99999999999")), std::numeric_limits<qint32>::max());
    QCOMPARE(TextOps::textToLong(QStringLiteral("x")), 0);
}

void TestPlatformCore::twips()
{
    QCOMPARE(twipsToPixels(8895), 593);
    QCOMPARE(twipsToPixels(1440, 144), 144);
    QCOMPARE(pixelsToTwips(10), 150.0);
    QCOMPARE(twipsRect(4440, 600, 4455, 285), QRect(296, 40, 297, 19));
}

void TestPlatformCore::atomicReplaceReplacesLinkNotTarget()
{
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim"));
    const QString name = dir.filePath(QStringLiteral("QV_.tmp"));
    {
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    QVERIFY(QFile::link(victim, name));
    replaceFileContents(name, "reply\r\n");
    QFile v(victim);
    QVERIFY(v.open(QIODevice::ReadOnly));
    QCOMPARE(v.readAll(), QByteArray("keep"));
    QVERIFY(!QFileInfo(name).isSymLink());
    QFile n(name);
    QVERIFY(n.open(QIODevice::ReadOnly));
    QCOMPARE(n.readAll(), QByteArray("reply\r\n"));
}

void TestPlatformCore::atomicReplaceFailureKeepsOldContent()
{
    // A name of 250 characters is a valid file name, but the temporary file beside it (".",
    // the name, ".XXXXXX") is longer than any folder allows, so the replacement fails.
    QTemporaryDir dir;
    const QString name = dir.filePath(QString(250, u'q'));
    {
        QFile old(name);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old reply\r\n");
    }
    QVERIFY_THROWS_EXCEPTION(VbError, replaceFileContents(name, "new reply\r\n"));
    QFile kept(name);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old reply\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QString(250, u'q')});
}

void TestPlatformCore::atomicReplaceModes()
{
    // Other accounts of the station read the connection-state file: a new one is not private.
    const mode_t previousMask = ::umask(022);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("QV_0042.tmp"));
    replaceFileContents(name, "ESTADO=AUTORIZADA\r\n");
    const auto mode = [&] {
        struct stat info;
        return ::stat(QFile::encodeName(name).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    QCOMPARE(mode(), 0644);
    // An existing file keeps the mode its owner gave it.
    QVERIFY(QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    replaceFileContents(name, "FIN\r\n");
    QCOMPARE(mode(), 0600);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("QV_0042.tmp")});
    ::umask(previousMask);
}

void TestPlatformCore::addressesWithoutScheme_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("requested");
    QTest::addColumn<bool>("refused");
    QTest::newRow("address and port") << "127.0.0.1:8080/admin/autorizar.asp?Sucursal="
                                      << "http://127.0.0.1:8080/admin/autorizar.asp?Sucursal=" << false;
    QTest::newRow("host name and path") << "servidor/admin/autorizar.asp" << "http://servidor/admin/autorizar.asp" << false;
    QTest::newRow("host:port is no scheme") << "localhost:8080/x" << "http://localhost:8080/x" << false;
    QTest::newRow("https kept") << "https://h/x" << "https://h/x" << false;
    QTest::newRow("scheme in capitals kept") << "HTTP://H/x" << "HTTP://H/x" << false;
    QTest::newRow("script refused") << "javascript:alert(1)" << "javascript:alert(1)" << true;
    QTest::newRow("local file refused") << "file:///etc/passwd" << "file:///etc/passwd" << true;
    QTest::newRow("mail refused") << "mailto:a@b" << "mailto:a@b" << true;
}

void TestPlatformCore::addressesWithoutScheme()
{
    QFETCH(QString, typed);
    QFETCH(QString, requested);
    QFETCH(bool, refused);
    QCOMPARE(BrowserRules::withDefaultScheme(typed), requested);
    QCOMPARE(!BrowserRules::refusalReason(requested).isEmpty(), refused);
}

void TestPlatformCore::networkFailures_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("replyBegun");
    QTest::addColumn<QString>("reason");
    QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError) << false << "el servidor rechazó la conexión, error 1";
    QTest::newRow("closed before replying") << int(QNetworkReply::RemoteHostClosedError) << false
                                            << "el servidor cerró la conexión sin responder, error 2";
    QTest::newRow("cut in the middle of the reply") << int(QNetworkReply::RemoteHostClosedError) << true
                                                    << "la conexión con el servidor se cortó, error 2";
    QTest::newRow("name not found") << int(QNetworkReply::HostNotFoundError) << false
                                    << "no se encontró el nombre del servidor, error 3";
    QTest::newRow("secure connection failed") << int(QNetworkReply::SslHandshakeFailedError) << false
                                              << "no se pudo establecer una conexión segura con el servidor, error 6";
    QTest::newRow("redirect loop") << int(QNetworkReply::TooManyRedirectsError) << false
                                   << "el servidor redirige demasiadas veces, error 10";
    QTest::newRow("https redirected to http") << int(QNetworkReply::InsecureRedirectError) << false
                                              << "el servidor redirige a una dirección no segura, error 11";
    QTest::newRow("proxy asks for a password") << int(QNetworkReply::ProxyAuthenticationRequiredError) << false
                                               << "el proxy pide usuario y contraseña, error 105";
    QTest::newRow("not HTTP") << int(QNetworkReply::ProtocolFailure) << true
                              << "la respuesta del servidor no es HTTP válido, error 399";
    QTest::newRow("any other: its number") << int(QNetworkReply::UnknownNetworkError) << false << "error de red no identificado, error 99";
}

void TestPlatformCore::networkFailures()
{
    QFETCH(int, error);
    QFETCH(bool, replyBegun);
    QFETCH(QString, reason);
    QCOMPARE(BrowserRules::networkFailureReason(QNetworkReply::NetworkError(error), replyBegun), reason);
}

void TestPlatformCore::repliesThatAreNoPage_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<QString>("reason");
    QTest::newRow("page") << 200 << QByteArray("text/html; charset=utf-8") << QByteArray() << "";
    QTest::newRow("page without a type") << 200 << QByteArray() << QByteArray() << "";
    QTest::newRow("plain text") << 200 << QByteArray("text/plain") << QByteArray() << "";
    QTest::newRow("server error with its page") << 500 << QByteArray("text/html") << QByteArray() << "";
    QTest::newRow("user and password asked for") << 401 << QByteArray("text/html") << QByteArray()
                                                 << "el servidor pide usuario y contraseña (respuesta HTTP 401)";
    QTest::newRow("proxy user and password asked for") << 407 << QByteArray("text/html") << QByteArray()
                                                       << "el servidor pide usuario y contraseña (respuesta HTTP 407)";
    QTest::newRow("no content") << 204 << QByteArray() << QByteArray()
                                << "el servidor respondió sin contenido (respuesta HTTP 204)";
    QTest::newRow("attachment") << 200 << QByteArray("text/plain") << QByteArray("Attachment; filename=\"a.txt\"")
                                << "el servidor envió un archivo en lugar de una página";
    QTest::newRow("binary file") << 200 << QByteArray("application/octet-stream") << QByteArray()
                                 << "el servidor envió un archivo en lugar de una página";
    QTest::newRow("picture") << 200 << QByteArray("image/png") << QByteArray()
                             << "el servidor envió un archivo en lugar de una página";
}

void TestPlatformCore::repliesThatAreNoPage()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, disposition);
    QFETCH(QString, reason);
    QCOMPARE(BrowserRules::unusableReplyReason({status, contentType, disposition}), reason);
}

void TestPlatformCore::replyBodyAsPage_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("html");
    QTest::newRow("UTF-8 named in the head") << QByteArray("<p>Año</p>") << QByteArray("text/html; charset=utf-8")
                                             << "<p>Año</p>";
    QTest::newRow("Latin-1 named in the head") << QByteArray("<p>A\xf1o</p>") << QByteArray("text/html;charset=ISO-8859-1")
                                               << "<p>Año</p>";
    QTest::newRow("charset in the page's own markup")
        << QByteArray("<meta charset=\"iso-8859-1\"><p>A\xf1o</p>") << QByteArray("text/html")
        << "<meta charset=\"iso-8859-1\"><p>Año</p>";
    QTest::newRow("nothing named: UTF-8") << QByteArray("<p>Año</p>") << QByteArray() << "<p>Año</p>";
    QTest::newRow("plain text shown as text") << QByteArray("ESTADO=<AUTORIZADA>") << QByteArray("text/plain")
                                              << "<pre style=\"word-wrap:break-word;white-space:pre-wrap\">"
                                                 "ESTADO=&lt;AUTORIZADA&gt;</pre>";
}

void TestPlatformCore::replyBodyAsPage()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, html);
    QCOMPARE(BrowserRules::pageHtml(body, contentType), html);
}

// Its text has the report server's reply shape: KEY=value lines, FIN last, values escaped.
void TestPlatformCore::pageForALoadWithoutReply()
{
    const QDateTime when(QDate(2026, 12, 13), QTime(10, 30, 5), Qt::UTC);
    QCOMPARE(BrowserRules::errorPage(QStringLiteral("http://x/?a=1&b=<2>"), when, QStringLiteral("el servidor dijo 'no' & \"no\"")),
             QStringLiteral("<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\">"
                            "<title>Sin respuesta del servidor de informes</title></head>"
                            "<body style=\"font:11px sans-serif;margin:3px;color:#222\">"
                            "<b style=\"color:#b00\">No se pudo cargar la página de informes</b>"
                            "<pre style=\"font:inherit;margin:2px 0 0;white-space:pre-wrap;word-break:break-all\">"
                            "ERROR=el servidor dijo 'no' &amp; &quot;no&quot;\n"
                            "DIRECCION=http://x/?a=1&amp;b=&lt;2&gt;\n"
                            "FECHA=2026-12-13T10:30:05Z\n"
                            "FIN</pre></body></html>"));
}

void TestPlatformCore::failureTextsOfTheBrowser()
{
    QCOMPARE(BrowserRules::sizeLimitReason(2 * 1024 * 1024), QStringLiteral("la respuesta supera el límite de 2 MB"));
    QCOMPARE(BrowserRules::sizeLimitReason(1500), QStringLiteral("la respuesta supera el límite de 2 KB"));
    QCOMPARE(BrowserRules::untrustedCertificateReason(QStringLiteral("informes.local")),
             QStringLiteral("el certificado del servidor informes.local no es de confianza"));
    QCOMPARE(BrowserRules::unfinishedReason(), QStringLiteral("la respuesta no terminó de llegar"));
    // A password in the address is never shown nor recorded.
    QCOMPARE(BrowserRules::shownAddress(QStringLiteral("https://usuario:clave@servidor/x?S=A-B")),
             QStringLiteral("https://usuario@servidor/x?S=A-B"));
    QCOMPARE(BrowserRules::shownAddress(QStringLiteral("http://no es una dirección/")),
             QStringLiteral("http://no es una dirección/"));
}

void TestPlatformCore::optionHelpLines_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("valueName");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("lines");
    QTest::newRow("a flag") << QStringList{"tree"} << "" << "en árbol" << "  --tree        en árbol\n";
    QTest::newRow("a value") << QStringList{"db"} << "RUTA" << "base" << "  --db RUTA     base\n";
    QTest::newRow("a letter and a word") << QStringList{"h", "help"} << "" << "ayuda" << "  -h, --help    ayuda\n";
    QTest::newRow("two blanks at the least") << QStringList{"abcdefghij"} << "" << "x" << "  --abcdefghij  x\n";
    QTest::newRow("names past the column: a line of their own")
        << QStringList{"abcdefghijk"} << "" << "x" << "  --abcdefghijk\n                x\n";
    QTest::newRow("further lines under the first")
        << QStringList{"db"} << "X" << "base de datos,\npor omisión la de prueba"
        << "  --db X        base de datos,\n                por omisión la de prueba\n";
}

// A program's option lines in its --help, with the descriptions from the 16th column here.
void TestPlatformCore::optionHelpLines()
{
    QFETCH(QStringList, names);
    QFETCH(QString, valueName);
    QFETCH(QString, description);
    QTEST(::optionHelpLines({QCommandLineOption(names, description, valueName)}, 16), "lines");
}

QTEST_GUILESS_MAIN(TestPlatformCore)
#include "tst_platformcore.moc"
