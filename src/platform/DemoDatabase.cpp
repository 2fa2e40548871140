#include "DemoDatabase.h"

#include <QStringList>

#include "ConnectionText.h"
#include "DriverHandles.h"
#include "SqlDialect.h"
#include "VbError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <cstdio>

namespace {

// Raise it whenever the demo scripts change, so that an old file is made again.
constexpr int DemoVersion = 1;

// The resources are stored as UTF-8 under ":/tarvelo/data/"; a missing one throws a file VbError
// that names it.
QString resourceText(const QString &name)
{
    QFile file(QStringLiteral(":/tarvelo/data/") + name);
    if (!file.open(QIODevice::ReadOnly))
        throw VbError::fileError(QStringLiteral("Falta el recurso %1").arg(name));
    return QString::fromUtf8(file.readAll());
}

// The inner block ends the QSqlDatabase handle before removeDatabase, since Qt cannot drop a
// connection while a handle to it still exists.
int sqliteUserVersion(const QString &path)
{
    const QString name = QStringLiteral("tarvelo-demo-check");
    // -1 never equals DemoVersion, so a file that cannot be opened or read counts as outdated and
    // is rebuilt.
    int version = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("PRAGMA user_version")) && query.next())
                version = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return version;
}

void createSqliteFile(const QString &path)
{
    const QString name = QStringLiteral("tarvelo-demo-create");
    auto removeConnection = qScopeGuard([&] { QSqlDatabase::removeDatabase(name); }); // after db is gone
    QSqlDatabase db = openDatabase(QStringLiteral("sqlite:") + path, name);
    DemoDatabase::load(db);
    // The version is stamped only after load has run without throwing, so a half-loaded file never
    // looks current.
    QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = %1").arg(DemoVersion));
    db.close();
}

} // namespace

namespace DemoDatabase {

QString defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/QvTarvelo/demo.sqlite");
}

QString ensureSqliteFile(const QString &path)
{
    // A missing file, one from an older DemoVersion, or an unreadable one all lead to a rebuild.
    if (QFileInfo::exists(path) && sqliteUserVersion(path) == DemoVersion)
        return path;
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw VbError::fileError(QStringLiteral("No se puede crear la carpeta %1").arg(info.absolutePath()));
    // Built beside its place and renamed over it: a second program starting at the same
    // moment never opens half a database.
    const QString building = path + QStringLiteral(".%1.tmp").arg(QCoreApplication::applicationPid());
    // Clears a leftover temporary file with the same process id, so the build starts from an empty
    // file.
    QFile::remove(building);
    try {
        createSqliteFile(building);
    } catch (...) {
        QFile::remove(building);
        throw;
    }
    // On POSIX, rename replaces an existing file at `path` in one step, so readers see the old
    // file or the new one.
    if (std::rename(QFile::encodeName(building).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(building);
        throw VbError::fileError(QStringLiteral("No se puede crear %1").arg(path));
    }
    return path;
}

void runScript(QSqlDatabase &db, const QString &script)
{
    QSqlQuery query(db);
    // The split depends on the backend, so one script text serves SQLite, PostgreSQL or ODBC.
    for (const QString &statement : splitSqlScript(script, backendOfConnection(db))) {
        if (!query.exec(statement))
            throw VbError::databaseError(
                QStringLiteral("%1\n%2").arg(query.lastError().text(), statement.left(200)));
    }
}

void load(QSqlDatabase &db)
{
    runScriptsInTransaction(db, {resourceText(QStringLiteral("demo_schema.sql")),
                                 resourceText(QStringLiteral("demo_data.sql"))});
}

void runScriptsInTransaction(QSqlDatabase &db, const QStringList &scripts)
{
    // When the driver refuses a transaction, the scripts still run, but a failure cannot undo the
    // statements that already ran.
    const bool transaction = db.transaction();
    try {
        for (const QString &script : scripts)
            runScript(db, script);
    } catch (...) {
        if (transaction)
            db.rollback();
        throw;
    }
    if (transaction && !db.commit())
        throw VbError::databaseError(db.lastError().text());
}

} // namespace DemoDatabase
