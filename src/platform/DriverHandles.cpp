/*
 * Gets the native client handles (SQLite, libpq, ODBC) out of Qt SQL connections and queries, and
 * tells which SQL backend a connection uses. Every lookup goes through handleIn, which accepts the
 * pointer only when the QVariant's type name is one of the expected names, and otherwise returns
 * null. The ODBC helpers use the statement handle to set a query timeout, read the SQLSTATE and
 * read column type names. An ODBC DBMS name that is not recognised is reported once and then
 * handled in the SQL Server form.
 */
#include "DriverHandles.h"

#include <QMutex>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlResult>
#include <QVariant>

#include <sql.h>
#include <sqlext.h>

namespace {

// The variant holds the pointer itself, so constData points at that pointer and is dereferenced
// once. An invalid variant or an unmatched type name gives null.
void *handleIn(const QVariant &handle, std::initializer_list<const char *> typeNames)
{
    if (!handle.isValid())
        return nullptr;
    for (const char *typeName : typeNames) {
        if (qstrcmp(handle.typeName(), typeName) == 0)
            return *static_cast<void *const *>(handle.constData());
    }
    return nullptr;
}

// Qt hands the handle over in a QVariant named after the library's type (for libpq, after its
// struct tag or its typedef, depending on the Qt version; for ODBC, a bare void*).
void *handleOfType(const QSqlDatabase &db, std::initializer_list<const char *> typeNames)
{
    // A closed connection or a missing driver gives null, so callers see "no handle" rather than a
    // stale pointer.
    if (!db.isOpen() || !db.driver())
        return nullptr;
    return handleIn(db.driver()->handle(), typeNames);
}

void *statementHandleOfType(const QSqlQuery &query, std::initializer_list<const char *> typeNames)
{
    return query.result() ? handleIn(query.result()->handle(), typeNames) : nullptr;
}

SQLHSTMT odbcStatementHandle(const QSqlQuery &query)
{
    return statementHandleOfType(query, {"SQLHANDLE", "void*"});
}

QString odbcDbmsName(const QSqlDatabase &db)
{
    // A non-ODBC connection yields no handle here, so the name comes back empty.
    auto *connection = static_cast<SQLHDBC>(handleOfType(db, {"SQLHANDLE", "void*"}));
    if (!connection)
        return {};
    SQLCHAR name[256] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(connection, SQL_DBMS_NAME, name, sizeof name, &length)))
        return {};
    return QString::fromUtf8(reinterpret_cast<const char *>(name));
}

// Once per name and process: every statement asks, and the log is read by people.
void warnOfUnknownDbms(const QString &name)
{
    // Function-local statics are shared by every thread, and the mutex guards the set.
    static QMutex mutex;
    static QSet<QString> told;
    const QMutexLocker lock(&mutex);
    if (told.contains(name))
        return;
    told.insert(name);
    qWarning("La base de datos de la conexión ODBC es «%s», que este programa no conoce: sus "
             "sentencias van en la forma de SQL Server",
             qUtf8Printable(name));
}

} // namespace

sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    return static_cast<sqlite3 *>(handleOfType(db, {"sqlite3*"}));
}

PGconn *postgresHandle(const QSqlDatabase &db)
{
    return static_cast<PGconn *>(handleOfType(db, {"pg_conn*", "PGconn*"}));
}

sqlite3_stmt *sqliteStatementHandle(const QSqlQuery &query)
{
    return static_cast<sqlite3_stmt *>(statementHandleOfType(query, {"sqlite3_stmt*"}));
}

bool isOdbcConnection(const QSqlDatabase &db)
{
    return db.driverName() == QLatin1String("QODBC");
}

SqlBackend backendOfConnection(const QSqlDatabase &db)
{
    if (db.driverName() == QLatin1String("QSQLITE"))
        return SqlBackend::Sqlite;
    if (db.driverName() == QLatin1String("QPSQL"))
        return SqlBackend::Postgres;
    // Any driver other than QSQLITE and QPSQL is treated as ODBC. When its DBMS name is unreadable
    // or not recognised, the SQL Server form is used.
    const QString name = odbcDbmsName(db);
    if (const std::optional<SqlBackend> backend = backendOfDbmsName(name))
        return *backend;
    warnOfUnknownDbms(name);
    return SqlBackend::SqlServer;
}

unsigned long odbcQueryTimeoutSeconds(std::chrono::milliseconds deadline)
{
    // Rounds up to whole seconds with a minimum of 1, because an ODBC query timeout of 0 means
    // none. For example, 1500 ms gives 2 and 200 ms gives 1.
    return std::max<unsigned long>(1, std::chrono::ceil<std::chrono::seconds>(deadline).count());
}

void setOdbcQueryTimeout(const QSqlQuery &query, std::chrono::milliseconds deadline)
{
    // A query from another driver has no ODBC statement handle, so nothing is set.
    if (SQLHSTMT statement = odbcStatementHandle(query)) {
        const SQLULEN seconds = odbcQueryTimeoutSeconds(deadline);
        // ODBC passes integer attributes in the pointer argument itself.
        SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
    }
}

QString odbcSqlState(const QSqlQuery &query)
{
    SQLHSTMT statement = odbcStatementHandle(query);
    if (!statement)
        return {};
    SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
    SQLINTEGER nativeError = 0;
    SQLSMALLINT length = 0;
    // Reads only the SQLSTATE of the first diagnostic record; the message buffer is null.
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, statement, 1, state, &nativeError, nullptr, 0, &length)))
        return {};
    return QString::fromLatin1(reinterpret_cast<const char *>(state));
}

QString odbcColumnTypeName(const QSqlQuery &query, int column)
{
    SQLHSTMT statement = odbcStatementHandle(query);
    SQLCHAR name[128] = {};
    SQLSMALLINT length = 0;
    // Qt numbers columns from 0 and ODBC from 1. No handle or a failed call gives an empty name.
    if (!statement
        || !SQL_SUCCEEDED(SQLColAttribute(statement, SQLUSMALLINT(column + 1), SQL_DESC_TYPE_NAME, name, sizeof name,
                                          &length, nullptr)))
        return {};
    return QString::fromUtf8(reinterpret_cast<const char *>(name));
}
