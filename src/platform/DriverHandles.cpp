#include "DriverHandles.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

namespace {

// Qt hands the handle over in a QVariant named after the library's type (for libpq, after its
// struct tag or its typedef, depending on the Qt version).
void *handleOfType(const QSqlDatabase &db, std::initializer_list<const char *> typeNames)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid())
        return nullptr;
    for (const char *typeName : typeNames) {
        if (qstrcmp(handle.typeName(), typeName) == 0)
            return *static_cast<void *const *>(handle.constData());
    }
    return nullptr;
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
