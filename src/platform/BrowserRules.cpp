/*
 * Decisions the browser wrapper makes from text alone: whether an address may be loaded, the
 * Spanish reason for each way a load fails, whether a reply's head makes it a page, how its body
 * becomes HTML, and the error page shown in its place. Each function returns text, and an empty
 * string means no refusal or no objection; the only state is the compiled regular expressions.
 */
#include "BrowserRules.h"

#include "ReplyContract.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <optional>

namespace BrowserRules {

QString withDefaultScheme(const QString &address)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:(?![0-9])"));
    if (address.isEmpty() || scheme.match(address).hasMatch())
        return address;
    return QStringLiteral("http://") + address;
}

// Checks run in order and the first failure names the reason: an unparsable or relative address,
// then a scheme other than http or https, then a missing host.
QString refusalReason(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || url.isRelative())
        return QStringLiteral("Dirección rechazada, no es una dirección web");
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return QStringLiteral("Dirección rechazada, solo se admiten direcciones http y https");
    if (url.host().isEmpty())
        return QStringLiteral("Dirección rechazada, falta el servidor");
    return {};
}

// An address with no password is returned character for character; only one with a password is
// rewritten by QUrl, which may also normalise the rest of it.
QString shownAddress(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    // A password typed into the address must not reach a shared file or the screen.
    return url.password().isEmpty() ? address : url.toString(QUrl::RemovePassword);
}

namespace {
// replyBegun tells a connection cut after the head apart from one closed before any reply; an
// error with no case of its own gets the generic text.
QString networkErrorText(QNetworkReply::NetworkError error, bool replyBegun)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("el servidor rechazó la conexión");
    case QNetworkReply::RemoteHostClosedError:
        return replyBegun ? QStringLiteral("la conexión con el servidor se cortó")
                          : QStringLiteral("el servidor cerró la conexión sin responder");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("no se encontró el nombre del servidor");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("se agotó el tiempo de conexión con el servidor");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("no se pudo establecer una conexión segura con el servidor");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("el equipo no tiene conexión de red");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("el servidor redirige demasiadas veces");
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("el servidor redirige a una dirección no segura");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral("no se pudo pasar por el proxy");
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("el proxy pide usuario y contraseña");
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("la respuesta del servidor no es HTTP válido");
    default:
        return QStringLiteral("error de red no identificado");
    }
}

// The text before any parameter, trimmed and lower-cased: "Text/HTML; charset=UTF-8" gives
// "text/html".
QByteArray mimeTypeOf(const QByteArray &contentType)
{
    return contentType.split(';').first().trimmed().toLower();
}

// An empty type counts as HTML, so a reply whose head names no type is still taken as a page.
bool isHtml(const QByteArray &mimeType)
{
    return mimeType.isEmpty() || mimeType == "text/html" || mimeType == "application/xhtml+xml";
}

// Besides the HTML types, this accepts any text/ type, JSON, XML and any +xml type such as
// image/svg+xml; anything else is a file to unusableReplyReason.
bool isText(const QByteArray &mimeType)
{
    return isHtml(mimeType) || mimeType.startsWith("text/") || mimeType == "application/json"
           || mimeType == "application/xml" || mimeType.endsWith("+xml");
}

// The decoder for the charset the head names, when it names one Qt knows.
std::optional<QStringDecoder> namedDecoder(const QByteArray &contentType)
{
    // Captures the value after charset=, quoted or not, up to a quote, semicolon or blank:
    // charset="ISO-8859-1" gives ISO-8859-1. A name Qt does not know gives no decoder, and the
    // caller falls back.
    static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = charset.match(QString::fromLatin1(contentType));
    if (!match.hasMatch())
        return std::nullopt;
    QStringDecoder decoder(match.captured(1).toLatin1().constData());
    if (!decoder.isValid())
        return std::nullopt;
    return decoder;
}
} // namespace

