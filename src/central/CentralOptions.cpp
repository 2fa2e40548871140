#include "CentralOptions.h"

#include <QDir>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QProcessEnvironment>

namespace {

bool parseListen(const QString &text, CentralOptions *options)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535)
        return false;
    QHostAddress address;
    if (host == QStringLiteral("localhost"))
        address = QHostAddress::LocalHost;
    else if (!address.setAddress(host))
        return false;
    // "::" is every address, IPv4 ones too (Qt's AnyIPv6 would listen on IPv6 only).
    if (address == QHostAddress::AnyIPv6)
        address = QHostAddress::Any;
    options->address = address;
    options->port = static_cast<quint16>(port);
    return true;
}

// A name as Host headers give it: lowercase, an IPv6 address without brackets.
QString publicName(const QString &text)
{
    QHostAddress address;
    if (address.setAddress(text))
        return address.toString();
    return authorityHost(text.toLatin1());
}

bool isAnyAddress(const QHostAddress &address)
{
    return address == QHostAddress::Any || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6;
}

QStringList hostNames()
{
    const QString host = QHostInfo::localHostName().toLower();
    const QString domain = QHostInfo::localDomainName().toLower();
    QStringList names{host};
    if (!domain.isEmpty())
        names << host + QLatin1Char('.') + domain;
    return names;
}

// Seconds, fractions allowed, from a millisecond to an hour.
bool parseSeconds(const QString &text, int *ms)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || seconds < 0.001 || seconds > 3600)
        return false;
    *ms = int(seconds * 1000);
    return true;
}

} // namespace

