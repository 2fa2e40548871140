/*
 * Tests Cfg, the configuration lookup, against the demo database on each backend that
 * TestDatabases lists. It also tests one case against a private PostgreSQL server that is stopped
 * and resumed during the run. Before each test, init installs fresh scripted dialogs and clears
 * ModGlobal::TablaConfiguracion, so Cfg picks its table again every time. Errors are answered from
 * the errorAnswers queue, and what was shown is read back from shown and errors(). The results are
 * three different texts: a missing key gives a single blank, a failed statement gives an empty
 * string, and a found value gives that value.
 */
#include "DataServices.h"
#include "ModGlobal.h"
#include "ScriptedDialogs.h"
#include "TestDatabases.h"

#include "ConnectionText.h"
#include "DemoDatabase.h"

#include <QProcess>
#include <QtTest>

// Cfg over the demo configuration table, on both backends.
class TestCfg : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every data row, so answers queued in one row, or a table name set in one row,
    // never reach the next.
    void init()
    {
        m_dialogs = &ScriptedDialogs::install();
        ModGlobal::TablaConfiguracion.clear();
    }

    void readsByKey_data();
    void readsByKey();
    void tableNameSetOnFirstUseOnly_data();
    void tableNameSetOnFirstUseOnly();
    void missingTableGivesDefaults_data();
    void missingTableGivesDefaults();
    void failureReportedUnderCfg_data();
    void failureReportedUnderCfg();
    void retryAfterTheCauseIsMended_data();
    void retryAfterTheCauseIsMended();
    void serverStoppedMidRunThenBack();

private:
    // Points at the dialogs that init installs and is replaced on every init; the answers queued
    // in errorAnswers are used up in order as each error is shown.
    ScriptedDialogs *m_dialogs = nullptr;
};

void TestCfg::readsByKey_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    for (const QString &b : TestDatabases::backends()) {
        TestDatabases::newRow(b, "row cap") << "TopConsArt" << "500";
        TestDatabases::newRow(b, "accented value") << "NOM_PCLASE1" << "Público";
        // Shows that the key is trimmed before the lookup: "  Stk_Nivel4 " finds the row stored
        // under Stk_Nivel4.
        TestDatabases::newRow(b, "blanks around the key are trimmed") << "  Stk_Nivel4 " << "255";
        TestDatabases::newRow(b, "missing key is one blank") << "NoExiste" << " ";
        TestDatabases::newRow(b, "apostrophe in the key") << "O'Brien" << "irlandés";
        // The key is taken as a whole string, so this text matches no row and gives the
        // missing-key blank instead of some row's value.
        TestDatabases::newRow(b, "apostrophe cannot widen the statement") << "x' OR '1'='1" << " ";
        // readsByKey inserts "primera" before "segunda" under the same key, and Cfg returns the
        // first.
        TestDatabases::newRow(b, "several rows: the first") << "Repetida" << "primera";
        TestDatabases::newRow(b, "NULL value is empty") << "SinValor" << "";
    }
}

void TestCfg::missingTableGivesDefaults_data()
{
    // One row per backend, with no columns beyond the backend.
    TestDatabases::addBackendRows("a database that is not the suite's");
}

// A database without the configuration table reads as one where no key is set: the default
// value, with no report.
void TestCfg::missingTableGivesDefaults()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    // The table is dropped only in this connection's database, and the test then checks that no
    // dialog was shown at all.
    TARVELO_EXEC_TEST_SQL("DROP TABLE TA_CONFIGURACION");
    QCOMPARE(Cfg(QStringLiteral("TopConsArt")), QStringLiteral(" "));
    QCOMPARE(Cfg(QStringLiteral("NOM_PCLASE1")), QStringLiteral(" "));
    QVERIFY(m_dialogs->shown.isEmpty());
}

void TestCfg::readsByKey()
{
    QFETCH(QString, backend);
    QFETCH(QString, key);
    QFETCH(QString, value);
    TARVELO_OPEN_TEST_DATABASE(backend);
    // The doubled apostrophe in 'O''Brien' is SQL quoting; the key stored is O'Brien.
    TARVELO_EXEC_TEST_SQL("INSERT INTO TA_CONFIGURACION (CLAVE, VALOR) VALUES ('O''Brien', 'irlandés');"
                          "INSERT INTO TA_CONFIGURACION (CLAVE, VALOR) VALUES ('Repetida', 'primera');"
                          "INSERT INTO TA_CONFIGURACION (CLAVE, VALOR) VALUES ('Repetida', 'segunda');"
                          "INSERT INTO TA_CONFIGURACION (CLAVE, VALOR) VALUES ('SinValor', NULL);");
    QCOMPARE(Cfg(key), value);
    QVERIFY(m_dialogs->shown.isEmpty());
}

