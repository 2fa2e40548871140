#include "CentralOptions.h"
#include "HttpMessage.h"

#include <QHostInfo>
#include <QRandomGenerator>
#include <QtTest>

// The HTTP/1.1 grammar as the server reads it, one function at a time: chunk sizes and their
// extensions, trailers, percent-decoding, the names in Host headers and targets.
class TestCentralHttp : public QObject
{
    Q_OBJECT

private slots:
    void fieldLine_data();
    void fieldLine();
    void chunkSizeLine_data();
    void chunkSizeLine();
    void chunkedBody_data();
    void chunkedBody();
    void chunkedBodyInAnyPieces();
    void chunkedNoiseReadAlikeInAnyPieces();
    void percentDecoding_data();
    void percentDecoding();
    void authorityHost_data();
    void authorityHost();
    void requestTarget_data();
    void requestTarget();
    void defaultPublicNames_data();
    void defaultPublicNames();
    void dashboardUrls_data();
    void dashboardUrls();
};

namespace {

// Feeds the bytes in pieces of the given sizes (the last piece takes the rest) and returns the
// decoder's last answer, the body and what it left unread.
struct Decoded
{
    ChunkedDecoder::Result result;
    QByteArray body;
    QByteArray rest;
};

Decoded decodeInPieces(const QByteArray &bytes, const QList<qsizetype> &pieces)
{
    ChunkedDecoder decoder;
    QByteArray buffer;
    qsizetype at = 0;
    ChunkedDecoder::Result result = ChunkedDecoder::Result::NeedMore;
    for (qsizetype i = 0; at < bytes.size() && result == ChunkedDecoder::Result::NeedMore; ++i) {
        const qsizetype size = i < pieces.size() ? pieces[i] : bytes.size() - at;
        buffer += bytes.mid(at, size);
        at += size;
        result = decoder.feed(buffer);
    }
    return {result, decoder.body(), buffer + bytes.mid(at)};
}

} // namespace

void TestCentralHttp::fieldLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("name"); // empty: not a field line
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("name and value") << QByteArray("X-A: 1") << QByteArray("X-A") << QByteArray("1");
    QTest::newRow("blanks around the value trimmed") << QByteArray("X-A: \t 1 2 \t") << QByteArray("X-A") << QByteArray("1 2");
    QTest::newRow("empty value") << QByteArray("X-A:") << QByteArray("X-A") << QByteArray();
    QTest::newRow("bytes past ASCII") << QByteArray("X-A: \xc3\xb1") << QByteArray("X-A") << QByteArray("\xc3\xb1");
    QTest::newRow("blank before the colon") << QByteArray("X-A : 1") << QByteArray() << QByteArray();
    QTest::newRow("folded (starts with a blank)") << QByteArray(" X-A: 1") << QByteArray() << QByteArray();
    QTest::newRow("no colon") << QByteArray("X-A 1") << QByteArray() << QByteArray();
    QTest::newRow("empty name") << QByteArray(": 1") << QByteArray() << QByteArray();
    QTest::newRow("separator in the name") << QByteArray("X(A): 1") << QByteArray() << QByteArray();
    QTest::newRow("control byte in the value") << QByteArray("X-A: 1\x01") << QByteArray() << QByteArray();
    QTest::newRow("bare CR in the value") << QByteArray("X-A: 1\r2") << QByteArray() << QByteArray();
}

void TestCentralHttp::fieldLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    const auto field = parseFieldLine(line);
    QCOMPARE(field.has_value(), !name.isEmpty());
    if (field) {
        QCOMPARE(field->first, name);
        QCOMPARE(field->second, value);
    }
}

