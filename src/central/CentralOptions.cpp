/*
 * Turns QvCentral's command line into CentralOptions and derives the defaults that depend on where
 * it listens. One table of OptionRule entries drives everything: parseCentralOptions registers
 * each rule's QCommandLineOption with QCommandLineParser, then hands every value given to each
 * rule's take function in table order, stopping at the first complaint, which it leaves in
 * options.error. centralUsage builds the help text from the same table, so help and parsing cannot
 * disagree. parseDuration, defaultPublicNames, dashboardUrls and defaultConnectionText are the
 * other entry points, used on the options once they are parsed.
 */
#include "CentralOptions.h"

#include "CommandLineHelp.h"

#include <QCommandLineParser>
#include <QDir>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QStandardPaths>
#include <functional>
#include <vector>

namespace {

// Splits at the last colon, so an IPv6 host keeps its own colons: "[::1]:8080" gives host "::1"
// and port 8080. A colon at position 0 or none at all (":8080", "8080") is refused, since the host
// would be empty.
bool parseListen(const QString &text, CentralOptions *options)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    // An empty or non-numeric port fails toUInt and is refused, like one above 65535.
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535)
        return false;
    QHostAddress address;
    // "localhost" is taken as the IPv4 loopback only; any other name that is not an address
    // literal is refused.
    if (host == QStringLiteral("localhost"))
        address = QHostAddress::LocalHost;
    else if (!address.setAddress(host))
        return false;
    // "::" is every address, IPv4 ones too (Qt's AnyIPv6 would listen on IPv6 only).
    if (address == QHostAddress::AnyIPv6)
        address = QHostAddress::Any;
    // Nothing is written into options unless the whole text was accepted.
    options->address = address;
    options->port = static_cast<quint16>(port);
    return true;
}

// A name as Host headers give it: lowercase, an IPv6 address without brackets.
QString publicName(const QString &text)
{
    // An address literal is written the way QHostAddress prints it, so different spellings of one
    // address compare equal; anything else goes through authorityHost, and an empty result is
    // refused by the public-name rule.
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
    // Lowercased so they compare with lowercased Host names; the bare host name comes first, which
    // dashboardUrls relies on.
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
    // Milliseconds are truncated: "0.5" gives 500 and "0.0015" gives 1. The upper bound, 3,600,000
    // ms, fits an int. On refusal *ms is left untouched.
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || seconds < 0.001 || seconds > 3600)
        return false;
    *ms = int(seconds * 1000);
    return true;
}

// One option of the command line: its names, value and help, and how a value of it is taken.
struct OptionRule
{
    // The last of its names is the key used to read its values back from the parser ("help" for
    // -h/--help).
    QCommandLineOption option;
    // Takes one value given to the option (empty for a flag) into `options`; answers the
    // complaint when the value is not one it accepts, else nothing.
    std::function<QString(const QString &value, CentralOptions &options)> take;
};

// Options whose value is taken as it stands.
auto into(QString CentralOptions::*field)
{
    // The value is stored as given, an empty one included; given twice, the later one replaces the
    // earlier.
    return [field](const QString &value, CentralOptions &options) {
        options.*field = value;
        return QString();
    };
}

auto flag(bool CentralOptions::*field)
{
    // Flags get no value; being set is all that is recorded.
    return [field](const QString &, CentralOptions &options) {
        options.*field = true;
        return QString();
    };
}

using Count = int &(*)(CentralOptions &);

// A whole number from 1 up; `complaint` takes the value for %1.
auto positive(Count field, const char *complaint)
{
    // Count returns a reference so that fields inside options.limits can be reached too, which a
    // pointer to a member of CentralOptions cannot name. The parsed number is stored before it is
    // checked: "0" or "abc" leaves 0 in the field, but the complaint stops parsing, so that value
    // is never used.
    return [field, complaint](const QString &value, CentralOptions &options) {
        bool ok = false;
        field(options) = value.toInt(&ok);
        return ok && field(options) >= 1 ? QString() : QString::fromUtf8(complaint).arg(value);
    };
}

