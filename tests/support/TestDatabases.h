#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTest>

// Fresh demo databases for tests, on SQLite and on a real PostgreSQL server, each reached by
// Qt's own driver and through ODBC (Debian's SQLite and PostgreSQL ODBC drivers, registered
// for the test process alone).
//
// Every database test runs on every backend; the backend is the FIRST data column:
//
//     void tst_x::lookup_data()
//     {
//         TestDatabases::addBackendColumn();          // QString column "backend"
//         QTest::addColumn<QString>("text");
//         for (const QString &backend : TestDatabases::backends())
//             TestDatabases::newRow(backend, "apostrophe in search text") << "O'Connor";
//     }
//     void tst_x::lookup()
//     {
//         QFETCH(QString, backend);
//         TARVELO_OPEN_TEST_DATABASE(backend);        // fresh demo database, now DataServices'
//         TARVELO_EXEC_TEST_SQL("INSERT INTO TA_CONFIGURACION VALUES ('k', 'v');");
//         ...                                         // DataServices::instance() reads it
//     }
//
// open() makes a fresh database of the backend with the demo schema and data loaded and
// installs it as the connection of DataServices::instance() (the odbc- backends by an `odbc:`
// text to the same kind of database): SQLite in a temporary folder,
// PostgreSQL as a new database on the server named by TARVELO_TEST_PG (scripts/pg.sh sets
// it), which the lookup reaches as the login role of TARVELO_TEST_PG_LOOKUP. When TARVELO_TEST_PG is unset or the server refuses, the row FAILS; it never skips.
// The previous database of the process is dropped when the next one opens, the last one
// when the application ends.
// exec() runs a fixture script (statements separated by ";", plain SQL both backends
// accept, not the suite's dialect) on the database open()ed last, through connection().
// Both record a test failure with the reason and return false on error; the macros return
// from the test function then.
namespace TestDatabases {

QStringList backends(); // {"sqlite", "psql", "odbc-sqlite", "odbc-psql"}
void addBackendColumn();
QTestData &newRow(const QString &backend, const char *name);
// The backend column and one row named `name` per backend, for a test with no other data.
void addBackendRows(const char *name);

bool open(const QString &backend);
bool exec(const QString &script);

QString connectionText();   // the text open() installed, as the lookup connects
// A connection of the test's own to it, that may write (DataServices' own only reads).
QSqlDatabase connection();

} // namespace TestDatabases

#define TARVELO_OPEN_TEST_DATABASE(backend)                                                        \
    do {                                                                                           \
        if (!TestDatabases::open(backend))                                                         \
            return;                                                                                \
    } while (false)

#define TARVELO_EXEC_TEST_SQL(script)                                                              \
    do {                                                                                           \
        if (!TestDatabases::exec(script))                                                          \
            return;                                                                                \
    } while (false)
