#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The suite writes its statements for SQL Server (`SELECT TOP n ...`, a case-insensitive
// `like`). These pure functions turn such a text into what another backend runs.
enum class SqlBackend { Sqlite, Postgres, SqlServer };

// The backend behind the name an ODBC driver reports for its database (SQL_DBMS_NAME:
// "Microsoft SQL Server", "PostgreSQL", "SQLite"); none for a database of another kind.
std::optional<SqlBackend> backendOfDbmsName(const QString &dbmsName);

// `SELECT [DISTINCT] TOP n rest` becomes `SELECT [DISTINCT] rest LIMIT n` on SQLite and
// PostgreSQL, wherever the WHERE and ORDER BY of `rest` end. On PostgreSQL `x like p`
// becomes `x::text ILIKE p ESCAPE ''`, so that letter case is ignored, a number can be
// searched as text and a backslash is a plain character, as on the suite's server (a
// pattern with its own ESCAPE keeps it). Literals and quoted names are never touched.
QString adaptStatement(const QString &sql, SqlBackend backend);

// A script of statements separated by ";", as the backend reads them: outside quoted literals
// and names, "--" and "/* */" comments, and each backend's own forms (PostgreSQL's E'...' and
// dollar quotes, SQL Server's and SQLite's [names]); each trimmed, empty ones left out.
QStringList splitSqlScript(const QString &script, SqlBackend backend);

// Where a keyword phrase ("order by", "where") first appears from `from` on at the
// statement's top level, as the suite's server reads it: outside literals, quoted names,
// comments and parentheses, as whole words with any blanks between them; -1 when nowhere.
qsizetype findTopLevel(const QString &sql, const QString &phrase, qsizetype from = 0);

// The statement's first word, in capitals ("SELECT", "COMMIT"), past blanks and comments;
// empty when it starts with no word.
QString leadingKeyword(const QString &sql);

// The items of a SELECT's field list as written, trimmed ("A", "B * 2 AS C"); none when the
// text is no SELECT.
QStringList selectListItems(const QString &sql);

// The statement asking for no rows (`SELECT [DISTINCT] TOP 0 ...`): its columns without its
// cost, since the servers stop at once. A text that does not start with SELECT is returned
// as it is.
QString withNoRows(const QString &sql);

// Whether the text holds a second statement as any of the backends would read it: a text
// reaching a server through ODBC may be read by any of them.
bool holdsSeveralStatements(const QString &sql);

// "?" placeholders (outside literals, names and comments) numbered as PostgreSQL's $1, $2...
QString numberedPlaceholders(const QString &sql);