auto deadline(Count field, const char *name)
{
    return [field, name](const QString &value, CentralOptions &options) {
        // parseSeconds writes only on success, so a refused value keeps the default; the complaint
        // names the option through `name`.
        return parseSeconds(value, &field(options))
                   ? QString()
                   : QStringLiteral("Plazo no válido para --%1: %2 (se esperan segundos).").arg(QLatin1String(name), value);
    };
}

// Every option QvCentral knows, in the order --help lists them. A description's line breaks
// are kept in the help, its further lines under the first.
const std::vector<OptionRule> &optionRules()
{
    using Options = CentralOptions;
    // Both connection limits share this complaint.
    static const char connectionsComplaint[] = "Número de conexiones no válido: %1";
    static const std::vector<OptionRule> rules{
        {{QStringLiteral("listen"),
          QStringLiteral("dónde escuchar (por omisión 127.0.0.1:8080; [::]:PUERTO, en IPv4 e IPv6)"),
          QStringLiteral("DIRECCIÓN:PUERTO")},
         [](const QString &value, Options &options) {
             // Refused text leaves the default listen address and port in place.
             return parseListen(value, &options)
                        ? QString()
                        : QStringLiteral("Dirección de escucha no válida: %1 (se espera DIRECCIÓN:PUERTO).").arg(value);
         }},
        {{QStringLiteral("public-name"),
          QStringLiteral("nombre por el que se le llama (repetible; por omisión la dirección de\n"
                         "escucha, localhost y el nombre de la máquina); a otros nombres, 421"),
          QStringLiteral("NOMBRE")},
         [](const QString &value, Options &options) {
             const QString name = publicName(value);
             if (name.isEmpty())
                 return QStringLiteral("Nombre público no válido: %1").arg(value);
             options.publicNames << name;
             return QString();
         }},
        {{QStringLiteral("db"),
          QStringLiteral("base de datos: sqlite:RUTA o postgresql://usuario@host:puerto/base\n"
                         "(por omisión un archivo SQLite en $XDG_DATA_HOME/QvCentral)"),
          QStringLiteral("CONEXIÓN")},
         into(&Options::connectionText)},
        {{QStringLiteral("admin-token-file"),
          QStringLiteral("archivo con la clave de administrador (sin ella, solo lectura)"), QStringLiteral("ARCHIVO")},
         into(&Options::adminTokenFile)},
        {{QStringLiteral("auto-approve"), QStringLiteral("autoriza las sucursales nuevas sin esperar a un administrador")},
         flag(&Options::autoApprove)},
        {{QStringLiteral("public-view"),
          QStringLiteral("el panel, /api/sucursales y /metrics se ven sin clave (solo en una red\n"
                         "de confianza); sin esta opción, con clave, hace falta la clave")},
         flag(&Options::publicView)},
        {{QStringLiteral("metrics-token-file"),
          QStringLiteral("clave propia de /metrics (Authorization: Bearer); desde la propia\n"
                         "máquina, /metrics no pide clave"),
          QStringLiteral("ARCHIVO")},
         into(&Options::metricsTokenFile)},
        {{QStringLiteral("new-ids-per-minute"),
          QStringLiteral("sucursales nuevas por minuto desde una dirección (por omisión 60);\ndespués, 429"),
          QStringLiteral("N")},
         positive([](Options &options) -> int & { return options.newIdsPerMinute; },
                  "Número de sucursales nuevas no válido: %1")},
        {{QStringLiteral("forget-pending"),
          QStringLiteral("borra las sucursales nunca aprobadas que llevan PLAZO sin registrarse\n"
                         "(30d, 12h, 90s...; por omisión 30d)"),
          QStringLiteral("PLAZO")},
         [](const QString &value, Options &options) {
             // parseDuration accepts suffixes d, h, min and s, and treats a bare number as
             // seconds.
             const std::optional<qint64> ms = parseDuration(value);
             if (!ms)
                 return QStringLiteral("Plazo no válido para --forget-pending: %1 (p. ej. 30d, 12h, 90s).").arg(value);
             options.forgetPendingMs = *ms;
             return QString();
         }},
        {{QStringLiteral("tls-cert"),
          QStringLiteral("certificado PEM (con la cadena): sirve HTTPS; SIGHUP lo vuelve a leer"),
          QStringLiteral("ARCHIVO")},
         into(&Options::tlsCertFile)},
        {{QStringLiteral("tls-key"), QStringLiteral("clave privada PEM del certificado"), QStringLiteral("ARCHIVO")},
         into(&Options::tlsKeyFile)},
        {{QStringLiteral("trusted-proxy"),
          QStringLiteral("proxy del que se creen X-Forwarded-For y X-Forwarded-Proto (repetible)"),
          QStringLiteral("DIRECCIÓN")},
         [](const QString &value, Options &options) {
             // Only an address literal is accepted, never a host name; each occurrence adds one
             // proxy.
             QHostAddress proxy;
             if (!proxy.setAddress(value))
                 return QStringLiteral("Dirección de proxy no válida: %1").arg(value);
             options.trustedProxies << proxy;
             return QString();
         }},
        {{QStringLiteral("max-connections"), QStringLiteral("conexiones abiertas a la vez (por omisión 1000)"),
          QStringLiteral("N")},
         positive([](Options &options) -> int & { return options.limits.maxConnections; }, connectionsComplaint)},
        {{QStringLiteral("max-connections-per-address"),
          QStringLiteral("conexiones abiertas a la vez desde una dirección (por omisión la décima\n"
                         "parte de --max-connections)"),
          QStringLiteral("N")},
         positive([](Options &options) -> int & { return options.limits.maxConnectionsPerAddress; },
                  connectionsComplaint)},
        {{QStringLiteral("header-timeout"), QStringLiteral("plazo de la cabecera de una petición (por omisión 20)"),
          QStringLiteral("SEGUNDOS")},
         deadline([](Options &options) -> int & { return options.limits.headerTimeoutMs; }, "header-timeout")},
        {{QStringLiteral("body-timeout"), QStringLiteral("plazo del cuerpo de una petición (por omisión 20)"),
          QStringLiteral("SEGUNDOS")},
         deadline([](Options &options) -> int & { return options.limits.bodyTimeoutMs; }, "body-timeout")},
        {{QStringLiteral("send-timeout"),
          QStringLiteral("plazo para que el cliente vaya tomando una respuesta (por omisión 20)"),
          QStringLiteral("SEGUNDOS")},
         deadline([](Options &options) -> int & { return options.limits.sendTimeoutMs; }, "send-timeout")},
        {{QStringLiteral("db-timeout"), QStringLiteral("plazo de la base de datos; después, 503 (por omisión 8)"),
          QStringLiteral("SEGUNDOS")},
         deadline([](Options &options) -> int & { return options.databaseTimeoutMs; }, "db-timeout")},
        {{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("muestra esta ayuda")},
         flag(&Options::showHelp)},
        // Answered before the command line is read when it is the only argument.
        {{QStringLiteral("version"), QStringLiteral("muestra la versión (como único argumento)")},
         [](const QString &, Options &) { return QStringLiteral("--version va como único argumento."); }},
    };
    // Built once on first use. Since the table never changes afterwards, ruleOf can return
    // pointers into it.
    return rules;
}

