#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

// HTTP/1.1 messages as the server reads and writes them (RFC 9112), as pure functions, so
// the framing rules are tested without a socket. The rules are strict where a lenient reading
// would let two parties see different requests in the same bytes: a request whose length
// cannot be known for certain is refused and its connection closed.

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

namespace HttpLimits {
constexpr qsizetype MaxHeadBytes = 16 * 1024; // request line and header lines together
constexpr qsizetype MaxHeaderBytes = 8192;     // the header lines alone
constexpr int MaxHeaderLines = 100;
constexpr qsizetype MaxTargetBytes = 4096;
constexpr qsizetype MaxBodyBytes = 4096;
constexpr qsizetype MaxChunkLineBytes = 1024; // a chunk's size line, extensions included
constexpr qsizetype MaxTrailerBytes = 8192;   // the trailer lines of a chunked body together
} // namespace HttpLimits

struct HttpRequest
{
    QByteArray method;
    QByteArray target;       // as sent
    QByteArray authority;    // the target's host[:port] in absolute form; empty in origin form
    QString path;            // the target's path, percent-decoded (UTF-8)
    QByteArray query;        // the target's query, as sent
    int minorVersion = 1;    // HTTP/1.x
    HttpHeaders headers;
    QByteArray body;
    QHostAddress peer;       // the client: the connection's peer, or as a trusted proxy forwards it
    bool secure = false;     // came over TLS (to this server or to a trusted proxy)

    QByteArray header(const QByteArray &name) const; // the first of that name; empty when none
    bool isHead() const { return method == "HEAD"; }
    // HTTP/1.0, or "Connection: close": the connection ends after the reply.
    bool wantsClose() const;
};

// What the head (request line and header lines, without the blank line ending them) says.
struct RequestHead
{
    HttpRequest request;
    enum class Body { None, Length, Chunked } body = Body::None;
    qsizetype contentLength = 0;
    bool expectsContinue = false;
    QString error; // set when the head is refused: 400, then the connection is closed
};

RequestHead parseRequestHead(const QByteArray &head);

// A header or trailer line (without its CR LF): name ":" OWS value OWS, the name a token and
// the value free of control characters; nothing when the line is not one.
std::optional<QPair<QByteArray, QByteArray>> parseFieldLine(const QByteArray &line);

// A chunk's size line (without its CR LF): hexadecimal digits only, then extensions
// (";" name ["=" token or quoted string], blanks allowed around ";" and "="); nothing when the
// line is not one, or the size is past any body this server takes.
std::optional<qint64> parseChunkSizeLine(const QByteArray &line);

// The host of a Host header or of an absolute target's authority (host[:port]), lowercase,
// IPv6 without brackets; empty when it is not one.
QString authorityHost(const QByteArray &authority);

// The client a proxy names in X-Forwarded-For: the last address of the last such header (the
// one the proxy added itself; earlier ones are the client's own word). Null when there is none.
QHostAddress forwardedClient(const HttpHeaders &headers);

// Percent-decoding that never invents a character: "%" and two hexadecimal digits is that
// byte; a "%" without them stays as it is.
QByteArray percentDecoded(const QByteArray &text);

// A chunked body read as it arrives: each call takes what it can from the start of `data`
// (removing it) and never reads a byte twice. Invalid when the bytes break the grammar, the
// body grows past maxBody or the trailer lines past MaxTrailerBytes.
class ChunkedDecoder
{
public:
    enum class Result { NeedMore, Complete, Invalid };

    explicit ChunkedDecoder(qsizetype maxBody = HttpLimits::MaxBodyBytes);
    Result feed(QByteArray &data);
    const QByteArray &body() const { return m_body; }

private:
    enum class Part { Size, Data, DataEnd, Trailer, Done };
    Result takeLine(QByteArray &data, qsizetype limit, QByteArray *line);

    qsizetype m_maxBody;
    Part m_part = Part::Size;
    qint64 m_remaining = 0;
    qsizetype m_trailerBytes = 0;
    QByteArray m_body;
};

struct HttpResponse
{
    int status = 200;
    HttpHeaders headers;
    QByteArray body;
};

// The bytes of a response; Content-Length is always sent (also for HEAD, whose body is left
// out), and "Connection: close" when the connection ends after it.
QByteArray serializeResponse(const HttpResponse &response, bool forHead, bool closing);

QByteArray reasonPhrase(int status);
