#include "HttpMessage.h"

#include <QStringDecoder>

namespace {

bool isTokenChar(char c)
{
    static const QByteArray extra = QByteArrayLiteral("!#$%&'*+-.^_`|~");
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

// A target in origin form ("/path?query") or absolute form ("http://host/path?query").
bool splitTarget(const QByteArray &target, HttpRequest *request)
{
    QByteArray rest = target;
    const qsizetype scheme = rest.indexOf("://");
    if (!rest.startsWith('/')) {
        if (scheme <= 0)
            return false;
        const qsizetype pathStart = rest.indexOf('/', scheme + 3);
        rest = pathStart < 0 ? QByteArrayLiteral("/") : rest.mid(pathStart);
    }
    for (const char c : rest) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f)
            return false;
    }
    const qsizetype question = rest.indexOf('?');
    const QByteArray rawPath = question < 0 ? rest : rest.left(question);
    request->query = question < 0 ? QByteArray() : rest.mid(question + 1);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    request->path = decoder.decode(QByteArray::fromPercentEncoding(rawPath));
    return !decoder.hasError();
}

bool parseRequestLine(const QByteArray &line, HttpRequest *request)
{
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty())
        return false;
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
        if ((!last && !line.endsWith('\r')) || line.count('\r') > (last ? 0 : 1))
            return refuse(QStringLiteral("Fin de línea no válido en la petición."));
    }
    const qsizetype requestLineEnd = findLineEnd(head, 0);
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
        pos = end + 2;
        if (++lineCount > HttpLimits::MaxHeaderLines)
            return refuse(QStringLiteral("La petición lleva más de %1 cabeceras.").arg(HttpLimits::MaxHeaderLines));
        if (line.startsWith(' ') || line.startsWith('\t'))
            return refuse(QStringLiteral("Cabecera partida en varias líneas."));
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = colon < 0 ? QByteArray() : line.left(colon);
        const QByteArray value = trimBlanks(line.mid(colon + 1));
        if (!isToken(name) || !isFieldValue(value))
            return refuse(QStringLiteral("Cabecera no válida."));
        request.headers.append({name, value});
    }

    QList<QByteArray> lengths, codings;
    int hosts = 0;
    for (const auto &[name, value] : request.headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            lengths.append(value);
        else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
            for (const QByteArray &coding : value.split(','))
                codings.append(trimBlanks(coding).toLower());
        else if (name.compare("host", Qt::CaseInsensitive) == 0)
            ++hosts;
        else if (name.compare("expect", Qt::CaseInsensitive) == 0)
            result.expectsContinue = value.compare("100-continue", Qt::CaseInsensitive) == 0;
    }
    if (hosts > 1 || (hosts == 0 && request.minorVersion == 1))
        return refuse(QStringLiteral("Falta la cabecera Host o aparece más de una vez."));
    if (!lengths.isEmpty() && !codings.isEmpty())
        return refuse(QStringLiteral("La petición lleva Content-Length y Transfer-Encoding a la vez."));
    if (lengths.size() > 1)
        return refuse(QStringLiteral("La petición lleva más de un Content-Length."));
    if (!codings.isEmpty()) {
        if (request.minorVersion == 0 || codings.last() != "chunked")
            return refuse(QStringLiteral("Transfer-Encoding no termina en chunked."));
        if (codings.size() > 1)
            return refuse(QStringLiteral("Solo se admite Transfer-Encoding: chunked."));
        result.body = RequestHead::Body::Chunked;
    } else if (!lengths.isEmpty()) {
        if (!isDigits(lengths.first()) || lengths.first().size() > 18)
            return refuse(QStringLiteral("Content-Length no es un número."));
        result.contentLength = lengths.first().toLongLong();
        if (result.contentLength > HttpLimits::MaxBodyBytes)
            return refuse(QStringLiteral("El cuerpo de la petición es demasiado largo."));
        result.body = result.contentLength > 0 ? RequestHead::Body::Length : RequestHead::Body::None;
    }
    if (result.body == RequestHead::Body::None)
        result.expectsContinue = false;
    return result;
}

ChunkedBody parseChunkedBody(const QByteArray &data, qsizetype maxBody)
{
    ChunkedBody result;
    qsizetype pos = 0;
    const auto invalid = [&] {
        result.state = ChunkedBody::State::Invalid;
        return result;
    };
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return data.size() - pos > 64 ? invalid() : result;
        QByteArray sizeText = data.mid(pos, lineEnd - pos);
        const qsizetype semicolon = sizeText.indexOf(';'); // chunk extensions are ignored
        if (semicolon >= 0)
            sizeText = sizeText.left(semicolon);
        sizeText = trimBlanks(sizeText);
        bool ok = false;
        const qint64 size = sizeText.size() <= 8 ? sizeText.toLongLong(&ok, 16) : -1;
        if (!ok || size < 0 || sizeText.startsWith('+') || sizeText.startsWith('-'))
            return invalid();
        if (result.body.size() + size > maxBody)
            return invalid();
        pos = lineEnd + 2;
        if (size == 0)
            break;
        if (data.size() < pos + size + 2)
            return result;
        if (data.mid(pos + size, 2) != "\r\n")
            return invalid();
        result.body += data.mid(pos, size);
        pos += size + 2;
    }
    // Trailer lines, ignored, up to the blank line.
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return data.size() - pos > 1024 ? invalid() : result;
        const bool blank = lineEnd == pos;
        pos = lineEnd + 2;
        if (blank)
            break;
    }
    result.state = ChunkedBody::State::Complete;
    result.consumed = pos;
    return result;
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
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (closing)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!forHead)
        out += response.body;
    return out;
}
