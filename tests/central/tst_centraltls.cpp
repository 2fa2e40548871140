/*
 * Tests the central server's TLS behaviour by starting it as a child process and talking to it
 * over raw sockets. The certificates are issued by a small authority of the test's own, which is
 * also the only trust list the clients use. initTestCase must run first, because it writes the
 * server.pem and server.key files that tlsOptions and the clear-text rows point to. m_dir lives as
 * long as the test object, so those files stay in place for every later function. Each test
 * function starts its own server on a fresh SQLite database, so no state passes between them.
 */
#include "CentralFixture.h"

#include <QFile>
#include <QtTest>
#include <csignal>

// QvCentral on a network: HTTPS with a certificate of the test's own authority, renewed without
// a restart, or clear HTTP behind a TLS proxy it trusts.
class TestCentralTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void httpsWithSecureCookie();
    void sighupLoadsARenewedCertificate();
    void clearTextWarning_data();
    void clearTextWarning();
    void behindATrustedProxy_data();
    void behindATrustedProxy();

private:
    // The only certificate a client is told to trust; initTestCase checks that the authority holds
    // exactly one.
    QList<QSslCertificate> authority() const { return m_authority.certificates(); }
    QStringList tlsOptions() const;

    // Issues the server certificates, each under the serial number passed to issue, and checks
    // what a client reads back.
    TestAuthority m_authority;
    // Holds every certificate, key and token file written during the run; the files stay until the
    // test object is destroyed.
    QTemporaryDir m_dir;
};

namespace {
// Written to the admin token file given to the server, and sent back as the "clave" form field to
// sign in.
const QByteArray Token = "clave-de-la-prueba-de-tls";
}

QStringList TestCentralTls::tlsOptions() const
{
    // Names the pair that initTestCase writes, so it gives a working server only after
    // initTestCase has run.
    return {"--tls-cert", m_dir.filePath(QStringLiteral("server.pem")), "--tls-key", m_dir.filePath(QStringLiteral("server.key"))};
}

void TestCentralTls::initTestCase()
{
    QVERIFY(m_authority.ok());
    // Serial 1001 is 0x03E9, which a client reads back as "03:e9" in httpsWithSecureCookie.
    QVERIFY(m_authority.issue(m_dir.filePath(QStringLiteral("server.pem")), m_dir.filePath(QStringLiteral("server.key")), 1001));
    QCOMPARE(authority().size(), 1);
}

void TestCentralTls::httpsWithSecureCookie()
{
    TestDatabase db(QStringLiteral("sqlite"));
    START_SERVER(server, db, tlsOptions() + QStringList{"--admin-token-file", writeTokenFile(m_dir, Token)});
    QVERIFY(server.output().contains(QStringLiteral("escuchando en https://127.0.0.1:")));
    QVERIFY(!server.output().contains(QStringLiteral("en claro")));

    QSslCertificate served;
    // served receives the certificate the server presented. A branch that has never checked in is
    // answered with ESTADO PENDIENTE.
    const HttpReply checkin =
        sendRawTls(server.port(), requestHead("GET", "/admin/autorizar.asp?Sucursal=SEGURA", {}) + "\r\n", authority(), &served);
    QCOMPARE(checkin.status, 200);
    QCOMPARE(contractFields(checkin.visibleText()).value(QStringLiteral("ESTADO")), QStringLiteral("PENDIENTE"));
    QCOMPARE(served.serialNumber(), QByteArray("03:e9"));
    // 31536000 seconds is 365 × 86400.
    QCOMPARE(checkin.header("Strict-Transport-Security"), QByteArray("max-age=31536000"));

    const QByteArray body = "clave=" + Token;
    // The Origin uses the https scheme the server listens on, and Content-Length is taken from the
    // body, so the POST is complete.
    const HttpReply signedIn = sendRawTls(
        server.port(),
        requestHead("POST", "/admin/entrar", {"Origin: https://127.0.0.1", "Content-Type: application/x-www-form-urlencoded",
                                              "Content-Length: " + QByteArray::number(body.size())})
            + "\r\n" + body,
        authority());
    QCOMPARE(signedIn.status, 303);
    // On failure, the message prints the whole Set-Cookie header.
    QVERIFY2(signedIn.header("Set-Cookie").contains("; Secure"), signedIn.header("Set-Cookie").constData());

    // Clear HTTP gets no answer; a client that does not trust the authority gets no connection.
    QCOMPARE(httpGet(server.port(), "/metrics").status, 0);
    // Status 0 means no HTTP reply at all: with an empty trust list the handshake is refused
    // before any request is sent.
    QCOMPARE(sendRawTls(server.port(), requestHead("GET", "/metrics", {}) + "\r\n", {}).status, 0);
    // The same request with the authority trusted gets 200. This shows that the two zeros above
    // come from the transport, not from the route.
    QCOMPARE(sendRawTls(server.port(), requestHead("GET", "/metrics", {}) + "\r\n", authority()).status, 200);
}