void TestCentralHttp::chunkSizeLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qint64>("size"); // -1: not a chunk size line
    QTest::newRow("hex digits") << QByteArray("1a") << qint64(26);
    QTest::newRow("upper-case hex") << QByteArray("1A") << qint64(26);
    QTest::newRow("leading zeros") << QByteArray("000d") << qint64(13);
    QTest::newRow("last chunk") << QByteArray("0") << qint64(0);
    QTest::newRow("the largest body") << QByteArray("1000") << qint64(4096);
    QTest::newRow("past the largest body") << QByteArray("1001") << qint64(-1);
    QTest::newRow("huge, not wrapped around") << QByteArray("10000000000000000d") << qint64(-1);
    QTest::newRow("0x prefix") << QByteArray("0xd") << qint64(-1);
    QTest::newRow("blank before") << QByteArray(" d") << qint64(-1);
    QTest::newRow("blank after, no extension") << QByteArray("d ") << qint64(-1);
    QTest::newRow("blanks around") << QByteArray(" d ") << qint64(-1);
    QTest::newRow("plus sign") << QByteArray("+d") << qint64(-1);
    QTest::newRow("minus sign") << QByteArray("-1") << qint64(-1);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
    QTest::newRow("extension") << QByteArray("d;nombre") << qint64(13);
    QTest::newRow("extension with a value") << QByteArray("d;nombre=valor") << qint64(13);
    QTest::newRow("extension with a quoted value") << QByteArray("d;n=\"a b;c\\\"d\"") << qint64(13);
    QTest::newRow("blanks around ; and =") << QByteArray("d ; n = v") << qint64(13);
    QTest::newRow("two extensions") << QByteArray("d;a=1;b") << qint64(13);
    QTest::newRow("blank after the extension") << QByteArray("d;a=1 ") << qint64(-1);
    QTest::newRow("empty extension name") << QByteArray("d;=1") << qint64(-1);
    QTest::newRow("empty extension value") << QByteArray("d;a=") << qint64(-1);
    QTest::newRow("bare CR in an extension") << QByteArray("d;a\rb") << qint64(-1);
    QTest::newRow("bare LF in an extension") << QByteArray("d;a=\"x\ny\"") << qint64(-1);
    QTest::newRow("unterminated quoted value") << QByteArray("d;a=\"x") << qint64(-1);
    QTest::newRow("separator in a token value") << QByteArray("d;a=b@c") << qint64(-1);
    QTest::newRow("NUL after the size") << QByteArray("d\0", 2) << qint64(-1);
}

void TestCentralHttp::chunkSizeLine()
{
    QFETCH(QByteArray, line);
    QFETCH(qint64, size);
    QCOMPARE(parseChunkSizeLine(line).value_or(-1), size);
}

void TestCentralHttp::chunkedBody_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result"); // ChunkedDecoder::Result
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("rest");
    const int needMore = int(ChunkedDecoder::Result::NeedMore), complete = int(ChunkedDecoder::Result::Complete),
              invalid = int(ChunkedDecoder::Result::Invalid);
    QByteArray trailers; // with the blank line ending them, exactly 8 KB
    for (int i = 0; i < 481; ++i)
        trailers += "X-T: aaaaaaaaaa\r\n";
    trailers += "X-U: bbbbbb\r\n";

    QTest::newRow("two chunks") << QByteArray("3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n") << complete << QByteArray("abcde") << QByteArray();
    QTest::newRow("next request left unread") << QByteArray("1\r\na\r\n0\r\n\r\nGET /") << complete << QByteArray("a")
                                              << QByteArray("GET /");
    QTest::newRow("with extensions") << QByteArray("3;a=1\r\nabc\r\n0;fin\r\n\r\n") << complete << QByteArray("abc") << QByteArray();
    QTest::newRow("with trailers") << QByteArray("1\r\na\r\n0\r\nX-A: 1\r\nX-B: 2\r\n\r\n") << complete << QByteArray("a") << QByteArray();
    QTest::newRow("incomplete data") << QByteArray("5\r\nab") << needMore << QByteArray("ab") << QByteArray();
    QTest::newRow("incomplete trailer") << QByteArray("0\r\nX-A: 1\r\n") << needMore << QByteArray() << QByteArray();
    QTest::newRow("exactly the largest body") << "1000\r\n" + QByteArray(4096, 'a') + "\r\n0\r\n\r\n" << complete
                                              << QByteArray(4096, 'a') << QByteArray();
    QTest::newRow("one byte past the largest body, over two chunks")
        << "800\r\n" + QByteArray(2048, 'a') + "\r\n801\r\n" << invalid << QByteArray(2048, 'a') << QByteArray();
    QTest::newRow("trailers of 8 KB") << "0\r\n" + trailers + "\r\n" << complete << QByteArray() << QByteArray();
    QTest::newRow("trailers past 8 KB") << "0\r\n" + trailers + "X: y\r\n\r\n" << invalid << QByteArray() << QByteArray();
    QTest::newRow("endless trailer line") << "0\r\nX-T: " + QByteArray(9000, 'a') << invalid << QByteArray() << QByteArray();
    QTest::newRow("endless size line") << "1" + QByteArray(2000, '0') << invalid << QByteArray() << QByteArray();
    QTest::newRow("0x prefix") << QByteArray("0xd\r\n") << invalid << QByteArray() << QByteArray();
    QTest::newRow("blank after the size") << QByteArray("d \r\n") << invalid << QByteArray() << QByteArray();
    QTest::newRow("bare LF after the size") << QByteArray("1\na\r\n0\r\n\r\n") << invalid << QByteArray() << QByteArray();
    QTest::newRow("bare LF after the data") << QByteArray("1\r\na\n0\r\n\r\n") << invalid << QByteArray("a") << QByteArray();
    QTest::newRow("more data than the size") << QByteArray("1\r\nab\r\n") << invalid << QByteArray("a") << QByteArray();
    QTest::newRow("bare LF in an extension") << QByteArray("1;a\nb\r\n") << invalid << QByteArray() << QByteArray();
    QTest::newRow("bare LF ending a trailer") << QByteArray("0\r\nX-A: 1\n\r\n") << invalid << QByteArray() << QByteArray();
    QTest::newRow("bare CR inside a trailer") << QByteArray("0\r\nX-A: 1\rX-B: 2\r\n\r\n") << invalid << QByteArray() << QByteArray();
    QTest::newRow("trailer without a colon") << QByteArray("0\r\nX-A\r\n\r\n") << invalid << QByteArray() << QByteArray();
    QTest::newRow("folded trailer") << QByteArray("0\r\nX-A: 1\r\n 2\r\n\r\n") << invalid << QByteArray() << QByteArray();
    QTest::newRow("bare LF ending the body") << QByteArray("0\r\n\n") << invalid << QByteArray() << QByteArray();
}