std::optional<qint64> parseDuration(const QString &text)
{
    static const std::pair<const char *, qint64> units[] = {{"min", 60'000}, {"d", 86'400'000}, {"h", 3'600'000}, {"s", 1000}};
    QString number = text.trimmed();
    qint64 unitMs = 1000;
    for (const auto &[suffix, ms] : units) {
        if (number.endsWith(QLatin1String(suffix))) {
            number.chop(qsizetype(qstrlen(suffix)));
            unitMs = ms;
            break;
        }
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || value <= 0 || value * double(unitMs) > 3650.0 * 86'400'000)
        return std::nullopt;
    return qint64(value * double(unitMs));
}

CentralOptions parseCentralOptions(const QStringList &arguments)
{
    CentralOptions options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        const auto takeValue = [&](QString *into) {
            if (i + 1 >= arguments.size()) {
                options.error = QStringLiteral("Falta el valor de %1.").arg(arg);
                return false;
            }
            *into = arguments[++i];
            return true;
        };
        QString value;
        if (arg == QStringLiteral("--help") || arg == QStringLiteral("-h")) {
            options.showHelp = true;
        } else if (arg == QStringLiteral("--auto-approve")) {
            options.autoApprove = true;
        } else if (arg == QStringLiteral("--public-view")) {
            options.publicView = true;
        } else if (arg == QStringLiteral("--metrics-token-file")) {
            if (!takeValue(&options.metricsTokenFile))
                break;
        } else if (arg == QStringLiteral("--tls-cert")) {
            if (!takeValue(&options.tlsCertFile))
                break;
        } else if (arg == QStringLiteral("--tls-key")) {
            if (!takeValue(&options.tlsKeyFile))
                break;
        } else if (arg == QStringLiteral("--trusted-proxy")) {
            if (!takeValue(&value))
                break;
            QHostAddress proxy;
            if (!proxy.setAddress(value)) {
                options.error = QStringLiteral("Dirección de proxy no válida: %1").arg(value);
                break;
            }
            options.trustedProxies << proxy;
        } else if (arg == QStringLiteral("--new-ids-per-minute")) {
            if (!takeValue(&value))
                break;
            bool ok = false;
            options.newIdsPerMinute = value.toInt(&ok);
            if (!ok || options.newIdsPerMinute < 1) {
                options.error = QStringLiteral("Número de sucursales nuevas no válido: %1").arg(value);
                break;
            }
        } else if (arg == QStringLiteral("--forget-pending")) {
            if (!takeValue(&value))
                break;
            const std::optional<qint64> ms = parseDuration(value);
            if (!ms) {
                options.error = QStringLiteral("Plazo no válido para --forget-pending: %1 (p. ej. 30d, 12h, 90s).").arg(value);
                break;
            }
            options.forgetPendingMs = *ms;
        } else if (arg == QStringLiteral("--listen")) {
            if (!takeValue(&value))
                break;
            if (!parseListen(value, &options)) {
                options.error = QStringLiteral("Dirección de escucha no válida: %1 (se espera DIRECCIÓN:PUERTO).").arg(value);
                break;
            }
        } else if (arg == QStringLiteral("--db")) {
            if (!takeValue(&options.connectionText))
                break;
        } else if (arg == QStringLiteral("--admin-token-file")) {
            if (!takeValue(&options.adminTokenFile))
                break;
        } else if (arg == QStringLiteral("--public-name")) {
            if (!takeValue(&value))
                break;
            const QString name = publicName(value);
            if (name.isEmpty()) {
                options.error = QStringLiteral("Nombre público no válido: %1").arg(value);
                break;
            }
            options.publicNames << name;
        } else if (arg == QStringLiteral("--max-connections") || arg == QStringLiteral("--max-connections-per-address")) {
            if (!takeValue(&value))
                break;
            bool ok = false;
            int *into = arg == QStringLiteral("--max-connections") ? &options.limits.maxConnections
                                                                   : &options.limits.maxConnectionsPerAddress;
            *into = value.toInt(&ok);
            if (!ok || *into < 1) {
                options.error = QStringLiteral("Número de conexiones no válido: %1").arg(value);
                break;
            }
        } else if (arg == QStringLiteral("--header-timeout") || arg == QStringLiteral("--body-timeout")
                   || arg == QStringLiteral("--send-timeout") || arg == QStringLiteral("--db-timeout")) {
            if (!takeValue(&value))
                break;
            int *into = arg == QStringLiteral("--header-timeout") ? &options.limits.headerTimeoutMs
                        : arg == QStringLiteral("--body-timeout") ? &options.limits.bodyTimeoutMs
                        : arg == QStringLiteral("--send-timeout") ? &options.limits.sendTimeoutMs
                                                                  : &options.databaseTimeoutMs;
            if (!parseSeconds(value, into)) {
                options.error = QStringLiteral("Plazo no válido para %1: %2 (se esperan segundos).").arg(arg, value);
                break;
            }
        } else {
            options.error = QStringLiteral("Opción desconocida: %1").arg(arg);
            break;
        }
    }
    if (options.error.isEmpty() && options.tlsCertFile.isEmpty() != options.tlsKeyFile.isEmpty())
        options.error = QStringLiteral("--tls-cert y --tls-key van juntas.");
    return options;
}

QString centralUsage()
{
    return QStringLiteral(
        "Uso: QvCentral [opciones]\n"
        "Servidor central de informes: recibe los registros de los monitores de las sucursales.\n\n"
        "  --listen DIRECCIÓN:PUERTO   dónde escuchar (por omisión 127.0.0.1:8080; [::]:PUERTO, en IPv4 e IPv6)\n"
        "  --public-name NOMBRE        nombre por el que se le llama (repetible; por omisión la dirección de\n"
        "                              escucha, localhost y el nombre de la máquina); a otros nombres, 421\n"
        "  --db CONEXIÓN               base de datos: sqlite:RUTA o postgresql://usuario@host:puerto/base\n"
        "                              (por omisión un archivo SQLite en $XDG_DATA_HOME/QvCentral)\n"
        "  --admin-token-file ARCHIVO  archivo con la clave de administrador (sin ella, solo lectura)\n"
        "  --auto-approve              autoriza las sucursales nuevas sin esperar a un administrador\n"
        "  --public-view               el panel, /api/sucursales y /metrics se ven sin clave (solo en una red\n"
        "                              de confianza); sin esta opción, con clave, hace falta la clave\n"
        "  --metrics-token-file ARCHIVO\n"
        "                              clave propia de /metrics (Authorization: Bearer); desde la propia\n"
        "                              máquina, /metrics no pide clave\n"
        "  --new-ids-per-minute N      sucursales nuevas por minuto desde una dirección (por omisión 60);\n"
        "                              después, 429\n"
        "  --forget-pending PLAZO      borra las sucursales nunca aprobadas que llevan PLAZO sin registrarse\n"
        "                              (30d, 12h, 90s...; por omisión 30d)\n"
        "  --tls-cert ARCHIVO          certificado PEM (con la cadena): sirve HTTPS; SIGHUP lo vuelve a leer\n"
        "  --tls-key ARCHIVO           clave privada PEM del certificado\n"
        "  --trusted-proxy DIRECCIÓN   proxy del que se creen X-Forwarded-For y X-Forwarded-Proto (repetible)\n"
        "  --max-connections N         conexiones abiertas a la vez (por omisión 1000)\n"
        "  --max-connections-per-address N\n"
        "                              conexiones abiertas a la vez desde una dirección (por omisión la décima\n"
        "                              parte de --max-connections)\n"
        "  --header-timeout SEGUNDOS   plazo de la cabecera de una petición (por omisión 20)\n"
        "  --body-timeout SEGUNDOS     plazo del cuerpo de una petición (por omisión 20)\n"
        "  --send-timeout SEGUNDOS     plazo para que el cliente vaya tomando una respuesta (por omisión 20)\n"
        "  --db-timeout SEGUNDOS       plazo de la base de datos; después, 503 (por omisión 8)\n"
        "  --help                      muestra esta ayuda\n"
        "  --version                   muestra la versión (como único argumento)\n\n"
        "Panel: http(s)://DIRECCIÓN:PUERTO/admin/sucursales\n");
}

QStringList defaultPublicNames(const QHostAddress &address)
{
    QStringList names{QStringLiteral("localhost")};
    names << hostNames();
    if (isAnyAddress(address)) {
        for (QHostAddress local : QNetworkInterface::allAddresses()) {
            local.setScopeId({});
            names << local.toString();
        }
    } else {
        names << address.toString();
    }
    names.removeDuplicates();
    return names;
}

QStringList dashboardUrls(const QHostAddress &address, quint16 port, bool tls)
{
    QStringList hosts;
    if (isAnyAddress(address)) {
        hosts << QStringLiteral("127.0.0.1");
        if (address != QHostAddress::AnyIPv4)
            hosts << QStringLiteral("[::1]");
        hosts << hostNames().constFirst();
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        hosts << QLatin1Char('[') + address.toString() + QLatin1Char(']');
    } else {
        hosts << address.toString();
    }
    QStringList urls;
    for (const QString &host : hosts)
        urls << QStringLiteral("%1://%2:%3/admin/sucursales").arg(tls ? "https" : "http", host).arg(port);
    return urls;
}

QString defaultConnectionText()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString dataHome = env.value(QStringLiteral("XDG_DATA_HOME")).trimmed();
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    const QString folder = dataHome + QStringLiteral("/QvCentral");
    QDir().mkpath(folder);
    return QStringLiteral("sqlite:") + folder + QStringLiteral("/qvcentral.sqlite");
}
