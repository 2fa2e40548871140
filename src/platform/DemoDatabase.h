#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The suite's demo database, so that a new user gets a working lookup with no set-up. Its
// schema and data are SQL embedded in the program (data/demo_schema.sql, data/demo_data.sql).
namespace DemoDatabase {

// $XDG_DATA_HOME/QvTarvelo/demo.sqlite (~/.local/share/QvTarvelo/demo.sqlite).
QString defaultPath();

// Creates the SQLite file at `path` when it is missing or was made by an older program, and
// returns the path. The file appears whole or not at all. Throws VbError.
QString ensureSqliteFile(const QString &path = defaultPath());

// Creates the demo tables and views, with their rows, on an open connection of any backend,
// inside one transaction. Throws VbError with the statement's error.
void load(QSqlDatabase &db);

// Runs each statement of a script; stops at the first failure and throws VbError.
void runScript(QSqlDatabase &db, const QString &script);

// The scripts in one transaction: all of them or, after a failure (VbError), none.
void runScriptsInTransaction(QSqlDatabase &db, const QStringList &scripts);

} // namespace DemoDatabase
