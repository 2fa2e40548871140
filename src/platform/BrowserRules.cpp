#include "BrowserRules.h"

#include <QRegularExpression>
#include <QUrl>

namespace BrowserRules {

QString withDefaultScheme(const QString &address)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:(?![0-9])"));
    if (address.isEmpty() || scheme.match(address).hasMatch())
        return address;
    return QStringLiteral("http://") + address;
}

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

QString failureReason(int networkErrorCode)
{
    // Chromium's network error numbers, as the browser engine reports them.
    switch (networkErrorCode) {
    case -102:
        return QStringLiteral("el servidor rechazó la conexión");
    case -105:
    case -137:
        return QStringLiteral("no se encontró el nombre del servidor");
    case -7:
    case -118:
        return QStringLiteral("se agotó el tiempo de conexión con el servidor");
    case -106:
        return QStringLiteral("el equipo no tiene conexión de red");
    case -109:
        return QStringLiteral("no hay camino de red hasta el servidor");
    case -100:
    case -101:
    case -103:
        return QStringLiteral("la conexión con el servidor se cortó");
    case -312:
        return QStringLiteral("el navegador no permite conectar a ese puerto");
    case -324:
        return QStringLiteral("el servidor cerró la conexión sin responder");
    default:
        return QStringLiteral("error de red %1").arg(networkErrorCode);
    }
}

QString noReplyReason(int waitedSeconds)
{
    return QStringLiteral("el servidor no respondió en %1 s").arg(waitedSeconds);
}

QString overtakenReason()
{
    return QStringLiteral("el servidor no respondió antes de la siguiente actualización");
}

QString errorPage(const QString &address, const QDateTime &when, const QString &reason)
{
    return QStringLiteral("<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\">"
                          "<title>Sin respuesta del servidor de informes</title></head>"
                          "<body style=\"font:11px sans-serif;margin:3px;color:#222\">"
                          "<b style=\"color:#b00\">No se pudo cargar la página de informes</b>"
                          "<pre style=\"font:inherit;margin:2px 0 0;white-space:pre-wrap;word-break:break-all\">"
                          "ERROR=%1\nDIRECCION=%2\nFECHA=%3\nFIN</pre>"
                          "</body></html>")
        .arg(reason.toHtmlEscaped(), address.toHtmlEscaped(),
             when.toUTC().toString(Qt::ISODate));
}

} // namespace BrowserRules
