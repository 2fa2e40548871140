#include "SearchFilter.h"

QString sqlQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return quoted;
}

SearchFilter addSearchCondition(const QString &sql, const QString &field, const QString &typedText)
{
    SearchFilter result;
    // Without an ORDER BY the statement itself is the base, so a first F5 never starts
    // from an empty text.
    QString base = sql;
    const qsizetype orderBy = sql.indexOf(QLatin1String("order by"), 0, Qt::CaseInsensitive);
    if (orderBy >= 0) {
        result.sqlOrden = sql.mid(orderBy);
        base = sql.left(orderBy);
    }
    const bool hasWhere = sql.contains(QLatin1String("where"), Qt::CaseInsensitive);
    const QString joiner = hasWhere ? QStringLiteral(" and ") : QStringLiteral(" where ");
    const QString condition = field + QLatin1String(" like '%") + sqlQuoted(typedText) + QLatin1String("%' ");
    result.sql = base + joiner + condition + result.sqlOrden;
    result.sqlCargada = result.sql;
    return result;
}
