#include "SearchFilter.h"

#include "SqlDialect.h"

#include <QRegularExpression>

namespace {

// A field list item: the value it computes and the name its column takes.
struct SelectItem
{
    QString expression;
    QString name;
    bool plainColumn = false; // a column of a table, maybe qualified ("T.CODIGO")
};

QString unquotedName(QString name)
{
    if (name.size() >= 2 && ((name.front() == QLatin1Char('"') && name.back() == QLatin1Char('"'))
                             || (name.front() == QLatin1Char('[') && name.back() == QLatin1Char(']'))))
        name = name.mid(1, name.size() - 2);
    return name;
}

SelectItem selectItem(const QString &item)
{
    static const QRegularExpression column(QStringLiteral("^(?:[\\w$]+\\.)*([\\w$]+)$"));
    // "expr AS name", or "expr name" after an expression that ends in a word, a bracket or a quote.
    static const QRegularExpression aliased(
        QStringLiteral("^(.*?[\\w)'\"\\]])\\s+(?:as\\s+)?([\\w$]+|\"[^\"]*\"|\\[[^\\]]*\\])$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    if (const QRegularExpressionMatch plain = column.match(item); plain.hasMatch())
        return {item, plain.captured(1), true};
    if (const QRegularExpressionMatch match = aliased.match(item); match.hasMatch())
        return {match.captured(1).trimmed(), unquotedName(match.captured(2)), false};
    return {item, item, false};
}

// What a condition on `field` must test: a name the statement gives to a value (an alias, a
// computed column) exists only in its result, so the value itself is tested, in brackets.
QString conditionOperand(const QString &sql, const QString &field)
{
    for (const QString &item : selectListItems(sql)) {
        const SelectItem parsed = selectItem(item);
        if (!parsed.plainColumn && parsed.name.compare(field, Qt::CaseInsensitive) == 0)
            return QLatin1Char('(') + parsed.expression + QLatin1Char(')');
    }
    return field;
}

} // namespace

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
    if (const qsizetype at = findTopLevel(sql, QStringLiteral("order by")); at >= 0) {
        orderBy = sql.mid(at);
        base = sql.left(at);
    }
    const bool hasWhere = findTopLevel(base, QStringLiteral("where")) >= 0;
    const QString joiner = hasWhere ? QStringLiteral(" and ") : QStringLiteral(" where ");
    const QString condition =
        conditionOperand(sql, field) + QLatin1String(" like '%") + sqlQuoted(typedText) + QLatin1String("%' ");
    return base + joiner + condition + orderBy;
}