// The rule of an argument such as "--db", "-db" or "--db=x"; null for anything else.
const OptionRule *ruleOf(const QString &argument)
{
    // "--db=x" is cut to "--db", and then every leading dash is stripped, so "db", "-db" and
    // "---db" all find the same rule.
    if (!argument.startsWith(QLatin1Char('-')))
        return nullptr;
    QString name = argument.section(QLatin1Char('='), 0, 0);
    while (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    for (const OptionRule &rule : optionRules()) {
        if (rule.option.names().contains(name))
            return &rule;
    }
    return nullptr;
}

bool takesValue(const OptionRule *rule)
{
    // Only options declared with a value name take a value; every flag has none.
    return !rule->option.valueName().isEmpty();
}

// Why QCommandLineParser refused the arguments: an unknown option, a value missing after the
// last argument (anything after an option is its value), or a value given to one that takes none.
QString refusal(const QCommandLineParser &parser, const QStringList &arguments)
{
    // The checks run from the most specific cause to the least; the generic message at the end
    // covers any refusal none of them explains.
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
        return QStringLiteral("Opción desconocida: %1").arg(dashedOptionName(unknown.constFirst()));
    // Only the last argument can lack its value, because the parser takes whatever follows an
    // option as its value; "--db=" counts as having one.
    const QString &last = arguments.constLast();
    if (const OptionRule *rule = ruleOf(last); rule && takesValue(rule) && !last.contains(QLatin1Char('=')))
        return QStringLiteral("Falta el valor de %1.").arg(last);
    for (const QString &argument : arguments) {
        if (const OptionRule *rule = ruleOf(argument); rule && !takesValue(rule) && argument.contains(QLatin1Char('=')))
            return QStringLiteral("%1 no lleva valor: %2").arg(dashedOptionName(rule->option.names().constLast()), argument);
    }
    return QStringLiteral("Línea de órdenes no válida.");
}

} // namespace

