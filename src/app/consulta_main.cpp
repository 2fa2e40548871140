// QvConsulta: runs one lookup of the suite from a shell and prints the pick as JSON.
//   QvConsulta [opciones] TABLA-O-SELECT
// Exit status: 0 accepted, 1 cancelled, 2 bad arguments or a database that cannot be opened.
#include "QtSpanish.h"
#include "ConnectionText.h"
#include "DataServices.h"
#include "Lib_ClsCons3.h"
#include "ProgramVersion.h"
#include "UiServices.h"
#include "VbError.h"
#include "WidgetDialogs.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {

enum ExitStatus : int { Accepted = 0, Cancelled = 1, BadUse = 2 };

const char *HelpText =
    "Uso: QvConsulta [opciones] TABLA-O-SELECT\n"
    "\n"
    "Muestra la consulta de la tabla o vista (o de la sentencia SELECT completa) sobre la\n"
    "base de datos y escribe en la salida estándar un objeto JSON con ValorDevuelto,\n"
    "Valores, Cantidades y CampoBusqueda.\n"
    "\n"
    "Opciones:\n"
    "  --db CONEXION          base de datos (sqlite:RUTA, postgresql://usuario@host:puerto/base,\n"
    "                         odbc:...); por omisión TARVELO_DB o la base de demostración\n"
    "  --masks ARCHIVO        archivo de máscaras de consulta a usar\n"
    "  --return CAMPO         campo cuyo valor se devuelve en ValorDevuelto\n"
    "  --also CAMPO           campo más cuyo valor se devuelve en Valores (repetible, en orden)\n"
    "  --key TEXTO            texto inicial de búsqueda\n"
    "  --search-field CAMPO   campo de búsqueda y orden\n"
    "  --where CONDICION      condición de filtro (con una máscara sin filtro propio)\n"
    "  --statement SQL        sentencia a usar cuando no se aplica ninguna máscara\n"
    "  --tree                 consulta en árbol de grupos codificados\n"
    "  --checks               filas con casillas: se devuelven todas las marcadas\n"
    "  --quantities           permite cargar cantidades (columna \"**Cantidad**\")\n"
    "  --help                 muestra esta ayuda\n"
    "  --version              muestra la versión (como único argumento)\n"
    "\n"
    "Estado de salida: 0 aceptada, 1 cancelada, 2 argumentos erróneos o base de datos que no abre.\n";

void printError(const QString &message)
{
    std::fprintf(stderr, "QvConsulta: %s\n", qUtf8Printable(message));
}

// The file of a SQLite connection text; empty for any other kind of database.
QString sqliteFileOf(const QString &connectionText)
{
    try {
        const ConnectionSpec spec = parseConnectionText(connectionText);
        return spec.driver == QLatin1String("QSQLITE") ? spec.databaseName : QString();
    } catch (...) {
        return {}; // opening it reports what is wrong
    }
}

QJsonValue textsOrNull(const Collection &collection)
{
    if (!collection)
        return QJsonValue::Null;
    QJsonArray array;
    for (const QVariant &value : *collection)
        array.append(value.toString());
    return array;
}

QJsonValue quantitiesOrNull(const Collection &collection)
{
    if (!collection)
        return QJsonValue::Null;
    QJsonArray array;
    for (const QVariant &value : *collection)
        array.append(QJsonValue::fromVariant(value));
    return array;
}

} // namespace

int main(int argc, char *argv[])
{
    if (ProgramVersion::answerVersionRequest(argc, argv, "QvConsulta"))
        return Accepted;
    // The arguments are read before any window system is needed, so --help and a mistyped
    // option answer on a machine without a display too.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    const QCommandLineOption db(QStringLiteral("db"), {}, QStringLiteral("CONEXION"));
    const QCommandLineOption masks(QStringLiteral("masks"), {}, QStringLiteral("ARCHIVO"));
    const QCommandLineOption returned(QStringLiteral("return"), {}, QStringLiteral("CAMPO"));
    const QCommandLineOption also(QStringLiteral("also"), {}, QStringLiteral("CAMPO"));
    const QCommandLineOption key(QStringLiteral("key"), {}, QStringLiteral("TEXTO"));
    const QCommandLineOption searchField(QStringLiteral("search-field"), {}, QStringLiteral("CAMPO"));
    const QCommandLineOption where(QStringLiteral("where"), {}, QStringLiteral("CONDICION"));
    const QCommandLineOption statement(QStringLiteral("statement"), {}, QStringLiteral("SQL"));
    const QCommandLineOption tree(QStringLiteral("tree"));
    const QCommandLineOption checks(QStringLiteral("checks"));
    const QCommandLineOption quantities(QStringLiteral("quantities"));
    const QCommandLineOption help(QStringLiteral("help"));
    parser.addOptions({db, masks, returned, also, key, searchField, where, statement, tree, checks, quantities, help});
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        printError(unknown.isEmpty() ? QStringLiteral("falta el valor de una opción. Use --help para ver las opciones.")
                                     : QStringLiteral("opción desconocida: --%1. Use --help para ver las opciones.").arg(unknown.first()));
        return BadUse;
    }
    if (parser.isSet(help)) {
        std::fputs(HelpText, stdout);
        return Accepted;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1) {
        printError(positional.isEmpty() ? QStringLiteral("falta la tabla, vista o sentencia a consultar. Use --help para ver las opciones.")
                                        : QStringLiteral("sobra un argumento: %1").arg(positional[1]));
        return BadUse;
    }

    // SQLite would make an empty database of a mistyped path and show a lookup of nothing.
    const QString sqliteFile = parser.isSet(db) ? sqliteFileOf(parser.value(db)) : QString();
    if (!sqliteFile.isEmpty() && !QFileInfo::exists(sqliteFile)) {
        printError(QStringLiteral("no existe la base de datos %1").arg(sqliteFile));
        return BadUse;
    }

    QApplication app(argc, argv);
    installQtSpanish(app, {QStringLiteral("qtbase")});
    UiServices::installDialogs(std::make_unique<WidgetDialogs>());

    DataServices &data = DataServices::instance();
    if (parser.isSet(db))
        data.setConnectionText(parser.value(db));
    try {
        data.GetConnection();
    } catch (...) {
        printError(VbError::fromCurrentException().description()); // names the database, never its password
        return BadUse;
    }

    Lib_ClsCons3 lookup;
    lookup.gRutaMascaraConsultas = parser.value(masks);
    lookup.gUsarMascarasConsultas = parser.isSet(masks);
    lookup.CampoDevuelto = parser.value(returned);
    lookup.Checks = parser.isSet(checks);
    lookup.UsaCantidades = parser.isSet(quantities);

    Collection cmpsDevueltos;
    if (parser.isSet(also)) {
        cmpsDevueltos = newCollection();
        for (const QString &field : parser.values(also))
            cmpsDevueltos->append(field);
    }
    QString clave = parser.value(key);
    QString campoBusqueda = parser.value(searchField);
    QString filtro = parser.value(where);
    QString sentencia = parser.value(statement);
    bool treeView = parser.isSet(tree);
    lookup.ConsultaSearch(positional.first(), cmpsDevueltos, clave, campoBusqueda, filtro, sentencia, treeView);

    const QJsonObject result{
        {QStringLiteral("ValorDevuelto"), lookup.ValorDevuelto.toString()},
        {QStringLiteral("Valores"), textsOrNull(lookup.Valores)},
        {QStringLiteral("Cantidades"), quantitiesOrNull(lookup.Cantidades)},
        {QStringLiteral("CampoBusqueda"), campoBusqueda},
    };
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    return lookup.accepted() ? Accepted : Cancelled;
}
