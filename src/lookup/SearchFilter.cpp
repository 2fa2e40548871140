#include "SearchFilter.h"

QString sqlQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return quoted;
}

QString addSearchCondition(const QString &sql, const QString &field, const QString &typedText)
{
    // Without an ORDER BY the statement itself is the base, so a first F5 never starts
    // from an empty text.
    QString base = sql;
    QString orderBy;
    if (const qsizetype at = sql.indexOf(QLatin1String("order by"), 0, Qt::CaseInsensitive); at >= 0) {
        orderBy = sql.mid(at);
        base = sql.left(at);
    }
    const bool hasWhere = sql.contains(QLatin1String("where"), Qt::CaseInsensitive);
    const QString joiner = hasWhere ? QStringLiteral(" and ") : QStringLiteral(" where ");
    const QString condition = field + QLatin1String(" like '%") + sqlQuoted(typedText) + QLatin1String("%' ");
    return base + joiner + condition + orderBy;
}
