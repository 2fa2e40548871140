#include "TestDatabases.h"

#include "ConnectionText.h"
#include "DataServices.h"
#include "DemoDatabase.h"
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
const QString AdminConnection = QStringLiteral("tarvelo-test-admin");

struct State
{
    std::unique_ptr<QTemporaryDir> sqliteTemplateDir;
    QString sqliteTemplate;
    std::unique_ptr<QTemporaryDir> sqliteDir;
    QString pgTemplate;
    QString pgCurrent;
    int counter = 0;
    QString connectionText;
};

State &state()
{
    static State s;
    return s;
}

bool fail(const QString &message)
{
    QTest::qFail(qPrintable(message), __FILE__, __LINE__);
    return false;
}

QString pgTextFor(const QString &serverText, const QString &database)
{
    QUrl url(serverText);
    url.setPath(QLatin1Char('/') + database);
    return url.toString();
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

void adminExec(QSqlDatabase &admin, const QString &statement)
{
    QSqlQuery query(admin);
    if (!query.exec(statement))
        throw VbError(VbError::DatabaseError, statement + QStringLiteral(": ") + query.lastError().text());
}

QString openSqlite()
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
        throw VbError(VbError::FileError, QStringLiteral("No se pudo copiar la base de prueba a ") + path);
    const QString text = QStringLiteral("sqlite:") + path;
    DataServices::instance().setConnectionText(text);
    DataServices::instance().GetConnection();
    s.sqliteDir = std::move(dir); // the previous folder goes with its file
    return text;
}

// The server may outlive the run (a developer's own): leave none of this process's databases.
void dropPsqlDatabases()
{
    State &s = state();
    if (!QSqlDatabase::contains(AdminConnection))
        return;
    QSqlQuery query(QSqlDatabase::database(AdminConnection));
    for (const QString &name : {s.pgCurrent, s.pgTemplate}) {
        if (!name.isEmpty())
            query.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    }
}

QSqlDatabase adminConnection(const QString &serverText)
{
    if (QSqlDatabase::contains(AdminConnection)) {
        QSqlDatabase admin = QSqlDatabase::database(AdminConnection, false);
        if (admin.isOpen())
            return admin;
    }
    QSqlDatabase admin = openDatabase(serverText, AdminConnection);
    adminExec(admin, QStringLiteral("SET client_min_messages = warning"));
    return admin;
}

QString openPsql()
{
    const QString serverText = qEnvironmentVariable("TARVELO_TEST_PG");
    if (serverText.trimmed().isEmpty())
        throw VbError(VbError::DatabaseError,
                      QStringLiteral("TARVELO_TEST_PG is not set: start a server with "
                                     "'source scripts/pg.sh && pg_start' or run scripts/test.sh"));
    State &s = state();
    QSqlDatabase admin = adminConnection(serverText);
    const QString prefix = QStringLiteral("tarvelo_t%1").arg(QCoreApplication::applicationPid());
    if (s.pgTemplate.isEmpty()) {
        const QString templateName = prefix + QStringLiteral("_demo");
        adminExec(admin, QStringLiteral("DROP DATABASE IF EXISTS %1").arg(templateName));
        adminExec(admin, QStringLiteral("CREATE DATABASE %1").arg(templateName));
        loadDemoThrough(pgTextFor(serverText, templateName));
        s.pgTemplate = templateName;
        qAddPostRoutine(dropPsqlDatabases);
    }
    const QString database = prefix + QStringLiteral("_%1").arg(++s.counter);
    adminExec(admin, QStringLiteral("CREATE DATABASE %1 TEMPLATE %2").arg(database, s.pgTemplate));
    const QString text = pgTextFor(serverText, database);
    DataServices::instance().setConnectionText(text);
    DataServices::instance().GetConnection(); // closes the connection to the previous one
    if (!s.pgCurrent.isEmpty())
        adminExec(admin, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(s.pgCurrent));
    s.pgCurrent = database;
    return text;
}

} // namespace

namespace TestDatabases {

QStringList backends()
{
    return {Sqlite, Psql};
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
        if (backend == Sqlite)
            state().connectionText = openSqlite();
        else if (backend == Psql)
            state().connectionText = openPsql();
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
        QSqlDatabase db = DataServices::instance().GetConnection();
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
    return DataServices::instance().GetConnection();
}

} // namespace TestDatabases
