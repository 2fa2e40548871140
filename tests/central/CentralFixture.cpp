/*
 * Helpers shared by the central server's tests. A small HTTP/1.1 client writes raw requests over
 * plain or TLS sockets and splits replies by Content-Length, or by the peer closing when there is
 * none; requestHead always asks for Connection: close, so one reply per connection is the norm.
 * TestDatabase gives each test its own SQLite file or scratch PostgreSQL database, CentralProcess
 * runs QvCentral on a port it learns from the server's output, and TestAuthority makes
 * certificates with the openssl command. port() is meaningful only after start() has returned
 * true.
 */
#include "CentralFixture.h"

#include "ConnectionText.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Parses one reply at the start of data; returns the bytes it took, 0 while it is incomplete.
// With `complete` (the peer closed), a reply without Content-Length takes the rest.
qsizetype parseReply(const QByteArray &data, HttpReply *reply, bool complete)
{
    // Until the blank line after the headers has arrived, the reply counts as incomplete (0).
    const qsizetype headerEnd = data.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return 0;
    const QList<QByteArray> lines = data.left(headerEnd).split('\n');
    // Example: "HTTP/1.1 200 OK" splits into three parts and gives status 200; a head that is not
    // HTTP also returns 0, so the caller keeps reading until close or deadline.
    const QList<QByteArray> statusParts = lines.value(0).trimmed().split(' ');
    if (statusParts.size() < 2 || !statusParts[0].startsWith("HTTP/1."))
        return 0;
    HttpReply parsed;
    parsed.status = statusParts[1].toInt();
    // Lines were split at '\n' only; trimmed() drops each '\r'. Lines without a colon, or starting
    // with one, are skipped; order and duplicates are kept.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            parsed.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    bool hasLength = false;
    // A missing or non-numeric Content-Length leaves hasLength false.
    const qsizetype length = parsed.header("Content-Length").toLongLong(&hasLength);
    const qsizetype bodyStart = headerEnd + 4;
    // Example: headerEnd 40 gives bodyStart 44; with Content-Length 5 and 52 bytes in hand the
    // body is bytes 44 to 48, 49 is returned, and the last 3 bytes stay for the next reply.
    if (hasLength && data.size() - bodyStart >= length) {
        parsed.body = data.mid(bodyStart, length);
        *reply = parsed;
        return bodyStart + length;
    }
    // A declared length that has not fully arrived is never cut short, even after close; without a
    // length the body ends only when the peer closes.
    if (!complete || hasLength)
        return 0;
    parsed.body = data.mid(bodyStart);
    *reply = parsed;
    return data.size();
}

} // namespace

// Host is 127.0.0.1 unless the extra headers give one.
QByteArray requestHead(const QByteArray &method, const QByteArray &target, const QList<QByteArray> &extraHeaders)
{
    // Case-insensitive test of the header's prefix, so "HOST: x" also counts.
    const bool hostGiven = std::any_of(extraHeaders.begin(), extraHeaders.end(),
                                       [](const QByteArray &header) { return header.toLower().startsWith("host:"); });
    // No closing blank line: httpGet appends "\r\n", httpPost appends its own headers and the
    // body.
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\n" + (hostGiven ? "" : "Host: 127.0.0.1\r\n")
                      + "Connection: close\r\n";
    for (const QByteArray &header : extraHeaders)
        head += header + "\r\n";
    return head;
}

QByteArray HttpReply::header(const QByteArray &name) const
{
    // The first header whose name matches without regard to case wins; an absent header gives an
    // empty array.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString HttpReply::visibleText() const
{
    QString text = QString::fromUtf8(body);
    // Starting at the first "<body" drops the head's title and styles; without one the whole text
    // is kept.
    const qsizetype bodyStart = text.indexOf(QStringLiteral("<body"));
    if (bodyStart >= 0)
        text = text.mid(bodyStart);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // Only the markup between '<' and '>' goes; the text around it stays.
    text.remove(tag);
    // "&amp;" is undone last so that "&amp;lt;" ends as the literal "&lt;" and not as "<".
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&#39;"), QStringLiteral("'"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

QList<HttpReply> readReplies(QTcpSocket &socket, int count)
{
    QList<HttpReply> replies;
    QByteArray data;
    // One 10-second deadline covers all the replies together, not each one.
    QDeadlineTimer deadline(10000);
    bool closed = false;
    while (replies.size() < count) {
        HttpReply reply;
        // Parsing comes before reading, since bytes left from the last read may already hold the
        // next reply.
        const qsizetype used = parseReply(data, &reply, closed);
        if (used > 0) {
            replies.append(reply);
            data.remove(0, used);
            continue;
        }
        // closed is set only after a failed wait, so the loop parses once more with complete true
        // before it stops.
        if (closed || deadline.hasExpired())
            break;
        // Waits at most 200 ms; on a timeout the state tells whether the peer has gone, and the
        // readAll below still collects any last buffered bytes.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(200))
            closed = socket.state() != QAbstractSocket::ConnectedState;
        data += socket.readAll();
    }
    return replies;
}

bool waitUntilClosed(QTcpSocket &socket, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // Each wait lasts between 1 and 100 ms, never past the deadline; what arrives is read and
        // discarded so the close is noticed.
        socket.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(100, deadline.remainingTime()))));
        socket.readAll();
    }
    return socket.state() != QAbstractSocket::ConnectedState;
}