void TestCfg::tableNameSetOnFirstUseOnly_data()
{
    TestDatabases::addBackendColumn();
    for (const QString &b : TestDatabases::backends())
        TestDatabases::newRow(b, "first call names the table, a later name is kept");
}

void TestCfg::tableNameSetOnFirstUseOnly()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL("CREATE TABLE TA_OTRA (CLAVE VARCHAR(50), VALOR VARCHAR(200));"
                          "INSERT INTO TA_OTRA VALUES ('TopConsArt', '75');");
    // A name made only of blanks counts as unset. The first call replaces it with TA_CONFIGURACION
    // and reads the demo value 500. After that, the name set by hand, TA_OTRA, is kept and gives
    // 75.
    ModGlobal::TablaConfiguracion = QStringLiteral("   ");
    QCOMPARE(Cfg(QStringLiteral("TopConsArt")), QStringLiteral("500"));
    QCOMPARE(ModGlobal::TablaConfiguracion, QStringLiteral("TA_CONFIGURACION"));
    ModGlobal::TablaConfiguracion = QStringLiteral("TA_OTRA");
    QCOMPARE(Cfg(QStringLiteral("TopConsArt")), QStringLiteral("75"));
    QCOMPARE(ModGlobal::TablaConfiguracion, QStringLiteral("TA_OTRA"));
}

void TestCfg::failureReportedUnderCfg_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<int>("reports");
    for (const QString &b : TestDatabases::backends()) {
        TestDatabases::newRow(b, "give up ends at once") << QList<int>{3} << 1;
        // Two retries and then give up: the statement runs three times and each failure is
        // reported, so three reports.
        TestDatabases::newRow(b, "retry runs the statement again") << QList<int>{4, 4, 3} << 3;
        // The open fails, then reading the row of a recordset that never opened fails too.
        TestDatabases::newRow(b, "go on reports each failing step") << QList<int>{5, 5} << 2;
    }
}

void TestCfg::failureReportedUnderCfg()
{
    QFETCH(QString, backend);
    QFETCH(QList<int>, answers);
    QFETCH(int, reports);
    TARVELO_OPEN_TEST_DATABASE(backend);
    // The table has CLAVE but no VALOR column, so the statement fails on every backend.
    TARVELO_EXEC_TEST_SQL("CREATE TABLE TA_SIN_VALOR (CLAVE VARCHAR(50))");
    ModGlobal::TablaConfiguracion = QStringLiteral("TA_SIN_VALOR");
    for (int answer : answers)
        m_dialogs->errorAnswers.enqueue(answer);

    // Every failure path gives an empty string, unlike the single blank of a key that is not
    // found.
    QCOMPARE(Cfg(QStringLiteral("TopConsArt")), QString(""));
    const auto errors = m_dialogs->errors();
    QCOMPARE(errors.size(), reports);
    QCOMPARE(errors[0].title, QStringLiteral("Cfg"));
    // The database's message names the missing column, whatever backend wrote it, so only "valor"
    // in any letter case is required.
    QVERIFY2(errors[0].text.contains(QLatin1String("valor"), Qt::CaseInsensitive), qPrintable(errors[0].text));

    // The failure left nothing behind: the next read works.
    ModGlobal::TablaConfiguracion = QStringLiteral("TA_CONFIGURACION");
    QCOMPARE(Cfg(QStringLiteral("TopConsArt")), QStringLiteral("500"));
}

void TestCfg::retryAfterTheCauseIsMended_data()
{
    TestDatabases::addBackendRows("the column is made while the error is on show");
}

