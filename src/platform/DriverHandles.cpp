#include "DriverHandles.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlResult>
#include <QVariant>

namespace {

// Qt hands a handle over in a QVariant named after the library's type (for libpq, after its
// struct tag or its typedef, depending on the Qt version).
void *handleOfType(const QVariant &handle, std::initializer_list<const char *> typeNames)
{
    if (!handle.isValid())
        return nullptr;
    for (const char *typeName : typeNames) {
        if (qstrcmp(handle.typeName(), typeName) == 0)
            return *static_cast<void *const *>(handle.constData());
    }
    return nullptr;
}

QVariant driverHandle(const QSqlDatabase &db)
{
    return db.isOpen() && db.driver() ? db.driver()->handle() : QVariant();
}

} // namespace

sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    return static_cast<sqlite3 *>(handleOfType(driverHandle(db), {"sqlite3*"}));
}

PGconn *postgresHandle(const QSqlDatabase &db)
{
    return static_cast<PGconn *>(handleOfType(driverHandle(db), {"pg_conn*", "PGconn*"}));
}

sqlite3_stmt *sqliteStatementHandle(const QSqlQuery &query)
{
    const QVariant handle = query.result() ? query.result()->handle() : QVariant();
    return static_cast<sqlite3_stmt *>(handleOfType(handle, {"sqlite3_stmt*"}));
}