HttpReply sendRawTls(quint16 port, const QByteArray &request, const QList<QSslCertificate> &authorities,
                     QSslCertificate *peerCertificate)
{
    QSslSocket socket;
    // The default configuration with its authority list replaced, so the system's authorities are
    // not trusted here.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(authorities);
    socket.setSslConfiguration(configuration);
    // The socket connects by IP while the certificate is checked against "localhost".
    socket.setPeerVerifyName(QStringLiteral("localhost"));
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // A failed or slow handshake returns a default reply, status 0.
    if (!socket.waitForEncrypted(5000))
        return {};
    if (peerCertificate)
        *peerCertificate = socket.peerCertificate();
    socket.write(request);
    // value(0) yields a default reply, status 0, when nothing complete was read.
    return readReplies(socket, 1).value(0);
}

HttpReply sendRaw(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return {};
    socket.write(request);
    return readReplies(socket, 1).value(0);
}

HttpReply httpGet(quint16 port, const QByteArray &target, const QList<QByteArray> &extraHeaders)
{
    return sendRaw(port, requestHead("GET", target, extraHeaders) + "\r\n");
}

HttpReply httpPost(quint16 port, const QByteArray &target, const QByteArray &formBody,
                   const QList<QByteArray> &extraHeaders)
{
    // Content-Length is the form's size in bytes, placed just before the blank line and the body.
    return sendRaw(port, requestHead("POST", target, extraHeaders)
                             + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                             + QByteArray::number(formBody.size()) + "\r\n\r\n" + formBody);
}

TestDatabase::TestDatabase(const QString &backend)
    : m_backend(backend)
{
    // The SQLite file lives in m_dir and goes with it; m_error stays empty, so ok() is true.
    if (isSqlite()) {
        m_connectionText = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("central.sqlite"));
        return;
    }
    // The scratch database's error, empty on success, becomes the test's error.
    m_pg = std::make_unique<ScratchPgDatabase>(QStringLiteral("qvc"));
    m_error = m_pg->error();
    m_connectionText = m_pg->connectionText();
}

TestDatabase::~TestDatabase()
{
    // Drops only the connections made through open(), which all share this prefix.
    for (const QString &name : QSqlDatabase::connectionNames()) {
        if (name.startsWith(QStringLiteral("central-test-own")))
            QSqlDatabase::removeDatabase(name);
    }
}

QSqlDatabase TestDatabase::open(const QString &name)
{
    return openDatabase(m_connectionText, QStringLiteral("central-test-own-") + name);
}

void CentralProcess::setDescriptorLimit(int limit)
{
    // Runs in the child before the server's program starts; soft and hard limits are equal, so the
    // server cannot raise its own.
    m_process.setChildProcessModifier([limit] {
        const rlimit descriptors{rlim_t(limit), rlim_t(limit)};
        ::setrlimit(RLIMIT_NOFILE, &descriptors);
    });
}

qint64 CentralProcess::processorMs() const
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QByteArray text = stat.readAll();
    // The command name may hold spaces or parentheses, so the split starts after the last ')', and
    // +2 skips ") ". Index 0 is then the state field, making indices 11 and 12 utime and stime.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
    // Clock ticks to milliseconds: 250 ticks at 100 per second give 2500 ms.
    return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}

qint64 CentralProcess::peakResidentKb() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // Example: "VmHWM:    12345 kB" trims to "12345 kB", and the first word gives 12345.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    // -1 also when the file could not be read, as for a process that is gone.
    return -1;
}

int CentralProcess::exitCode()
{
    // Waits up to 5 s for the server to end, then reads the code either way.
    m_process.waitForFinished(5000);
    return m_process.exitCode();
}

CentralProcess::~CentralProcess()
{
    stop();
}

