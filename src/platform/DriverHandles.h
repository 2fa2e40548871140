#pragma once

#include "SqlDialect.h"

#include <QString>
#include <chrono>

class QSqlDatabase;
class QSqlQuery;
typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;
typedef struct pg_conn PGconn;

// The library connection under an open Qt connection, or null when the connection is not
// open or is of another kind. Qt keeps ownership; the handle lives as long as the connection.
sqlite3 *sqliteHandle(const QSqlDatabase &db);
PGconn *postgresHandle(const QSqlDatabase &db);
// The SQLite statement under a prepared query of the QSQLITE driver, or null.
sqlite3_stmt *sqliteStatementHandle(const QSqlQuery &query);

bool isOdbcConnection(const QSqlDatabase &db);
// The dialect of the database behind an open connection: the native driver's own, or the one
// an ODBC driver reports. A database ODBC names but this program does not know keeps the
// suite's SQL Server form, and the log says so once for each name.
SqlBackend backendOfConnection(const QSqlDatabase &db);
// ODBC's query timeout for a deadline: whole seconds, rounded up, at least one (zero would
// mean none).
unsigned long odbcQueryTimeoutSeconds(std::chrono::milliseconds deadline);
// Through ODBC, on a prepared query: the driver cancels the statement after the deadline
// (SQL_ATTR_QUERY_TIMEOUT, odbcQueryTimeoutSeconds), if the driver can.
void setOdbcQueryTimeout(const QSqlQuery &query, std::chrono::milliseconds deadline);
// Through ODBC, after a failure: the SQLSTATE of the statement's first diagnostic ("42S02").
QString odbcSqlState(const QSqlQuery &query);
// Through ODBC, on an executed query: the type name the driver reports for a column (0-based).
QString odbcColumnTypeName(const QSqlQuery &query, int column);
