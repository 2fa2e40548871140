#include "CentralOptions.h"

#include <QDir>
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
    options->address = address;
    options->port = static_cast<quint16>(port);
    return true;
}

} // namespace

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
        } else {
            options.error = QStringLiteral("Opción desconocida: %1").arg(arg);
            break;
        }
    }
    return options;
}

QString centralUsage()
{
    return QStringLiteral(
        "Uso: QvCentral [opciones]\n"
        "Servidor central de informes: recibe los registros de los monitores de las sucursales.\n\n"
        "  --listen DIRECCIÓN:PUERTO   dónde escuchar (por omisión 127.0.0.1:8080)\n"
        "  --db CONEXIÓN               base de datos: sqlite:RUTA o postgresql://usuario@host:puerto/base\n"
        "                              (por omisión un archivo SQLite en $XDG_DATA_HOME/QvCentral)\n"
        "  --admin-token-file ARCHIVO  archivo con la clave de administrador (sin ella, solo lectura)\n"
        "  --auto-approve              autoriza las sucursales nuevas sin esperar a un administrador\n"
        "  --help                      muestra esta ayuda\n"
        "  --version                   muestra la versión (como único argumento)\n\n"
        "Panel: http://DIRECCIÓN:PUERTO/admin/sucursales\n");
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
