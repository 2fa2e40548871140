#include "TestDatabases.h"

#include "ConnectionText.h"
#include "DataServices.h"
#include "DemoDatabase.h"
#include "ScratchPgDatabase.h"
#include "VbError.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace {

const QString Sqlite = QStringLiteral("sqlite");
const QString Psql = QStringLiteral("psql");
const QString OdbcSqlite = QStringLiteral("odbc-sqlite");
const QString OdbcPsql = QStringLiteral("odbc-psql");

struct State
{
    std::unique_ptr<QTemporaryDir> sqliteTemplateDir;
    QString sqliteTemplate;
    std::unique_ptr<QTemporaryDir> sqliteDir;
    std::unique_ptr<ScratchPgDatabase> pgTemplate;
    std::unique_ptr<ScratchPgDatabase> pgCurrent;
    std::unique_ptr<QTemporaryDir> odbcConfigDir;
    QString connectionText; // the lookup's
    QString fixtureText;    // the same database, as a user that may write
};

State &state()
{
    static State s;
    return s;
}

const QString FixtureConnection = QStringLiteral("tarvelo-test-fixture");

// The lookup's own connection only reads: fixtures are written on one of their own.
QSqlDatabase fixtureConnection()
{
    QSqlDatabase db = QSqlDatabase::database(FixtureConnection, false);
    if (db.isValid() && db.isOpen())
        return db;
    return openDatabase(state().fixtureText, FixtureConnection);
}

// Before the database it reaches is dropped or left.
void closeFixtureConnection()
{
    if (QSqlDatabase::contains(FixtureConnection))
        QSqlDatabase::database(FixtureConnection, false).close();
}

bool fail(const QString &message)
{
    QTest::qFail(qPrintable(message), __FILE__, __LINE__);
    return false;
}

// Loads the demo into a database reached by a connection text, on a connection of its own.
void loadDemoThrough(const QString &connectionText)
{
    const QString name = QStringLiteral("tarvelo-test-load");
    auto removeConnection = qScopeGuard([&] { QSqlDatabase::removeDatabase(name); }); // after db is gone
    QSqlDatabase db = openDatabase(connectionText, name);
    DemoDatabase::load(db);
    db.close();
}

// Debian's ODBC drivers, registered for this process and its children alone (unixODBC reads
// odbcinst.ini from ODBCSYSINI), under the names an administrator's odbcinst.ini gives them.
void registerOdbcDrivers()
{
    State &s = state();
    if (s.odbcConfigDir)
        return;
    auto dir = std::make_unique<QTemporaryDir>();
    const QString drivers = QStringLiteral(TARVELO_ODBC_DRIVER_DIR);
    QFile odbcinst(dir->filePath(QStringLiteral("odbcinst.ini")));
    QFile odbc(dir->filePath(QStringLiteral("odbc.ini")));
    if (!odbcinst.open(QIODevice::WriteOnly) || !odbc.open(QIODevice::WriteOnly))
        throw VbError::fileError(QStringLiteral("No se pudo registrar los controladores ODBC en ") + dir->path());
    odbcinst.write(QStringLiteral("[PostgreSQL Unicode]\nDriver=%1/psqlodbcw.so\n\n"
                                  "[SQLite3]\nDriver=%1/libsqlite3odbc.so\n")
                       .arg(drivers)
                       .toUtf8());
    qputenv("ODBCSYSINI", QFile::encodeName(dir->path()));
    qputenv("ODBCINI", QFile::encodeName(odbc.fileName()));
    s.odbcConfigDir = std::move(dir);
}

// The lookup's text for a database of the test run, reached through ODBC. SQLite's driver
// is told not to make a missing file (NoCreat), as an administrator's text should.
QString odbcTextFor(const QString &nativeText)
{
    registerOdbcDrivers();
    const ConnectionSpec spec = parseConnectionText(nativeText);
    if (spec.driver == QLatin1String("QSQLITE"))
        return QStringLiteral("odbc:DRIVER={SQLite3};DATABASE=%1;NoCreat=1").arg(spec.databaseName);
    return QStringLiteral("odbc:DRIVER={PostgreSQL Unicode};SERVER=%1;PORT=%2;DATABASE=%3;UID=%4")
        .arg(spec.host)
        .arg(spec.port)
        .arg(spec.databaseName, spec.user);
}

