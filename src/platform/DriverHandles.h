#pragma once

class QSqlDatabase;
typedef struct sqlite3 sqlite3;
typedef struct pg_conn PGconn;

// The library connection under an open Qt connection, or null when the connection is not
// open or is of another kind. Qt keeps ownership; the handle lives as long as the connection.
sqlite3 *sqliteHandle(const QSqlDatabase &db);
PGconn *postgresHandle(const QSqlDatabase &db);
