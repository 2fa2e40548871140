#pragma once

class QSqlDatabase;
class QSqlQuery;
typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;
typedef struct pg_conn PGconn;

// The library connection under an open Qt connection, or null when the connection is not
// open or is of another kind. Qt keeps ownership; the handle lives as long as the connection.
sqlite3 *sqliteHandle(const QSqlDatabase &db);
PGconn *postgresHandle(const QSqlDatabase &db);

// The library statement under a query on SQLite, or null for another kind or no statement.
// Qt keeps ownership; the handle lives until the query is run again or finished.
sqlite3_stmt *sqliteStatementHandle(const QSqlQuery &query);
