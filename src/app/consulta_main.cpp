// QvConsulta: runs one lookup of the suite from a shell and prints the pick as JSON.
//   QvConsulta [opciones] TABLA-O-SELECT
// Exit status: 0 something picked, 1 cancelled or nothing picked, 2 bad arguments, a masks
// file or database that cannot be read, or a field to hand back that is no column.
#include "QtSpanish.h"
#include "CommandLineHelp.h"
#include "ConnectionText.h"
#include "DataServices.h"
#include "Lib_ClsCons3.h"
#include "MaskFile.h"
#include "ProgramVersion.h"
#include "UiServices.h"
#include "VbError.h"
#include "WidgetDialogs.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cstdio>

namespace {

enum ExitStatus : int { Picked = 0, NothingPicked = 1, BadUse = 2 };

// The help around the option lines, which come from the options the command line is read with.
const char *HelpHead =
    "Uso: QvConsulta [opciones] TABLA-O-SELECT\n"
    "\n"
    "Muestra la consulta de la tabla o vista (o de la sentencia SELECT completa) sobre la\n"
    "base de datos y escribe en la salida estándar un objeto JSON con ValorDevuelto,\n"
    "Valores, Cantidades y CampoBusqueda.\n"
    "\n"
    "Opciones:\n";
const char *HelpTail =
    "\n"
    "Estado de salida:\n"
    "  0  se eligió algo: una fila (con --checks, al menos una fila marcada) o un grupo del árbol\n"
    "  1  cancelada, o aceptada sin elegir nada (lista vacía, ninguna fila marcada, la raíz del árbol)\n"
    "  2  argumentos erróneos, archivo de máscaras o base de datos que no se pueden leer, o un\n"
    "     campo de --return o --also que no es una columna de la consulta (antes de mostrarla)\n";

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

// Handed-back values have one shape for a caller whatever the window: an array, empty when
// nothing comes back (a cancelled list releases its collections, the tree never fills them).
QJsonArray textsOf(const Collection &collection)
{
    QJsonArray array;
    if (collection) {
        for (const QVariant &value : *collection)
            array.append(value.toString());
    }
    return array;
}

QJsonArray quantitiesOf(const Collection &collection)
{
    QJsonArray array;
    if (collection) {
        for (const QVariant &value : *collection)
            array.append(QJsonValue::fromVariant(value));
    }
    return array;
}

// The field among `names` that the window could not hand back. A statement that cannot be
// read is not judged here: the window reports it as it loads.
std::optional<QString> unknownField(Lib_ClsCons3 &lookup, const QString &statement, const QStringList &names, bool treeView)
{
    if (names.isEmpty())
        return std::nullopt;
    try {
        return lookup.unknownReturnField(statement, names, treeView);
    } catch (...) {
        return std::nullopt;
    }
}

// Why no window can be shown, asked before Qt would abort with its own English text. Only
// what can be told without a connection of our own is judged: a display on this machine whose
// socket is not there; another platform (offscreen, Wayland) or a remote display is Qt's.
std::optional<QString> noScreen()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")))
        return std::nullopt;
    if (platform.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return std::nullopt;
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("la variable DISPLAY no está definida");
    static const QRegularExpression local(QStringLiteral("^(?:unix)?:(\\d+)(?:\\.\\d+)?$"));
    const QRegularExpressionMatch match = local.match(display);
    if (match.hasMatch() && !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + match.captured(1)))
        return QStringLiteral("no se puede conectar con la pantalla %1").arg(display);
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    if (ProgramVersion::answerVersionRequest(argc, argv, "QvConsulta"))
        return Picked;
    // The arguments are read before any window system is needed, so --help and a mistyped
    // option answer on a machine without a display too.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    const QCommandLineOption db(QStringLiteral("db"),
                                QStringLiteral("base de datos (sqlite:RUTA, postgresql://usuario@host:puerto/base,\n"
                                               "odbc:...); por omisión TARVELO_DB o la base de demostración"),
                                QStringLiteral("CONEXION"));
    const QCommandLineOption masks(QStringLiteral("masks"), QStringLiteral("archivo de máscaras de consulta a usar"),
                                   QStringLiteral("ARCHIVO"));
    const QCommandLineOption returned(QStringLiteral("return"),
                                      QStringLiteral("campo cuyo valor se devuelve en ValorDevuelto (con --tree, un\n"
                                                     "campo de V_TA_FAMILIAS, obligatorio)"),
                                      QStringLiteral("CAMPO"));
    const QCommandLineOption also(QStringLiteral("also"),
                                  QStringLiteral("campo más cuyo valor se devuelve en Valores (repetible, en orden)"),
                                  QStringLiteral("CAMPO"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("texto inicial de búsqueda"), QStringLiteral("TEXTO"));
    const QCommandLineOption searchField(QStringLiteral("search-field"), QStringLiteral("campo de búsqueda y orden"),
                                         QStringLiteral("CAMPO"));
    const QCommandLineOption where(QStringLiteral("where"),
                                   QStringLiteral("condición de filtro (con una máscara sin filtro propio)"),
                                   QStringLiteral("CONDICION"));
    const QCommandLineOption statement(QStringLiteral("statement"),
                                       QStringLiteral("sentencia a usar cuando no se aplica ninguna máscara"),
                                       QStringLiteral("SQL"));
    const QCommandLineOption tree(QStringLiteral("tree"), QStringLiteral("consulta en árbol de grupos codificados"));
    const QCommandLineOption checks(QStringLiteral("checks"),
                                    QStringLiteral("filas con casillas: se devuelven todas las marcadas"));
    const QCommandLineOption quantities(QStringLiteral("quantities"),
                                        QStringLiteral("permite cargar cantidades (columna \"**Cantidad**\")"));
    const QCommandLineOption help(QStringLiteral("help"), QStringLiteral("muestra esta ayuda"));
    // Answered before the command line is read when it is the only argument.
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("muestra la versión (como único argumento)"));
    const QList<QCommandLineOption> options{db, masks, returned, also, key, searchField, where, statement, tree, checks,
                                            quantities, help, version};
    parser.addOptions(options);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        printError(unknown.isEmpty() ? QStringLiteral("falta el valor de una opción. Use --help para ver las opciones.")
                                     : QStringLiteral("opción desconocida: %1. Use --help para ver las opciones.")
                                           .arg(dashedOptionName(unknown.first())));
        return BadUse;
    }
    if (parser.isSet(help)) {
        std::fputs(HelpHead, stdout);
        std::fputs(qUtf8Printable(optionHelpLines(options, 25)), stdout);
        std::fputs(HelpTail, stdout);
        return Picked;
    }
    if (parser.isSet(version)) {
        printError(QStringLiteral("--version va como único argumento."));
        return BadUse;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1) {
        printError(positional.isEmpty() ? QStringLiteral("falta la tabla, vista o sentencia a consultar. Use --help para ver las opciones.")
                                        : QStringLiteral("sobra un argumento: %1").arg(positional[1]));
        return BadUse;
    }

    const bool treeView = parser.isSet(tree);
    if (treeView && parser.value(returned).trimmed().isEmpty()) {
        printError(QStringLiteral("la consulta en árbol necesita --return: el campo de V_TA_FAMILIAS a devolver"));
        return BadUse;
    }
    // A masks file that cannot be read would quietly give the table's own columns.
    if (parser.isSet(masks)) {
        QFile maskFile;
        if (const std::optional<QString> problem = openMaskFile(parser.value(masks), maskFile)) {
            printError(*problem);
            return BadUse;
        }
    }

    // SQLite would make an empty database of a mistyped path and show a lookup of nothing.
    const QString sqliteFile = parser.isSet(db) ? sqliteFileOf(parser.value(db)) : QString();
    if (!sqliteFile.isEmpty() && !QFileInfo::exists(sqliteFile)) {
        printError(QStringLiteral("no existe la base de datos %1").arg(sqliteFile));
        return BadUse;
    }

    if (const std::optional<QString> reason = noScreen()) {
        printError(QStringLiteral("no hay pantalla gráfica: ") + *reason);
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
    QStringList returnFields;
    if (!lookup.CampoDevuelto.trimmed().isEmpty())
        returnFields << lookup.CampoDevuelto;
    if (parser.isSet(also)) {
        cmpsDevueltos = newCollection();
        for (const QString &field : parser.values(also)) {
            cmpsDevueltos->append(field);
            returnFields << field;
        }
    }
    QString campoBusqueda = parser.value(searchField);
    const QString sql = lookup.buildStatement(positional.first(), campoBusqueda, parser.value(where), parser.value(statement));
    if (const std::optional<QString> unknown = unknownField(lookup, sql, returnFields, treeView)) {
        printError(QStringLiteral("el campo a devolver \"%1\" no es una columna de %2")
                       .arg(*unknown, treeView ? QStringLiteral("V_TA_FAMILIAS") : QStringLiteral("la consulta")));
        return BadUse;
    }
    lookup.showLookup(sql, cmpsDevueltos, parser.value(key), campoBusqueda, treeView);

    const QJsonObject result{
        {QStringLiteral("ValorDevuelto"), lookup.ValorDevuelto.toString()},
        {QStringLiteral("Valores"), textsOf(lookup.Valores)},
        {QStringLiteral("Cantidades"), quantitiesOf(lookup.Cantidades)},
        {QStringLiteral("CampoBusqueda"), campoBusqueda},
    };
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    return lookup.picked() ? Picked : NothingPicked;
}