// No suffix means seconds: "90" gives 90,000 ms, "12h" gives 43,200,000 and "1.5d" gives
// 129,600,000. The first suffix that matches wins.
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
    // The check is made in double before converting, so a huge number is refused instead of
    // overflowing qint64; the cap is 3650 days, and zero or a negative value is refused.
    if (!ok || value <= 0 || value * double(unitMs) > 3650.0 * 86'400'000)
        return std::nullopt;
    return qint64(value * double(unitMs));
}

CentralOptions parseCentralOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    // "-listen" is --listen, as for QvConsulta, never the letters -l -i -s...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionRule &rule : optionRules())
        parser.addOption(rule.option);
    CentralOptions options;
    // On failure the options keep their defaults, with only error set.
    if (!parser.parse(arguments)) {
        options.error = refusal(parser, arguments);
        return options;
    }
    // Bare words are reported as unknown options, because QvCentral takes no positional arguments.
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty()) {
        options.error = QStringLiteral("Opción desconocida: %1").arg(extra.constFirst());
        return options;
    }
    // Values are taken in the order of the table, not the order of the command line, so the
    // complaint reported is the first bad option in the table's order.
    for (const OptionRule &rule : optionRules()) {
        const QString name = rule.option.names().constLast();
        // A flag is taken once; every value of an option with one, in order (the last one stays).
        const QStringList values = takesValue(&rule) ? parser.values(name)
                                   : parser.isSet(name) ? QStringList{QString()}
                                                        : QStringList();
        for (const QString &value : values) {
            options.error = rule.take(value, options);
            if (!options.error.isEmpty())
                return options;
        }
    }
    // Checked only after every value was taken, so a bad value in any option is reported before
    // this.
    if (options.tlsCertFile.isEmpty() != options.tlsKeyFile.isEmpty())
        options.error = QStringLiteral("--tls-cert y --tls-key van juntas.");
    return options;
}

QString centralUsage()
{
    QList<QCommandLineOption> options;
    for (const OptionRule &rule : optionRules())
        options << rule.option;
    return QStringLiteral("Uso: QvCentral [opciones]\n"
                          "Servidor central de informes: recibe los registros de los monitores de las sucursales.\n\n")
           + optionHelpLines(options, 30) + QStringLiteral("\nPanel: http(s)://DIRECCIÓN:PUERTO/admin/sucursales\n");
}

QStringList defaultPublicNames(const QHostAddress &address)
{
    // Made of localhost, the machine's names, and then, for a wildcard listen address, every
    // interface address, or otherwise just the listen address; duplicates are removed and the
    // first occurrence of each is kept.
    QStringList names{QStringLiteral("localhost")};
    names << hostNames();
    if (isAnyAddress(address)) {
        for (QHostAddress local : QNetworkInterface::allAddresses()) {
            // The scope is cleared so that a link-local address prints without its "%interface"
            // part, the form a Host header would carry.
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
    // For a wildcard, URLs are offered for the IPv4 loopback, for the IPv6 loopback unless
    // listening on IPv4 only, and for the bare host name.
    if (isAnyAddress(address)) {
        hosts << QStringLiteral("127.0.0.1");
        if (address != QHostAddress::AnyIPv4)
            hosts << QStringLiteral("[::1]");
        hosts << hostNames().constFirst();
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        // An IPv6 literal is bracketed so its colons are not read as the port separator.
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
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/QvCentral");
    // The folder is created here so that SQLite can create the database file inside it when the
    // store first opens.
    QDir().mkpath(folder);
    return QStringLiteral("sqlite:") + folder + QStringLiteral("/qvcentral.sqlite");
}