bool CentralProcess::start(const QString &connectionText, const QStringList &extraArguments)
{
    // Port 0: the server takes a free port and says which, so parallel tests never collide.
    QStringList arguments{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
    if (!connectionText.isEmpty())
        arguments << QStringLiteral("--db") << connectionText;
    // Tests make many branches from one address; the test of that limit sets its own.
    if (!extraArguments.contains(QStringLiteral("--new-ids-per-minute")))
        arguments << QStringLiteral("--new-ids-per-minute") << QStringLiteral("1000000");
    // Merged channels let the listening line be found on either stream and output() show
    // everything.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral(QVCENTRAL_PATH), arguments + extraArguments);
    if (!m_process.waitForStarted(5000))
        return false;
    // Accepts http or https; the captured group is the port the server chose.
    static const QRegularExpression listening(QStringLiteral("escuchando en https?://127\\.0\\.0\\.1:(\\d+)/"));
    QDeadlineTimer deadline(15000);
    // Gives up after 15 s, or at once when the process stops running.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        const QRegularExpressionMatch match = listening.match(output());
        if (match.hasMatch()) {
            m_port = match.captured(1).toUShort();
            return true;
        }
    }
    return false;
}

void CentralProcess::stop()
{
    // Nothing to do when never started or already ended, which lets the destructor call it always.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // A polite stop first; only after 5 s without an exit is the process killed.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString CentralProcess::output() const
{
    // readAll() would consume what later checks look for; peek at everything written so far.
    auto *process = const_cast<QProcess *>(&m_process);
    // Pulls pending output into the buffer; the loop ends after 100 ms with nothing new or when
    // the process stops.
    while (process->state() == QProcess::Running && process->waitForReadyRead(100)) {
    }
    // peek() leaves the bytes buffered, so every call returns all output since the start.
    return QString::fromUtf8(process->peek(process->bytesAvailable()));
}

void addBackendRows()
{
    // Used by _data functions, so each test runs once per backend.
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("psql") << QStringLiteral("psql");
}

QString writeTokenFile(const QTemporaryDir &dir, const QByteArray &token)
{
    const QString path = dir.filePath(QStringLiteral("token"));
    QFile file(path);
    // The token is written with a trailing newline; the path is returned even when the file could
    // not be opened.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(token + "\n");
    return path;
}

QJsonObject branchesById(quint16 port, const QByteArray &token)
{
    QList<QByteArray> headers;
    if (!token.isEmpty())
        headers << "Authorization: Bearer " + token;
    QJsonObject result;
    QByteArray target = "/api/sucursales";
    // Pages are followed through "siguiente" until it is missing or empty; a failed request or a
    // non-JSON body gives an empty object and ends the loop.
    while (!target.isEmpty()) {
        const QJsonObject page = QJsonDocument::fromJson(httpGet(port, target, headers).body).object();
        for (const QJsonValue &value : page.value(QStringLiteral("sucursales")).toArray())
            result.insert(value.toObject().value(QStringLiteral("sucursal")).toString(), value);
        target = page.value(QStringLiteral("siguiente")).toString().toLatin1();
    }
    return result;
}

QMap<QString, QString> contractFields(const QString &visibleText)
{
    // trimmed() drops the final newline, so a reply ending in "FIN\n" still ends in the line FIN.
    const QStringList lines = visibleText.trimmed().split(QLatin1Char('\n'));
    QMap<QString, QString> fields;
    if (lines.isEmpty() || lines.last() != QStringLiteral("FIN"))
        return fields;
    // Every line before FIN, split at its first '=': "A=b=c" gives key A and value "b=c"; a
    // repeated key keeps the later value.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const qsizetype eq = lines[i].indexOf(QLatin1Char('='));
        fields.insert(lines[i].left(eq), lines[i].mid(eq + 1));
    }
    return fields;
}

TestAuthority::TestAuthority()
{
    // A self-signed authority, key and certificate in m_dir, valid for two days.
    m_ok = openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Autoridad de prueba de QvCentral"});
    QFile extensions(m_dir.filePath(QStringLiteral("ext.cnf")));
    m_ok = m_ok && extensions.open(QIODevice::WriteOnly)
           && extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n") > 0;
}

bool TestAuthority::openssl(const QStringList &arguments) const
{
    QProcess process;
    // The working directory makes the relative names ca.key, ca.pem, ext.cnf and server.csr
    // resolve inside m_dir.
    process.setWorkingDirectory(m_dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // A failure or a run over 30 s logs the command and its merged output.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        qWarning("openssl %s: %s", qPrintable(arguments.join(QLatin1Char(' '))), process.readAll().constData());
        return false;
    }
    return true;
}

bool TestAuthority::issue(const QString &certificate, const QString &key, int serial) const
{
    // Each call makes a new key and request, overwriting server.csr, then signs it with the
    // authority; the serial keeps certificates of one authority apart. The second step runs only
    // if the first succeeded.
    return openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                    "server.csr", "-subj", "/CN=localhost"})
           && openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial",
                       QString::number(serial), "-days", "2", "-extfile", "ext.cnf", "-out", certificate});
}