// A renewed certificate, put in place and announced by SIGHUP, serves the next connections; a
// broken one leaves the server on the last good one.
void TestCentralTls::sighupLoadsARenewedCertificate()
{
    TestDatabase db(QStringLiteral("sqlite"));
    const QString certificate = m_dir.filePath(QStringLiteral("renovable.pem"));
    const QString key = m_dir.filePath(QStringLiteral("renovable.key"));
    // Serial 2001 is 0x07D1, so the first connection must see "07:d1".
    QVERIFY(m_authority.issue(certificate, key, 2001));
    START_SERVER(server, db, {"--tls-cert", certificate, "--tls-key", key});
    // Each call opens a new TLS connection, so it reports whichever certificate the server holds
    // at that moment.
    const auto servedSerial = [&] {
        QSslCertificate served;
        sendRawTls(server.port(), requestHead("GET", "/metrics", {}) + "\r\n", authority(), &served);
        return served.serialNumber();
    };
    QCOMPARE(servedSerial(), QByteArray("07:d1"));

    // The files are replaced on disk with serial 2002 (0x07D2), but no signal has been sent yet.
    QVERIFY(m_authority.issue(certificate, key, 2002));
    QCOMPARE(servedSerial(), QByteArray("07:d1")); // read only when told
    QCOMPARE(::kill(pid_t(server.pid()), SIGHUP), 0);
    // The signal is handled asynchronously, so the test waits up to 5 s for the reload line before
    // it connects. Connecting earlier could still see 07:d1.
    QTRY_VERIFY_WITH_TIMEOUT(server.output().contains(QStringLiteral("leído de nuevo")), 5000);
    QCOMPARE(servedSerial(), QByteArray("07:d2"));

    QFile broken(certificate);
    // Only the certificate is overwritten, with text that is not a certificate; the key file still
    // holds the 2002 key.
    QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("no es un certificado\n");
    broken.close();
    QCOMPARE(::kill(pid_t(server.pid()), SIGHUP), 0);
    QTRY_VERIFY_WITH_TIMEOUT(server.output().contains(QStringLiteral("se sigue con el certificado anterior")), 5000);
    // After the failed reload the server still presents the 2002 certificate, so clients keep
    // connecting.
    QCOMPARE(servedSerial(), QByteArray("07:d2"));
}

void TestCentralTls::clearTextWarning_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("warned");
    QTest::newRow("loopback") << QStringList{} << false;
    QTest::newRow("every address, clear") << QStringList{"--listen", "0.0.0.0:0"} << true;
    // The file names are relative here; clearTextWarning turns them into paths under m_dir.
    QTest::newRow("every address, TLS") << QStringList{"--listen", "0.0.0.0:0", "--tls-cert", "server.pem", "--tls-key",
                                                       "server.key"}
                                        << false;
}

void TestCentralTls::clearTextWarning()
{
    QFETCH(QStringList, options);
    QFETCH(bool, warned);
    for (QString &option : options) {
        if (option.endsWith(QStringLiteral(".pem")) || option.endsWith(QStringLiteral(".key")))
            option = m_dir.filePath(option);
    }
    TestDatabase db(QStringLiteral("sqlite"));
    START_SERVER(server, db, options);
    QCOMPARE(server.output().contains(QStringLiteral("la clave de administrador y la cookie de sesión viajan en claro")),
             warned);
}

void TestCentralTls::behindATrustedProxy_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("storedAddress");
    QTest::addColumn<bool>("secure");
    QTest::newRow("trusted proxy") << QStringList{"--trusted-proxy", "127.0.0.1"} << "203.0.113.9" << true;
    // With a proxy address that does not match the peer, the headers are ignored, so the stored
    // address is the socket's own 127.0.0.1.
    QTest::newRow("a proxy it does not trust") << QStringList{"--trusted-proxy", "10.9.9.9"} << "127.0.0.1" << false;
}

// A TLS proxy on this machine forwards the client's address and the scheme; the server believes
// them only from the proxy named.
void TestCentralTls::behindATrustedProxy()
{
    QFETCH(QStringList, options);
    QFETCH(QString, storedAddress);
    QFETCH(bool, secure);
    TestDatabase db(QStringLiteral("sqlite"));
    START_SERVER(server, db, options + QStringList{"--admin-token-file", writeTokenFile(m_dir, Token)});
    // Both headers go on the check-in and on the sign-in, so the stored address and the cookie's
    // Secure flag come from the same forwarded data.
    const QList<QByteArray> forwarded{"X-Forwarded-For: 198.51.100.1, 203.0.113.9", "X-Forwarded-Proto: https"};
    QCOMPARE(httpGet(server.port(), "/admin/autorizar.asp?Sucursal=TRAS-PROXY", forwarded).status, 200);
    QCOMPARE(branchesById(server.port(), Token).value(QStringLiteral("TRAS-PROXY")).toObject().value(QStringLiteral("direccion")).toString(),
             storedAddress);
    const HttpReply signedIn =
        httpPost(server.port(), "/admin/entrar", "clave=" + Token, forwarded + QList<QByteArray>{"Origin: http://127.0.0.1"});
    QCOMPARE(signedIn.status, 303);
    QCOMPARE(signedIn.header("Set-Cookie").contains("; Secure"), secure);
    // The transport security header appears exactly when the cookie is Secure, that is, only when
    // the trusted proxy forwarded https.
    QCOMPARE(signedIn.header("Strict-Transport-Security").isEmpty(), !secure);
}

QTEST_GUILESS_MAIN(TestCentralTls)
#include "tst_centraltls.moc"