void TestCentralHttp::chunkedBody()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, rest);
    const Decoded whole = decodeInPieces(bytes, {});
    QCOMPARE(int(whole.result), result);
    QCOMPARE(whole.body, body);
    if (whole.result == ChunkedDecoder::Result::Complete)
        QCOMPARE(whole.rest, rest);
    // A byte at a time, the same answer: nothing depends on where reads happen to end.
    const Decoded byByte = decodeInPieces(bytes, QList<qsizetype>(bytes.size(), 1));
    QCOMPARE(int(byByte.result), result);
    if (byByte.result == ChunkedDecoder::Result::Complete) {
        QCOMPARE(byByte.body, body);
        QCOMPARE(byByte.rest, rest);
    }
}

// Generated bodies (random chunk sizes, extensions and trailers) in random pieces decode to
// what was chunked, whatever the pieces.
void TestCentralHttp::chunkedBodyInAnyPieces()
{
    QRandomGenerator random(20261213);
    for (int round = 0; round < 500; ++round) {
        QByteArray body, bytes;
        while (body.size() < 3000 && random.bounded(8) != 0) {
            const QByteArray chunk(random.bounded(1, 300), char('a' + random.bounded(26)));
            body += chunk;
            bytes += QByteArray::number(chunk.size(), 16) + (random.bounded(3) == 0 ? ";e=\"x;y\"" : "") + "\r\n" + chunk + "\r\n";
        }
        bytes += "0\r\n";
        for (int i = random.bounded(4); i > 0; --i)
            bytes += "X-Fin-" + QByteArray::number(i) + ": " + QByteArray(random.bounded(200), 'z') + "\r\n";
        bytes += "\r\nGET";
        QList<qsizetype> pieces;
        for (qsizetype total = 0; total < bytes.size();) {
            pieces << random.bounded(1, 64);
            total += pieces.last();
        }
        const Decoded decoded = decodeInPieces(bytes, pieces);
        QCOMPARE(int(decoded.result), int(ChunkedDecoder::Result::Complete));
        QCOMPARE(decoded.body, body);
        QCOMPARE(decoded.rest, QByteArray("GET"));
    }
}

