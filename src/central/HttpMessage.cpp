/*
 * Parses HTTP/1.1 request heads, chunked bodies and host authorities strictly, and writes
 * responses. parseRequestHead first checks line endings, then the request line via
 * parseRequestLine and splitTarget, then each header via parseFieldLine, and finally the framing
 * headers that decide how the body is read. ChunkedDecoder is fed buffered bytes repeatedly,
 * consuming them from the front and keeping its place between calls in m_part. Each refusal
 * carries a short text for the reply.
 */
#include "HttpMessage.h"

#include <QStringDecoder>
#include <algorithm>

namespace {

bool isTokenChar(char c)
{
    static const QByteArray extra = QByteArrayLiteral("!#$%&'*+-.^_`|~");
    // Token characters per RFC 9110: digits, letters and the listed punctuation, with no blanks,
    // separators or bytes past ASCII.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || extra.contains(c);
}

bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Field values may hold visible characters, blanks, tabs and bytes past ASCII; never NUL, CR, LF
// or other control characters.
bool isFieldValue(const QByteArray &value)
{
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab is the one control byte allowed; bytes 0x80 and above pass because the char is cast
        // to unsigned first.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f)
            return false;
    }
    return true;
}

bool isDigits(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

QByteArray trimBlanks(const QByteArray &text)
{
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.mid(start, end - start);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    // Expects an already checked hex digit. OR-ing 0x20 lowercases a letter, so 'F' (0x46) becomes
    // 'f' and gives 15.
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

void skipBlanks(const QByteArray &text, qsizetype *pos)
{
    while (*pos < text.size() && (text[*pos] == ' ' || text[*pos] == '\t'))
        ++*pos;
}

bool takeToken(const QByteArray &text, qsizetype *pos)
{
    const qsizetype start = *pos;
    while (*pos < text.size() && isTokenChar(text[*pos]))
        ++*pos;
    return *pos > start;
}

// A quoted string (RFC 9110, 5.6.4): text but for '"' and '\', or a backslash and the byte it
// stands for; blanks, tabs and bytes past ASCII allowed, no other control character.
bool takeQuotedString(const QByteArray &text, qsizetype *pos)
{
    const auto isQuotable = [](unsigned char byte) { return byte == '\t' || (byte >= 0x20 && byte != 0x7f); };
    if (*pos >= text.size() || text[*pos] != '"')
        return false;
    for (qsizetype i = *pos + 1; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '"') {
            *pos = i + 1;
            return true;
        }
        if (byte == '\\') {
            // A backslash must be followed by a quotable byte, so a backslash at the very end is
            // refused.
            if (++i >= text.size() || !isQuotable(static_cast<unsigned char>(text[i])))
                return false;
        } else if (!isQuotable(byte)) {
            return false;
        }
    }
    // Reaching the end without a closing quote is a refusal; *pos moves only on success.
    return false;
}

bool isHostNameChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.'
           || c == '_' || c == '~';
}

// A target in origin form ("/path?query") or absolute form ("http://host/path?query", http and
// https only: no other scheme is served here).
bool splitTarget(const QByteArray &target, HttpRequest *request)
{
    QByteArray rest = target;
    if (!rest.startsWith('/')) {
        const qsizetype scheme = rest.indexOf("://");
        // The scheme is compared in lower case, and a target without "://" gives an empty scheme
        // and is refused.
        const QByteArray schemeName = scheme < 0 ? QByteArray() : rest.left(scheme).toLower();
        if (schemeName != "http" && schemeName != "https")
            return false;
        qsizetype authorityEnd = scheme + 3;
        while (authorityEnd < rest.size() && rest[authorityEnd] != '/' && rest[authorityEnd] != '?')
            ++authorityEnd;
        request->authority = rest.mid(scheme + 3, authorityEnd - scheme - 3);
        if (authorityHost(request->authority).isEmpty())
            return false;
        const QByteArray afterAuthority = rest.mid(authorityEnd);
        rest = afterAuthority.startsWith('/') ? afterAuthority : '/' + afterAuthority;
    }
    for (const char c : rest) {
        const auto byte = static_cast<unsigned char>(c);
        // Checked before splitting, so a blank, control byte or DEL anywhere in path or query
        // refuses the whole target.
        if (byte <= 0x20 || byte == 0x7f)
            return false;
    }
    const qsizetype question = rest.indexOf('?');
    const QByteArray rawPath = question < 0 ? rest : rest.left(question);
    request->query = question < 0 ? QByteArray() : rest.mid(question + 1);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Only the path is percent-decoded and required to be UTF-8; the query stays raw for its own
    // parsers.
    request->path = decoder.decode(percentDecoded(rawPath));
    return !decoder.hasError();
}

