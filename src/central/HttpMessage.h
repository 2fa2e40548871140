#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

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
} // namespace HttpLimits

struct HttpRequest
{
    QByteArray method;
    QByteArray target;       // as sent
    QString path;            // the target's path, percent-decoded (UTF-8)
    QByteArray query;        // the target's query, as sent
    int minorVersion = 1;    // HTTP/1.x
    HttpHeaders headers;
    QByteArray body;
    QHostAddress peer;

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

// A chunked body at the start of `data`: Incomplete while more must come; Complete with the
// body and the bytes it took; Invalid when malformed or larger than maxBody.
struct ChunkedBody
{
    enum class State { Incomplete, Complete, Invalid } state = State::Incomplete;
    QByteArray body;
    qsizetype consumed = 0;
};

ChunkedBody parseChunkedBody(const QByteArray &data, qsizetype maxBody);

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