// Generated bytes near the grammar (hex digits, separators, blanks, bare CR and LF): read whole
// or in random pieces, the decoder gives the same answer, never a body past the largest.
void TestCentralHttp::chunkedNoiseReadAlikeInAnyPieces()
{
    static const QByteArray alphabet = QByteArrayLiteral("0123456789abcdefAFx;= \t\"\\:\r\n\r\nXT");
    QRandomGenerator random(7235601);
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes;
        for (int i = random.bounded(1, 120); i > 0; --i) {
            bytes += random.bounded(4) == 0 ? QByteArray("\r\n") : QByteArray(1, alphabet[random.bounded(alphabet.size())]);
        }
        QList<qsizetype> pieces;
        for (qsizetype total = 0; total < bytes.size();) {
            pieces << random.bounded(1, 8);
            total += pieces.last();
        }
        const Decoded whole = decodeInPieces(bytes, {});
        const Decoded pieced = decodeInPieces(bytes, pieces);
        QVERIFY2(whole.result == pieced.result, bytes.toPercentEncoding().constData());
        QVERIFY(whole.body.size() <= HttpLimits::MaxBodyBytes);
        if (whole.result == ChunkedDecoder::Result::Complete) {
            QCOMPARE(pieced.body, whole.body);
            QCOMPARE(pieced.rest, whole.rest);
        }
    }
}

void TestCentralHttp::percentDecoding_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("escape") << QByteArray("A%20B") << QByteArray("A B");
    QTest::newRow("lower-case hex") << QByteArray("%c3%b1") << QByteArray("\xc3\xb1");
    QTest::newRow("non-hex second digit") << QByteArray("A%2zB") << QByteArray("A%2zB");
    QTest::newRow("non-hex first digit") << QByteArray("T%g1") << QByteArray("T%g1");
    QTest::newRow("minus for a digit") << QByteArray("T%4-1") << QByteArray("T%4-1");
    QTest::newRow("percent at the end") << QByteArray("100%") << QByteArray("100%");
    QTest::newRow("one digit at the end") << QByteArray("10%4") << QByteArray("10%4");
    QTest::newRow("escaped percent") << QByteArray("%2541") << QByteArray("%41");
    QTest::newRow("percent before an escape") << QByteArray("%%41") << QByteArray("%A");
    QTest::newRow("plus stays") << QByteArray("a+b") << QByteArray("a+b");
}

void TestCentralHttp::percentDecoding()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, decoded);
    QCOMPARE(percentDecoded(text), decoded);
}

void TestCentralHttp::authorityHost_data()
{
    QTest::addColumn<QByteArray>("authority");
    QTest::addColumn<QString>("host");
    QTest::newRow("name") << QByteArray("central.example") << "central.example";
    QTest::newRow("name in capitals, with port") << QByteArray("Central.Example:8080") << "central.example";
    QTest::newRow("trailing dot") << QByteArray("central.example.:80") << "central.example";
    QTest::newRow("IPv4 with port") << QByteArray("127.0.0.1:8080") << "127.0.0.1";
    QTest::newRow("IPv6 in brackets") << QByteArray("[::1]:8080") << "::1";
    QTest::newRow("IPv6 in capitals") << QByteArray("[FE80::1]") << "fe80::1";
    QTest::newRow("empty port") << QByteArray("central.example:") << "central.example";
    QTest::newRow("IPv6 without brackets") << QByteArray("::1") << "";
    QTest::newRow("brackets around a name") << QByteArray("[central]") << "";
    QTest::newRow("user info") << QByteArray("admin@central.example") << "";
    QTest::newRow("port not a number") << QByteArray("central.example:80a") << "";
    QTest::newRow("blank inside") << QByteArray("central example") << "";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("port alone") << QByteArray(":80") << "";
}

void TestCentralHttp::authorityHost()
{
    QFETCH(QByteArray, authority);
    QFETCH(QString, host);
    QCOMPARE(::authorityHost(authority), host);
}