void useLookupText(const QString &text)
{
    DataServices::instance().setConnectionText(text);
    DataServices::instance().GetConnection();
}

QString openSqlite(bool odbc)
{
    State &s = state();
    if (s.sqliteTemplate.isEmpty()) {
        s.sqliteTemplateDir = std::make_unique<QTemporaryDir>();
        const QString path = s.sqliteTemplateDir->filePath(QStringLiteral("demo.sqlite"));
        DemoDatabase::ensureSqliteFile(path);
        s.sqliteTemplate = path;
    }
    auto dir = std::make_unique<QTemporaryDir>();
    const QString path = dir->filePath(QStringLiteral("test.sqlite"));
    if (!QFile::copy(s.sqliteTemplate, path))
        throw VbError::fileError(QStringLiteral("No se pudo copiar la base de prueba a ") + path);
    const QString text = QStringLiteral("sqlite:") + path;
    const QString lookupText = odbc ? odbcTextFor(text) : text;
    closeFixtureConnection();
    useLookupText(lookupText);
    s.sqliteDir = std::move(dir); // the previous folder goes with its file
    s.fixtureText = text;
    return lookupText;
}

// The server may outlive the run (a developer's own): leave none of this process's databases.
void dropPsqlDatabases()
{
    closeFixtureConnection();
    State &s = state();
    s.pgCurrent.reset();
    s.pgTemplate.reset();
}

std::unique_ptr<ScratchPgDatabase> scratchOrThrow(const QString &prefix, const QString &templateName = {})
{
    auto database = std::make_unique<ScratchPgDatabase>(prefix, templateName);
    if (!database->ok())
        throw VbError::databaseError(database->error());
    return database;
}

QString openPsql(bool odbc)
{
    State &s = state();
    if (!s.pgTemplate) {
        s.pgTemplate = scratchOrThrow(QStringLiteral("tarvelo_demo"));
        loadDemoThrough(s.pgTemplate->connectionText());
        qAddPostRoutine(dropPsqlDatabases);
    }
    std::unique_ptr<ScratchPgDatabase> next = scratchOrThrow(QStringLiteral("tarvelo_t"), s.pgTemplate->name());
    const QString lookupText = odbc ? odbcTextFor(next->lookupConnectionText()) : next->lookupConnectionText();
    closeFixtureConnection();
    useLookupText(lookupText);     // closes the connection to the previous one
    s.pgCurrent = std::move(next); // which is dropped now
    s.fixtureText = s.pgCurrent->connectionText();
    return lookupText;
}

} // namespace

namespace TestDatabases {

QStringList backends()
{
    return {Sqlite, Psql, OdbcSqlite, OdbcPsql};
}

void addBackendColumn()
{
    QTest::addColumn<QString>("backend");
}

QTestData &newRow(const QString &backend, const char *name)
{
    return QTest::newRow(qPrintable(backend + QStringLiteral(": ") + QString::fromUtf8(name))) << backend;
}

void addBackendRows(const char *name)
{
    addBackendColumn();
    for (const QString &backend : backends())
        newRow(backend, name);
}

bool open(const QString &backend)
{
    try {
        if (backend == Sqlite || backend == OdbcSqlite)
            state().connectionText = openSqlite(backend == OdbcSqlite);
        else if (backend == Psql || backend == OdbcPsql)
            state().connectionText = openPsql(backend == OdbcPsql);
        else
            return fail(QStringLiteral("Unknown backend: ") + backend);
        return true;
    } catch (const VbError &error) {
        return fail(QStringLiteral("No %1 test database: %2").arg(backend, error.description()));
    }
}

bool exec(const QString &script)
{
    try {
        QSqlDatabase db = fixtureConnection();
        DemoDatabase::runScript(db, script);
        return true;
    } catch (const VbError &error) {
        return fail(QStringLiteral("Fixture SQL failed: ") + error.description());
    }
}

QString connectionText()
{
    return state().connectionText;
}

QSqlDatabase connection()
{
    return fixtureConnection();
}

} // namespace TestDatabases
