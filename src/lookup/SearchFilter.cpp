#include "SearchFilter.h"

#include "SqlDialect.h"

#include <QRegularExpression>

namespace {

// A field list item: the name its column takes, and what a condition on that column tests.
struct SelectItem
{
    QString operand;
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
    // A column whose name needs quotes ("xorder by"), maybe qualified: tested as written.
    static const QRegularExpression quotedColumn(
        QStringLiteral("^(?:(?:[\\w$]+|\"[^\"]*\"|\\[[^\\]]*\\])\\.)*(\"[^\"]*\"|\\[[^\\]]*\\])$"));
    // "expr AS name", or "expr name" after an expression that ends in a word, a bracket or a quote.
    static const QRegularExpression aliased(
        QStringLiteral("^(.*?[\\w)'\"\\]])\\s+(?:as\\s+)?([\\w$]+|\"[^\"]*\"|\\[[^\\]]*\\])$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    if (const QRegularExpressionMatch plain = column.match(item); plain.hasMatch())
        return {item, plain.captured(1), true};
    if (const QRegularExpressionMatch quoted = quotedColumn.match(item); quoted.hasMatch())
        return {item, unquotedName(quoted.captured(1))};
    if (const QRegularExpressionMatch match = aliased.match(item); match.hasMatch())
        return {QLatin1Char('(') + match.captured(1).trimmed() + QLatin1Char(')'), unquotedName(match.captured(2))};
    return {QLatin1Char('(') + item + QLatin1Char(')'), item};
}

// What a condition on `field` must test: a name the statement gives to a value (an alias, a
// computed column) exists only in its result, so the value itself is tested, in brackets; a
// name in quotes is tested in its quotes.
QString conditionOperand(const QString &sql, const QString &field)
{
    for (const QString &item : selectListItems(sql)) {
        const SelectItem parsed = selectItem(item);
        if (!parsed.plainColumn && parsed.name.compare(field, Qt::CaseInsensitive) == 0)
            return parsed.operand;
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
