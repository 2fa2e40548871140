#include "SqlDialect.h"

#include <QRegularExpression>

namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// How a backend reads the text around its code: each one has literal and name forms the
// others lack, and a span one of them takes for a literal may be code to another.
struct Lexing
{
    bool nestedComments;  // "/* /* */ ; x */" is one comment
    bool dollarQuotes;    // $tag$ ... $tag$
    bool escapeStrings;   // E'...' with backslash escapes
    bool bracketNames;    // [name]
    bool bracketDoubling; // "]]" inside [name] stands for "]"
    bool backtickNames;   // `name`
};

Lexing lexingOf(SqlBackend backend)
{
    switch (backend) {
    case SqlBackend::Postgres:
        return {true, true, true, false, false, false};
    case SqlBackend::SqlServer:
        return {true, false, false, true, true, false};
    case SqlBackend::Sqlite:
        break;
    }
    return {false, false, false, true, false, true};
}

// The end of the literal or quoted name that starts at `start` (the index after its closing
// `close`); a doubled `close` inside stands for one, when `doubling`; a backslash escapes the
// next character, when `backslashes`.
qsizetype skipQuoted(const QString &sql, qsizetype start, QChar close, bool doubling = true, bool backslashes = false)
{
    qsizetype i = start + 1;
    while (i < sql.size()) {
        if (backslashes && sql[i] == QLatin1Char('\\')) {
            i += 2;
            continue;
        }
        if (sql[i] == close) {
            if (doubling && i + 1 < sql.size() && sql[i + 1] == close) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return sql.size();
}

qsizetype skipQuoted(const QString &sql, qsizetype start)
{
    return skipQuoted(sql, start, sql[start]);
}

qsizetype skipLineComment(const QString &sql, qsizetype start)
{
    const qsizetype end = sql.indexOf(QLatin1Char('\n'), start);
    return end < 0 ? sql.size() : end;
}

bool startsLineComment(const QString &sql, qsizetype i)
{
    return sql[i] == QLatin1Char('-') && i + 1 < sql.size() && sql[i + 1] == QLatin1Char('-');
}

bool startsBlockComment(const QString &sql, qsizetype i)
{
    return sql[i] == QLatin1Char('/') && i + 1 < sql.size() && sql[i + 1] == QLatin1Char('*');
}

qsizetype skipBlockComment(const QString &sql, qsizetype start, bool nested)
{
    int depth = 0;
    qsizetype i = start;
    while (i < sql.size()) {
        if (startsBlockComment(sql, i) && (nested || depth == 0)) {
            ++depth;
            i += 2;
        } else if (sql[i] == QLatin1Char('*') && i + 1 < sql.size() && sql[i + 1] == QLatin1Char('/')) {
            i += 2;
            if (--depth == 0)
                return i;
        } else {
            ++i;
        }
    }
    return i;
}

// The opening "$tag$" of a PostgreSQL dollar-quoted literal at `i`, or empty ("$1" is a
// parameter, "a$b$" part of a name).
QString dollarQuoteTag(const QString &sql, qsizetype i)
{
    if (sql[i] != QLatin1Char('$') || (i > 0 && (isWordChar(sql[i - 1]) || sql[i - 1] == QLatin1Char('$'))))
        return {};
    qsizetype end = i + 1;
    if (end < sql.size() && sql[end].isDigit())
        return {};
    while (end < sql.size() && isWordChar(sql[end]))
        ++end;
    if (end >= sql.size() || sql[end] != QLatin1Char('$'))
        return {};
    return sql.mid(i, end - i + 1);
}

// PostgreSQL's E'...' (any letter case), unless the E ends a longer name.
bool startsEscapeString(const QString &sql, qsizetype i)
{
    return (sql[i] == QLatin1Char('E') || sql[i] == QLatin1Char('e')) && i + 1 < sql.size()
           && sql[i + 1] == QLatin1Char('\'') && (i == 0 || (!isWordChar(sql[i - 1]) && sql[i - 1] != QLatin1Char('$')));
}

// Where the literal, quoted name or comment that starts at `i` ends, or -1 when none starts
// there. Whatever such a span holds (a ";", a quote, a "like") is text, not SQL.
qsizetype skipNonCode(const QString &sql, qsizetype i, const Lexing &lexing)
{
    const QChar c = sql[i];
    if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
        return skipQuoted(sql, i);
    if (startsLineComment(sql, i))
        return skipLineComment(sql, i);
    if (startsBlockComment(sql, i))
        return skipBlockComment(sql, i, lexing.nestedComments);
    if (lexing.escapeStrings && startsEscapeString(sql, i))
        return skipQuoted(sql, i + 1, QLatin1Char('\''), true, true);
    if (lexing.bracketNames && c == QLatin1Char('['))
        return skipQuoted(sql, i, QLatin1Char(']'), lexing.bracketDoubling);
    if (lexing.backtickNames && c == QLatin1Char('`'))
        return skipQuoted(sql, i);
    if (lexing.dollarQuotes) {
        const QString tag = dollarQuoteTag(sql, i);
        if (!tag.isEmpty()) {
            const qsizetype close = sql.indexOf(tag, i + tag.size());
            return close < 0 ? sql.size() : close + tag.size();
        }
    }
    return -1;
}

struct TopClause
{
    qsizetype start = -1; // where "TOP" begins
    qsizetype end = -1;   // after the blank that follows the count
    QString count;
};

// Where the "SELECT [DISTINCT] " that opens a statement ends, or -1 when it opens none.
qsizetype selectHeadEnd(const QString &sql)
{
    static const QRegularExpression head(QStringLiteral("^\\s*select\\s+(?:distinct\\s+)?"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = head.match(sql);
    return match.hasMatch() ? match.capturedEnd() : -1;
}

TopClause findLeadingTop(const QString &sql)
{
    static const QRegularExpression top(QStringLiteral("top\\s*(?:\\(\\s*(\\d+)\\s*\\)|(\\d+))\\s*"),
                                        QRegularExpression::CaseInsensitiveOption);
    const qsizetype head = selectHeadEnd(sql);
    if (head < 0)
        return {};
    const QRegularExpressionMatch match =
        top.match(sql, head, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    if (!match.hasMatch())
        return {};
    return {head, match.capturedEnd(), match.captured(1).isEmpty() ? match.captured(2) : match.captured(1)};
}

QString moveTopToLimit(const QString &sql)
{
    const TopClause top = findLeadingTop(sql);
    if (top.start < 0)
        return sql;
    QString rest = sql.left(top.start) + sql.mid(top.end);
    qsizetype end = rest.size();
    while (end > 0 && (rest[end - 1].isSpace() || rest[end - 1] == QLatin1Char(';')))
        --end;
    rest.truncate(end);
    return rest + QStringLiteral(" LIMIT ") + top.count;
}

// Where the left operand of a `like` at `likeStart` ends: before an optional NOT.
qsizetype operandEndBefore(const QString &sql, qsizetype likeStart)
{
    qsizetype i = likeStart;
    while (i > 0 && sql[i - 1].isSpace())
        --i;
    if (i >= 3 && sql.mid(i - 3, 3).compare(QLatin1String("not"), Qt::CaseInsensitive) == 0
        && (i == 3 || !isWordChar(sql[i - 4]))) {
        i -= 3;
        while (i > 0 && sql[i - 1].isSpace())
            --i;
    }
    return i;
}

qsizetype skipBlanks(const QString &sql, qsizetype i)
{
    while (i < sql.size() && sql[i].isSpace())
        ++i;
    return i;
}

// Where the pattern after a `like` ends when it is a literal or a placeholder, else -1.
qsizetype simplePatternEnd(const QString &sql, qsizetype afterLike)
{
    const qsizetype start = skipBlanks(sql, afterLike);
    if (start >= sql.size())
        return -1;
    if (sql[start] == QLatin1Char('\''))
        return skipQuoted(sql, start);
    if (sql[start] == QLatin1Char('?'))
        return start + 1;
    return -1;
}

bool escapeFollows(const QString &sql, qsizetype i)
{
    const qsizetype start = skipBlanks(sql, i);
    return sql.mid(start, 6).compare(QLatin1String("escape"), Qt::CaseInsensitive) == 0
           && (start + 6 >= sql.size() || !isWordChar(sql[start + 6]));
}

struct Edit
{
    qsizetype position;
    qsizetype removed;
    QString inserted;
};

// PostgreSQL's LIKE takes a backslash as its escape character, the suite's server does not:
// a typed "\" must stay a plain character, so a pattern without its own ESCAPE gets ESCAPE ''.
QString likeToIlike(const QString &sql)
{
    const Lexing lexing = lexingOf(SqlBackend::Postgres);
    QList<Edit> edits;
    qsizetype i = 0;
    while (i < sql.size()) {
        const QChar c = sql[i];
        if (const qsizetype skipped = skipNonCode(sql, i, lexing); skipped >= 0) {
            i = skipped;
        } else if (isWordChar(c)) {
            qsizetype end = i;
            while (end < sql.size() && isWordChar(sql[end]))
                ++end;
            if (end - i == 4 && sql.mid(i, 4).compare(QLatin1String("like"), Qt::CaseInsensitive) == 0) {
                const qsizetype operandEnd = operandEndBefore(sql, i);
                if (operandEnd > 0)
                    edits.append({operandEnd, 0, QStringLiteral("::text")});
                edits.append({i, 4, QStringLiteral("ILIKE")});
                const qsizetype patternEnd = simplePatternEnd(sql, end);
                if (patternEnd > 0 && !escapeFollows(sql, patternEnd))
                    edits.append({patternEnd, 0, QStringLiteral(" ESCAPE ''")});
            }
            i = end;
        } else {
            ++i;
        }
    }
    QString out = sql;
    for (qsizetype e = edits.size() - 1; e >= 0; --e)
        out.replace(edits[e].position, edits[e].removed, edits[e].inserted);
    return out;
}

} // namespace

std::optional<SqlBackend> backendOfDbmsName(const QString &dbmsName)
{
    const QString name = dbmsName.trimmed();
    // Microsoft's drivers and FreeTDS both say "Microsoft SQL Server".
    if (name.contains(QLatin1String("SQL Server"), Qt::CaseInsensitive))
        return SqlBackend::SqlServer;
    if (name.startsWith(QLatin1String("PostgreSQL"), Qt::CaseInsensitive))
        return SqlBackend::Postgres;
    if (name.startsWith(QLatin1String("SQLite"), Qt::CaseInsensitive))
        return SqlBackend::Sqlite;
    return std::nullopt;
}

QString adaptStatement(const QString &sql, SqlBackend backend)
{
    switch (backend) {
    case SqlBackend::SqlServer:
        return sql;
    case SqlBackend::Sqlite:
        return moveTopToLimit(sql);
    case SqlBackend::Postgres:
        return likeToIlike(moveTopToLimit(sql));
    }
    return sql;
}

QStringList splitSqlScript(const QString &script, SqlBackend backend)
{
    const Lexing lexing = lexingOf(backend);
    QStringList statements;
    qsizetype start = 0;
    qsizetype i = 0;
    auto take = [&](qsizetype end) {
        const QString statement = script.mid(start, end - start).trimmed();
        if (!statement.isEmpty())
            statements.append(statement);
    };
    while (i < script.size()) {
        const QChar c = script[i];
        if (const qsizetype end = skipNonCode(script, i, lexing); end >= 0) {
            // A comment ahead of a statement is dropped with it; inside one it is kept.
            const bool comment = startsLineComment(script, i) || startsBlockComment(script, i);
            if (comment && script.mid(start, i - start).trimmed().isEmpty())
                start = end;
            i = end;
        } else if (c == QLatin1Char(';')) {
            take(i);
            start = ++i;
        } else {
            ++i;
        }
    }
    take(script.size());
    return statements;
}

namespace {

// Calls `visit(i)` at each character of code at the statement's top level: outside literals,
// quoted names, comments and parentheses, as the suite's server reads them.
template<typename Visit>
void forEachTopLevel(const QString &sql, Visit visit)
{
    const Lexing lexing = lexingOf(SqlBackend::SqlServer);
    int depth = 0;
    qsizetype i = 0;
    while (i < sql.size()) {
        if (const qsizetype end = skipNonCode(sql, i, lexing); end >= 0) {
            i = end;
            continue;
        }
        if (sql[i] == QLatin1Char('('))
            ++depth;
        else if (sql[i] == QLatin1Char(')'))
            depth = qMax(0, depth - 1);
        else if (depth == 0 && !visit(i))
            return;
        ++i;
    }
}

// Whether the words of `phrase` start at `i`, a word boundary before and after, any blanks
// between them.
qsizetype phraseEnd(const QString &sql, qsizetype i, const QStringList &words)
{
    if (i > 0 && isWordChar(sql[i - 1]))
        return -1;
    qsizetype at = i;
    for (qsizetype w = 0; w < words.size(); ++w) {
        if (w > 0) {
            const qsizetype blanks = skipBlanks(sql, at);
            if (blanks == at)
                return -1;
            at = blanks;
        }
        if (sql.mid(at, words[w].size()).compare(words[w], Qt::CaseInsensitive) != 0)
            return -1;
        at += words[w].size();
    }
    return at < sql.size() && isWordChar(sql[at]) ? -1 : at;
}

} // namespace

qsizetype findTopLevel(const QString &sql, const QString &phrase, qsizetype from)
{
    const QStringList words = phrase.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    qsizetype found = -1;
    forEachTopLevel(sql, [&](qsizetype i) {
        if (i >= from && phraseEnd(sql, i, words) >= 0)
            found = i;
        return found < 0;
    });
    return found;
}

QString leadingKeyword(const QString &sql)
{
    qsizetype start = -1;
    forEachTopLevel(sql, [&](qsizetype i) {
        if (sql[i].isSpace())
            return true;
        start = i;
        return false;
    });
    if (start < 0 || !sql[start].isLetter())
        return {};
    qsizetype end = start;
    while (end < sql.size() && (sql[end].isLetterOrNumber() || sql[end] == QLatin1Char('_')))
        ++end;
    return sql.mid(start, end - start).toUpper();
}

QStringList selectListItems(const QString &sql)
{
    const TopClause top = findLeadingTop(sql);
    const qsizetype start = top.start >= 0 ? top.end : selectHeadEnd(sql);
    if (start < 0)
        return {};
    qsizetype end = findTopLevel(sql, QStringLiteral("from"), start);
    if (end < 0)
        end = sql.size();
    QStringList items;
    qsizetype itemStart = start;
    forEachTopLevel(sql, [&](qsizetype i) {
        if (i >= end)
            return false;
        if (i >= start && sql[i] == QLatin1Char(',')) {
            items.append(sql.mid(itemStart, i - itemStart).trimmed());
            itemStart = i + 1;
        }
        return true;
    });
    items.append(sql.mid(itemStart, end - itemStart).trimmed());
    return items;
}

QString withNoRows(const QString &sql)
{
    const TopClause top = findLeadingTop(sql);
    if (top.start >= 0)
        return sql.left(top.start) + QStringLiteral("TOP 0 ") + sql.mid(top.end);
    const qsizetype head = selectHeadEnd(sql);
    if (head < 0)
        return sql;
    return sql.left(head) + QStringLiteral("TOP 0 ") + sql.mid(head);
}

bool holdsSeveralStatements(const QString &sql)
{
    for (const SqlBackend backend : {SqlBackend::Postgres, SqlBackend::SqlServer, SqlBackend::Sqlite}) {
        if (splitSqlScript(sql, backend).size() > 1)
            return true;
    }
    return false;
}

QString numberedPlaceholders(const QString &sql)
{
    const Lexing lexing = lexingOf(SqlBackend::Postgres);
    QString out;
    out.reserve(sql.size() + 8);
    int number = 0;
    qsizetype i = 0;
    while (i < sql.size()) {
        if (const qsizetype end = skipNonCode(sql, i, lexing); end >= 0) {
            out += QStringView(sql).mid(i, end - i);
            i = end;
        } else if (sql[i] == QLatin1Char('?')) {
            out += QLatin1Char('$') + QString::number(++number);
            ++i;
        } else {
            out += sql[i++];
        }
    }
    return out;
}