void TestCentralHttp::requestTarget_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("authority");
    QTest::addColumn<bool>("refused");
    QTest::newRow("origin form") << QByteArray("/admin/sucursales?pagina=2") << "/admin/sucursales" << QByteArray("pagina=2")
                                 << QByteArray() << false;
    QTest::newRow("escaped path") << QByteArray("/a%20b") << "/a b" << QByteArray() << QByteArray() << false;
    QTest::newRow("broken escape in the path kept") << QByteArray("/a%zzb") << "/a%zzb" << QByteArray() << QByteArray() << false;
    QTest::newRow("absolute http") << QByteArray("http://central.example:8080/metrics") << "/metrics" << QByteArray()
                                   << QByteArray("central.example:8080") << false;
    QTest::newRow("absolute https, scheme in capitals") << QByteArray("HTTPS://central.example/metrics") << "/metrics"
                                                        << QByteArray() << QByteArray("central.example") << false;
    QTest::newRow("absolute without a path") << QByteArray("http://central.example?x=1") << "/" << QByteArray("x=1")
                                             << QByteArray("central.example") << false;
    QTest::newRow("another scheme") << QByteArray("foo://x/admin/sucursales") << "" << QByteArray() << QByteArray() << true;
    QTest::newRow("ftp") << QByteArray("ftp://central.example/metrics") << "" << QByteArray() << QByteArray() << true;
    QTest::newRow("absolute without a host") << QByteArray("http:///metrics") << "" << QByteArray() << QByteArray() << true;
    QTest::newRow("asterisk") << QByteArray("*") << "" << QByteArray() << QByteArray() << true;
}

void TestCentralHttp::requestTarget()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, path);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, authority);
    QFETCH(bool, refused);
    const RequestHead head = parseRequestHead("GET " + target + " HTTP/1.1\r\nHost: central.example");
    QCOMPARE(!head.error.isEmpty(), refused);
    if (refused)
        return;
    QCOMPARE(head.request.path, path);
    QCOMPARE(head.request.query, query);
    QCOMPARE(head.request.authority, authority);
}

void TestCentralHttp::defaultPublicNames_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("included");
    QTest::addColumn<QStringList>("excluded");
    QTest::newRow("IPv4 loopback") << "127.0.0.1" << QStringList{"127.0.0.1", "localhost"} << QStringList{"::1"};
    QTest::newRow("IPv6 loopback") << "::1" << QStringList{"::1", "localhost"} << QStringList{"127.0.0.1"};
    QTest::newRow("every address") << "any" << QStringList{"127.0.0.1", "::1", "localhost"} << QStringList{"::", "0.0.0.0"};
}

void TestCentralHttp::defaultPublicNames()
{
    QFETCH(QString, address);
    QFETCH(QStringList, included);
    QFETCH(QStringList, excluded);
    const QHostAddress host = address == QStringLiteral("any") ? QHostAddress(QHostAddress::Any) : QHostAddress(address);
    const QStringList names = ::defaultPublicNames(host);
    QVERIFY(names.contains(QHostInfo::localHostName().toLower()));
    for (const QString &name : included)
        QVERIFY2(names.contains(name), qPrintable(name));
    for (const QString &name : excluded)
        QVERIFY2(!names.contains(name), qPrintable(name));
}

void TestCentralHttp::dashboardUrls_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QStringList>("firstUrls");
    QTest::newRow("IPv4 loopback") << "127.0.0.1" << false << QStringList{"http://127.0.0.1:8080/admin/sucursales"};
    QTest::newRow("IPv6 loopback, in brackets") << "::1" << false << QStringList{"http://[::1]:8080/admin/sucursales"};
    QTest::newRow("every IPv4 address") << "0.0.0.0" << false << QStringList{"http://127.0.0.1:8080/admin/sucursales"};
    QTest::newRow("every address") << "any" << false
                                   << QStringList{"http://127.0.0.1:8080/admin/sucursales", "http://[::1]:8080/admin/sucursales"};
    QTest::newRow("over TLS") << "127.0.0.1" << true << QStringList{"https://127.0.0.1:8080/admin/sucursales"};
}

void TestCentralHttp::dashboardUrls()
{
    QFETCH(QString, address);
    QFETCH(bool, tls);
    QFETCH(QStringList, firstUrls);
    const QHostAddress host = address == QStringLiteral("any") ? QHostAddress(QHostAddress::Any) : QHostAddress(address);
    const QStringList urls = ::dashboardUrls(host, 8080, tls);
    QCOMPARE(urls.mid(0, firstUrls.size()), firstUrls);
    const bool any = address == QStringLiteral("any") || address == QStringLiteral("0.0.0.0");
    // An any-address also gives the host's name; no address a browser cannot open.
    QCOMPARE(urls.size(), firstUrls.size() + (any ? 1 : 0));
    for (const QString &url : urls)
        QVERIFY2(!url.contains(QStringLiteral("0.0.0.0")) && !url.contains(QStringLiteral("//::")), qPrintable(url));
}

QTEST_GUILESS_MAIN(TestCentralHttp)
#include "tst_centralhttp.moc"