bool parseRequestLine(const QByteArray &line, HttpRequest *request)
{
    const QList<QByteArray> parts = line.split(' ');
    // Because the split is on single spaces, a doubled, leading or trailing space gives a part
    // count other than three.
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty())
        return false;
    // Only these two exact version strings are accepted; wantsClose treats minorVersion 0 as a
    // closing connection.
    if (parts[2] == "HTTP/1.1")
        request->minorVersion = 1;
    else if (parts[2] == "HTTP/1.0")
        request->minorVersion = 0;
    else
        return false;
    request->method = parts[0];
    request->target = parts[1];
    return splitTarget(parts[1], request);
}

qsizetype findLineEnd(const QByteArray &data, qsizetype from)
{
    return data.indexOf("\r\n", from);
}

} // namespace

QByteArray HttpRequest::header(const QByteArray &name) const
{
    // The first header with the name, in any case, wins. A missing header gives an empty value,
    // the same as an empty one.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HttpRequest::wantsClose() const
{
    if (minorVersion == 0)
        return true;
    for (const auto &[key, value] : headers) {
        if (key.compare("connection", Qt::CaseInsensitive) != 0)
            continue;
        // Connection may list several options, so "keep-alive, Close" still counts as close.
        for (const QByteArray &option : value.split(',')) {
            if (trimBlanks(option).compare("close", Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

RequestHead parseRequestHead(const QByteArray &head)
{
    RequestHead result;
    const auto refuse = [&](const QString &why) {
        result.error = why;
        return result;
    };
    if (head.size() > HttpLimits::MaxHeadBytes)
        return refuse(QStringLiteral("Las cabeceras son demasiado largas."));
    // A bare CR or LF ends a line for some readers and not for others.
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const bool last = i + 1 == lines.size();
        // Every LF must follow a CR, and no CR may stand anywhere else. Each line but the last
        // therefore ends in exactly one CR, and the last holds none.
        if ((!last && !line.endsWith('\r')) || line.count('\r') > (last ? 0 : 1))
            return refuse(QStringLiteral("Fin de línea no válido en la petición."));
    }
    const qsizetype requestLineEnd = findLineEnd(head, 0);
    // With no CRLF at all, the whole head is the request line and no headers follow.
    const QByteArray requestLine = requestLineEnd < 0 ? head : head.left(requestLineEnd);
    HttpRequest &request = result.request;
    if (!parseRequestLine(requestLine, &request))
        return refuse(QStringLiteral("La línea de petición no es válida."));
    if (request.target.size() > HttpLimits::MaxTargetBytes)
        return refuse(QStringLiteral("La dirección pedida es demasiado larga."));

    qsizetype pos = requestLineEnd < 0 ? head.size() : requestLineEnd + 2;
    if (head.size() - pos > HttpLimits::MaxHeaderBytes)
        return refuse(QStringLiteral("Las cabeceras son demasiado largas."));
    int lineCount = 0;
    while (pos < head.size()) {
        qsizetype end = findLineEnd(head, pos);
        if (end < 0)
            end = head.size();
        const QByteArray line = head.mid(pos, end - pos);
        // After the last line, end is head.size(), so pos passes the end and the loop stops.
        pos = end + 2;
        if (++lineCount > HttpLimits::MaxHeaderLines)
            return refuse(QStringLiteral("La petición lleva más de %1 cabeceras.").arg(HttpLimits::MaxHeaderLines));
        // A line starting with a blank would continue the previous header; it is refused rather
        // than joined.
        if (line.startsWith(' ') || line.startsWith('\t'))
            return refuse(QStringLiteral("Cabecera partida en varias líneas."));
        const auto field = parseFieldLine(line);
        if (!field)
            return refuse(QStringLiteral("Cabecera no válida."));
        request.headers.append(*field);
    }

    QList<QByteArray> lengths, codings;
    int hosts = 0;
    QByteArray host;
    for (const auto &[name, value] : request.headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            lengths.append(value);
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            for (const QByteArray &coding : value.split(','))
                codings.append(trimBlanks(coding).toLower());
        } else if (name.compare("host", Qt::CaseInsensitive) == 0) {
            ++hosts;
            host = value;
        } else if (name.compare("expect", Qt::CaseInsensitive) == 0) {
            // The last Expect header decides, and any value other than 100-continue clears the
            // flag.
            result.expectsContinue = value.compare("100-continue", Qt::CaseInsensitive) == 0;
        }
    }
    // HTTP/1.1 needs exactly one Host; HTTP/1.0 may omit it but may not send two.
    if (hosts > 1 || (hosts == 0 && request.minorVersion == 1))
        return refuse(QStringLiteral("Falta la cabecera Host o aparece más de una vez."));
    if (hosts == 1 && authorityHost(host).isEmpty())
        return refuse(QStringLiteral("La cabecera Host no es válida."));
    // With both framing headers, two readers could split the body differently, so the request is
    // refused outright.
    if (!lengths.isEmpty() && !codings.isEmpty())
        return refuse(QStringLiteral("La petición lleva Content-Length y Transfer-Encoding a la vez."));
    if (lengths.size() > 1)
        return refuse(QStringLiteral("La petición lleva más de un Content-Length."));
    if (!codings.isEmpty()) {
        // Chunked must be the last and only coding, and HTTP/1.0 may not use Transfer-Encoding.
        // "gzip, chunked" passes the first check but fails the second.
        if (request.minorVersion == 0 || codings.last() != "chunked")
            return refuse(QStringLiteral("Transfer-Encoding no termina en chunked."));
        if (codings.size() > 1)
            return refuse(QStringLiteral("Solo se admite Transfer-Encoding: chunked."));
        result.body = RequestHead::Body::Chunked;
    } else if (!lengths.isEmpty()) {
        // At most 18 digits keeps toLongLong within qint64 before the size limit is compared.
        if (!isDigits(lengths.first()) || lengths.first().size() > 18)
            return refuse(QStringLiteral("Content-Length no es un número."));
        result.contentLength = lengths.first().toLongLong();
        if (result.contentLength > HttpLimits::MaxBodyBytes)
            return refuse(QStringLiteral("El cuerpo de la petición es demasiado largo."));
        result.body = result.contentLength > 0 ? RequestHead::Body::Length : RequestHead::Body::None;
    }
    // With no body to read, a 100-continue expectation is dropped.
    if (result.body == RequestHead::Body::None)
        result.expectsContinue = false;
    return result;
}

std::optional<QPair<QByteArray, QByteArray>> parseFieldLine(const QByteArray &line)
{
    // Without a colon the name is empty, and isToken refuses it. Blanks before the colon also
    // fail, since blanks are not token characters.
    const qsizetype colon = line.indexOf(':');
    const QByteArray name = colon < 0 ? QByteArray() : line.left(colon);
    const QByteArray value = trimBlanks(line.mid(colon + 1));
    if (!isToken(name) || !isFieldValue(value))
        return std::nullopt;
    return QPair<QByteArray, QByteArray>(name, value);
}

std::optional<qint64> parseChunkSizeLine(const QByteArray &line)
{
    qsizetype pos = 0;
    qint64 size = 0;
    for (; pos < line.size() && isHexDigit(line[pos]); ++pos) {
        size = size * 16 + hexValue(line[pos]);
        // Checked after every digit, so the value stops growing once it passes MaxBodyBytes and
        // cannot overflow; "1a" gives 26.
        if (size > HttpLimits::MaxBodyBytes)
            return std::nullopt;
    }
    if (pos == 0)
        return std::nullopt;
    // Each extension is ';', a name and an optional '=' with a token or quoted value, with blanks
    // allowed around each. Trailing blanks after the last item are refused, because a ';' must
    // follow them.
    while (pos < line.size()) {
        skipBlanks(line, &pos);
        if (pos >= line.size() || line[pos] != ';')
            return std::nullopt;
        ++pos;
        skipBlanks(line, &pos);
        if (!takeToken(line, &pos))
            return std::nullopt;
        const qsizetype afterName = pos;
        skipBlanks(line, &pos);
        if (pos < line.size() && line[pos] == '=') {
            ++pos;
            skipBlanks(line, &pos);
            if (!takeToken(line, &pos) && !takeQuotedString(line, &pos))
                return std::nullopt;
        } else {
            // With no '=', pos returns to just after the name, so the blanks skipped while looking
            // for '=' are seen again by the next round.
            pos = afterName;
        }
    }
    return size;
}

QString authorityHost(const QByteArray &authority)
{
    QByteArray host = authority;
    QByteArray port;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0)
            return {};
        host = authority.mid(1, close - 1);
        const QByteArray after = authority.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(':'))
            return {};
        port = after.mid(1);
        // Inside brackets, only a literal IPv6 address as QHostAddress reads it is accepted.
        if (QHostAddress(QString::fromLatin1(host)).protocol() != QAbstractSocket::IPv6Protocol)
            return {};
    } else {
        const qsizetype colon = authority.indexOf(':');
        if (colon >= 0) {
            host = authority.left(colon);
            port = authority.mid(colon + 1);
        }
        // Only letters, digits and "-._~" are allowed, so an unbracketed IPv6 address is refused;
        // "host:" gives the host with an empty port.
        if (host.isEmpty() || !std::all_of(host.begin(), host.end(), isHostNameChar))
            return {};
    }
    // When present, a port must be one to five digits.
    if (!port.isEmpty() && (!isDigits(port) || port.size() > 5))
        return {};
    if (host.endsWith('.'))
        host.chop(1);
    // A trailing dot is dropped and the name lowercased, so "Example.COM.:443" gives
    // "example.com". An empty result means refused.
    return QString::fromLatin1(host).toLower();
}

QByteArray percentDecoded(const QByteArray &text)
{
    QByteArray decoded;
    decoded.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is copied as written, so "%2F" becomes '/' but
        // "%4G" stays.
        if (text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
            decoded += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

ChunkedDecoder::ChunkedDecoder(qsizetype maxBody)
    : m_maxBody(maxBody)
{
}

// Complete when a line ending in CR LF was taken (into `line`, without them); a bare LF, or a
// line longer than `limit` with its CR LF, is Invalid.
ChunkedDecoder::Result ChunkedDecoder::takeLine(QByteArray &data, qsizetype limit, QByteArray *line)
{
    // Only LF is searched for, so a bare LF is found and refused rather than waited on.
    const qsizetype lineFeed = data.indexOf('\n');
    if (lineFeed < 0)
        return data.size() >= limit ? Result::Invalid : Result::NeedMore;
    if (lineFeed + 1 > limit || lineFeed == 0 || data[lineFeed - 1] != '\r')
        return Result::Invalid;
    *line = data.left(lineFeed - 1);
    data.remove(0, lineFeed + 1);
    return Result::Complete;
}

ChunkedDecoder::Result ChunkedDecoder::feed(QByteArray &data)
{
    for (;;) {
        QByteArray line;
        switch (m_part) {
        case Part::Size: {
            if (const Result taken = takeLine(data, HttpLimits::MaxChunkLineBytes, &line); taken != Result::Complete)
                return taken;
            const std::optional<qint64> size = parseChunkSizeLine(line);
            // The running body total is checked against m_maxBody before any data of this chunk is
            // taken.
            if (!size || m_body.size() + *size > m_maxBody)
                return Result::Invalid;
            m_remaining = *size;
            m_part = *size == 0 ? Part::Trailer : Part::Data;
            break;
        }
        case Part::Data: {
            // Takes as much of the chunk as is buffered, so one chunk may span many feed calls.
            const qsizetype taken = qsizetype(qMin<qint64>(m_remaining, data.size()));
            m_body += data.left(taken);
            data.remove(0, taken);
            m_remaining -= taken;
            if (m_remaining > 0)
                return Result::NeedMore;
            m_part = Part::DataEnd;
            break;
        }
        case Part::DataEnd:
            if (data.size() < 2)
                return data.isEmpty() || data[0] == '\r' ? Result::NeedMore : Result::Invalid;
            if (!data.startsWith("\r\n"))
                return Result::Invalid;
            data.remove(0, 2);
            m_part = Part::Size;
            break;
        case Part::Trailer: {
            // The limit shrinks by each trailer line already taken, so MaxTrailerBytes bounds all
            // trailer lines together, their CR LF included.
            if (const Result taken = takeLine(data, HttpLimits::MaxTrailerBytes - m_trailerBytes, &line);
                taken != Result::Complete)
                return taken;
            m_trailerBytes += line.size() + 2;
            // The empty line ends the body; any bytes after it stay in `data` for the next
            // request.
            if (line.isEmpty()) {
                m_part = Part::Done;
                return Result::Complete;
            }
            // Trailer fields are checked for form and then dropped; only m_body is kept.
            if (!parseFieldLine(line))
                return Result::Invalid;
            break;
        }
        case Part::Done:
            return Result::Complete;
        }
    }
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    }
    return "Status";
}

QByteArray serializeResponse(const HttpResponse &response, bool forHead, bool closing)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    // Content-Length always reflects the body, even for HEAD, where the body itself is left out.
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (closing)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!forHead)
        out += response.body;
    return out;
}

QHostAddress forwardedClient(const HttpHeaders &headers)
{
    QByteArray last;
    for (const auto &[name, value] : headers) {
        if (name.compare("x-forwarded-for", Qt::CaseInsensitive) == 0)
            last = value;
    }
    // Only the last X-Forwarded-For header, and its last comma-separated entry, count: "a, b"
    // yields "b".
    const QByteArray entry = last.mid(last.lastIndexOf(',') + 1).trimmed();
    QHostAddress address;
    // An empty or unparsable entry gives a null QHostAddress.
    if (entry.isEmpty() || !address.setAddress(QString::fromLatin1(entry)))
        return {};
    return address;
}