// Retry runs the failed statement again: once the operator has mended the table, the value
// comes back with no further report.
void TestCfg::retryAfterTheCauseIsMended()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL("CREATE TABLE TA_TARDE (CLAVE VARCHAR(50))");
    ModGlobal::TablaConfiguracion = QStringLiteral("TA_TARDE");
    // Only one answer is queued, for retry; a second error would find the queue empty.
    m_dialogs->errorAnswers.enqueue(4);
    // Runs while the error is on show, before the answer is taken. The retried statement therefore
    // meets the rebuilt table and returns 42, and no second report is shown.
    m_dialogs->beforeErrorAnswer = [] {
        TestDatabases::exec("DROP TABLE TA_TARDE; CREATE TABLE TA_TARDE (CLAVE VARCHAR(50), VALOR VARCHAR(200));"
                            "INSERT INTO TA_TARDE VALUES ('TopConsArt', '42');");
    };
    QCOMPARE(Cfg(QStringLiteral("TopConsArt")), QStringLiteral("42"));
    QCOMPARE(m_dialogs->errors().size(), 1);
}

namespace {

// Runs pg_private.sh; its standard output split on blanks, or no value when it failed.
std::optional<QStringList> privateServer(const QStringList &arguments)
{
    QProcess process;
    // PG_PRIVATE_SCRIPT is the script's path, set at build time; its arguments choose start, stop,
    // resume or destroy.
    process.start(QStringLiteral("bash"), QStringList{QStringLiteral(PG_PRIVATE_SCRIPT)} + arguments);
    // Gives up after 60 s, or on a non-zero exit code, and logs the script's stderr so the failing
    // step can be traced.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning("pg_private.sh %s: %s", qPrintable(arguments.join(' ')), process.readAllStandardError().constData());
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

// A server of its own, stopped in the middle of the run: each read reports the database's
// message under "Cfg" and gives "", nothing crashes, and once the server is back the next
// read works on its own.
void TestCfg::serverStoppedMidRunThenBack()
{
    // Fails instead of skipping, so a run without the shared PostgreSQL environment cannot pass
    // quietly.
    if (qEnvironmentVariable("TARVELO_TEST_PG").isEmpty())
        QFAIL("TARVELO_TEST_PG is not set: run scripts/test.sh, or source scripts/pg.sh && pg_start");
    const std::optional<QStringList> server = privateServer({QStringLiteral("start")});
    QVERIFY(server && server->size() == 4);
    // The four words of the start output are taken as the admin connection text, the data
    // directory, the port and the connection text for the code under test, in that order.
    const QString text = server->at(0), dir = server->at(1), port = server->at(2), lookupText = server->at(3);
    // Destroys the private server on every way out of the function, including a failed QCOMPARE,
    // which returns early.
    auto destroy = qScopeGuard([&] { privateServer({QStringLiteral("destroy"), dir}); });
    {
        // The block ends db's lifetime before removeDatabase, so the named connection is no longer
        // in use when it is removed.
        QSqlDatabase db = openDatabase(text, QStringLiteral("tarvelo-test-private"));
        DemoDatabase::load(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("tarvelo-test-private"));
    // From here on, Cfg goes through DataServices on the private server instead of the suite's
    // database.
    DataServices::instance().setConnectionText(lookupText);
    QCOMPARE(Cfg(QStringLiteral("TopConsArt")), QStringLiteral("500"));

    QVERIFY(privateServer({QStringLiteral("stop"), dir}));
    // The first read after the stop fails and is reported, and Cfg gives the empty string.
    QCOMPARE(Cfg(QStringLiteral("TopConsArt")), QString(""));
    // Cfg keeps no memory of the first failure, so the second read tries the server again, fails
    // again and reports again.
    QCOMPARE(Cfg(QStringLiteral("TopConsArt")), QString("")); // still down: refused, reported again
    const auto errors = m_dialogs->errors();
    QCOMPARE(errors.size(), 2);
    for (const auto &error : errors) {
        QCOMPARE(error.title, QStringLiteral("Cfg"));
        // Connection messages differ by client library, so either word, in any letter case, is
        // accepted.
        QVERIFY2(error.text.contains(QLatin1String("server"), Qt::CaseInsensitive)
                     || error.text.contains(QLatin1String("connect"), Qt::CaseInsensitive),
                 qPrintable(error.text));
    }

    // Resume gets the same directory and port, so the connection text set above is valid again
    // without being set anew.
    QVERIFY(privateServer({QStringLiteral("resume"), dir, port}));
    QCOMPARE(Cfg(QStringLiteral("TopConsArt")), QStringLiteral("500"));
    // Still two reports: the read after the resume reconnected without showing any dialog.
    QCOMPARE(m_dialogs->errors().size(), 2);
}

QTEST_GUILESS_MAIN(TestCfg)
#include "tst_cfg.moc"
