/*
 * Builds the lookup statement from a mask record or from a table's column names, and reads the row
 * cap. Every statement built here has the form SELECT TOP cap fields FROM table. A WHERE clause is
 * added when a filter is chosen, and ORDER BY the search field is added unless a mask gives "*"
 * with no search field. Filters are taken in order: the mask's own filter, then the caller's
 * where, then a fixed filter for a few known tables.
 */
#include "LookupStatement.h"

#include "Numbers.h"
#include "TextOps.h"

#include <algorithm>
#include <limits>

namespace LookupStatement {

namespace {

bool isOneOf(const QString &name, std::initializer_list<const char *> names)
{
    for (const char *candidate : names) {
        if (name.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

QString defaultFilter(const QString &table)
{
    // This filter only applies when neither the mask nor the caller gives one.
    if (isOneOf(table, {"VT_PROVEEDORES", "VT_CLIENTES"}))
        return QStringLiteral("Dada_De_Baja = 0");
    if (isOneOf(table, {"V_MA_ARTICULOS"}))
        return QStringLiteral("SUSPENDIDO = 0");
    return {};
}

} // namespace

bool isCompleteStatement(const QString &sql)
{
    return sql.contains(QLatin1String("SELECT"), Qt::CaseInsensitive);
}

int rowCap(const QString &firstReading, const QString &secondReading)
{
    constexpr int DefaultCap = 1000;
    // For example, a first reading of "0" gives 1000 rows. A first reading of "250" with a second
    // reading of "2.5" rounds to 2, and "3.5" rounds to 4.
    if (leadingNumber(firstReading) == 0)
        return DefaultCap;
    // No rows at all, or a negative count the database refuses, is never what was meant.
    const double cap = roundHalfEven(leadingNumber(secondReading));
    if (cap < 1)
        return DefaultCap;
    // The cap is clamped to INT_MAX, so a huge reading still converts to an int without overflow.
    return int(std::min(cap, double(std::numeric_limits<int>::max())));
}

QString fromMask(const MascaraConsulta &mask, int cap, QString &campoBusqueda, const QString &where)
{
    const QString table = maskFieldText(mask.Tabla);

    // The mask lists its fields separated by "|". For example, "|A|B|" becomes ",A,B," and then
    // "A,B" once the edge commas are stripped. A blank list becomes "*".
    QString fields = TextOps::splitReplace(maskFieldText(mask.Campos), QStringLiteral("|"), QStringLiteral(",")).trimmed();
    if (fields.startsWith(QLatin1Char(',')))
        fields.remove(0, 1);
    if (fields.endsWith(QLatin1Char(',')))
        fields.chop(1);
    if (isBlank(fields))
        fields = QStringLiteral("*");

    bool ordered = true;
    if (campoBusqueda.isEmpty()) {
        // For example, "A,B" makes "A" the search field, a single "C" makes "C" the search field,
        // and "*" leaves the search field empty and drops the ORDER BY.
        const qsizetype comma = fields.indexOf(QLatin1Char(','));
        if (comma >= 0)
            campoBusqueda = fields.left(comma);
        else if (fields.trimmed() == QLatin1String("*"))
            ordered = false;
        else
            campoBusqueda = fields.trimmed();
    }

    QString filter = maskFieldText(mask.Filtro);
    if (isBlank(filter) && !isBlank(where))
        filter = where;
    if (isBlank(filter))
        filter = defaultFilter(table);

    // For example: SELECT TOP 1000 A,B FROM T WHERE X = 1 ORDER BY A.
    QString sql = QStringLiteral("SELECT TOP ") + QString::number(cap) + QLatin1Char(' ') + fields + QLatin1String(" FROM ") + table;
    if (!isBlank(filter))
        sql += QLatin1String(" WHERE ") + filter;
    if (ordered)
        sql += QLatin1String(" ORDER BY ") + campoBusqueda;
    return sql;
}

QString fromColumns(const QStringList &columns, int cap, const QString &table, QString &campoBusqueda)
{
    QString fields;
    bool first = true;
    for (const QString &column : columns) {
        if (isOneOf(column, {"ID", "FECHAHORA_MODIFICACION", "FECHAHORA_GRABACION"}))
            continue;
        // Each column is prepended, so the fields come out in reverse. For example, columns ID,
        // CODIGO, NOMBRE, PRECIO give "PRECIO,NOMBRE,CODIGO". The search field starts as CODIGO
        // (the first kept column) and is then replaced by NOMBRE.
        fields.prepend(column + QLatin1Char(','));
        if (first || isOneOf(column, {"DESCRIPCION", "NOMBRE", "DETALLE"}))
            campoBusqueda = column;
        first = false;
    }
    if (isBlank(fields))
        fields = QStringLiteral(" * ");
    else
        fields.chop(1);
    return QStringLiteral("SELECT TOP ") + QString::number(cap) + QLatin1Char(' ') + fields + QLatin1String(" FROM ") + table
           + QLatin1String(" ORDER BY ") + campoBusqueda;
}

} // namespace LookupStatement