// The number is the enum's integer value, e.g. "…, error 3" for HostNotFoundError.
QString networkFailureReason(QNetworkReply::NetworkError error, bool replyBegun)
{
    return QStringLiteral("%1, error %2").arg(networkErrorText(error, replyBegun)).arg(int(error));
}

QString untrustedCertificateReason(const QString &host)
{
    return QStringLiteral("el certificado del servidor %1 no es de confianza").arg(host);
}

QString noReplyReason(int waitedSeconds)
{
    return QStringLiteral("el servidor no respondió en %1 s").arg(waitedSeconds);
}

QString overtakenReason()
{
    return QStringLiteral("el servidor no respondió antes de la siguiente actualización");
}

QString unfinishedReason()
{
    return QStringLiteral("la respuesta no terminó de llegar");
}

QString unshownReason()
{
    return QStringLiteral("la página no terminó de mostrarse");
}

QString sizeLimitReason(qint64 limitBytes)
{
    constexpr qint64 Megabyte = 1024 * 1024;
    // Whole megabytes are named as such, and any other limit is rounded up to kilobytes: 2097152
    // bytes gives "2 MB", while 1500000 gives (1500000 + 1023) / 1024 = 1465 KB.
    const QString limit = limitBytes % Megabyte == 0 ? QStringLiteral("%1 MB").arg(limitBytes / Megabyte)
                                                     : QStringLiteral("%1 KB").arg((limitBytes + 1023) / 1024);
    return QStringLiteral("la respuesta supera el límite de %1").arg(limit);
}

// Status checks come first, so a 401 is named as a login request whatever its type. An attachment
// disposition, matched in any case after trimming, rules out even an HTML reply.
QString unusableReplyReason(const ReplyHead &head)
{
    if (head.httpStatus == 401 || head.httpStatus == 407)
        return QStringLiteral("el servidor pide usuario y contraseña (respuesta HTTP %1)").arg(head.httpStatus);
    if (head.httpStatus == 204)
        return QStringLiteral("el servidor respondió sin contenido (respuesta HTTP 204)");
    const bool attachment = head.contentDisposition.trimmed().toLower().startsWith("attachment");
    if (attachment || !isText(mimeTypeOf(head.contentType)))
        return QStringLiteral("el servidor envió un archivo en lugar de una página");
    return {};
}

// A charset named in the head wins; without one, HTML is read in the charset its own markup names
// and other text as UTF-8. Only HTML passes as it is; other text is escaped, so any markup in it
// shows as characters.
QString pageHtml(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray mimeType = mimeTypeOf(contentType);
    std::optional<QStringDecoder> decoder = namedDecoder(contentType);
    if (!decoder)
        decoder = isHtml(mimeType) ? QStringDecoder::decoderForHtml(body) : QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder->decode(body);
    if (isHtml(mimeType))
        return text;
    // As the browser shows a text reply.
    return QStringLiteral("<pre style=\"word-wrap:break-word;white-space:pre-wrap\">") + text.toHtmlEscaped()
           + QStringLiteral("</pre>");
}

// Reason and address are escaped before they enter the markup; the time is given in UTC, in ISO
// form.
QString errorPage(const QString &address, const QDateTime &when, const QString &reason)
{
    return QStringLiteral("<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\">"
                          "<title>Sin respuesta del servidor de informes</title></head>"
                          "<body style=\"font:11px sans-serif;margin:3px;color:#222\">"
                          "<b style=\"color:#b00\">No se pudo cargar la página de informes</b>"
                          "<pre style=\"font:inherit;margin:2px 0 0;white-space:pre-wrap;word-break:break-all\">")
           + ReplyContract::lines({{QStringLiteral("ERROR"), reason.toHtmlEscaped()},
                                   {QStringLiteral("DIRECCION"), address.toHtmlEscaped()},
                                   {QStringLiteral("FECHA"), when.toUTC().toString(Qt::ISODate)}})
           + QStringLiteral("</pre></body></html>");
}

} // namespace BrowserRules
