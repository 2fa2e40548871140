#include "ConnectionText.h"
#include "DataServices.h"
#include "DriverHandles.h"
#include "DemoDatabase.h"
#include "Recordset.h"
#include "ScriptedDialogs.h"
#include "TestDatabases.h"
#include "UiServices.h"
#include "VbError.h"

#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <sys/types.h>

// The database layer on a real SQLite file and a real PostgreSQL server.
class TestDataServices : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_dialogs = &ScriptedDialogs::install(); }

    void statementRows_data();
    void statementRows();
    void likeIgnoresLetterCaseNotAccents_data();
    void likeIgnoresLetterCaseNotAccents();
    void fieldsByNameAndDefinedSize_data();
    void fieldsByNameAndDefinedSize();
    void nullReadsAsEmpty_data();
    void nullReadsAsEmpty();
    void movesAndRows_data();
    void movesAndRows();
    void spanishTextRoundTrips_data();
    void spanishTextRoundTrips();
    void rejectedStatementCarriesDatabaseMessage_data();
    void rejectedStatementCarriesDatabaseMessage();
    void lookupValue_data();
    void lookupValue();
    void demoDatabaseHoldsWhatTheLookupReads_data();
    void demoDatabaseHoldsWhatTheLookupReads();
    void lostConnectionIsReportedThenRecovers();
    void lookupOnlyReads_data();
    void lookupOnlyReads();
    void statementDeadline_data();
    void statementDeadline();
    void lockedSqliteReported();
    void fileThatIsNoDatabase();

    void defaultConnectionIsTheDemoDatabase();
    void passwordNeverInMessages_data();
    void passwordNeverInMessages();
    void odbcPassword_data();
    void odbcPassword();
    void odbcQueryTimeout_data();
    void odbcQueryTimeout();

private:
    ScriptedDialogs *m_dialogs = nullptr;
};

namespace {

const char *Fixture = R"(
CREATE TABLE T_PRUEBA (CODIGO VARCHAR(10), NOMBRE VARCHAR(40), NUMERO INTEGER, NOTA VARCHAR(40));
INSERT INTO T_PRUEBA VALUES
    ('a1', 'ÑANDÚ', 15, NULL),
    ('a2', 'ÁRBOL', 250, 'top 5 like'),
    ('a3', 'Árbol', 35, NULL),
    ('a4', 'arbol', 40, NULL),
    ('a5', 'Peña', 51, NULL),
    ('a6', 'O''Connor', 60, NULL),
    ('a7', '100% algodón', 7, NULL),
    ('a8', 'C:\tmp\ñ', 8, NULL),
    ('a9', '¿Qué? ¡Sí!', 9, NULL);
)";

QStringList column(Recordset &recordset, int field)
{
    QStringList values;
    while (!recordset.isEOF()) {
        values << recordset.value(field).toString();
        recordset.moveNext();
    }
    return values;
}

QStringList codesOf(const QString &sql)
{
    RecordsetPtr recordset;
    DataServices::instance().OpenRecordset(sql, recordset);
    return column(*recordset, 0);
}

} // namespace

void TestDataServices::statementRows_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("codes");

    for (const QString &b : TestDatabases::backends()) {
        TestDatabases::newRow(b, "top with order by")
            << "SELECT TOP 2 CODIGO FROM T_PRUEBA ORDER BY CODIGO DESC" << QStringList{"a9", "a8"};
        TestDatabases::newRow(b, "backslash is a plain character")
            << "SELECT CODIGO FROM T_PRUEBA WHERE NOMBRE like '%\\ñ%'" << QStringList{"a8"};
        TestDatabases::newRow(b, "pattern ending in a backslash")
            << "SELECT CODIGO FROM T_PRUEBA WHERE NOMBRE like '%tmp\\'" << QStringList{};
        TestDatabases::newRow(b, "lower-case probe for the columns") << "select top 1 * from T_PRUEBA ORDER BY 1"
                                                                     << QStringList{"a1"};
        TestDatabases::newRow(b, "filter added before order by, two blanks")
            << "SELECT TOP 1000 CODIGO,NOMBRE FROM T_PRUEBA  where NOMBRE like '%rb%' ORDER BY CODIGO"
            << QStringList{"a2", "a3", "a4"};
        TestDatabases::newRow(b, "second filter joined with and")
            << "SELECT TOP 1000 CODIGO,NOMBRE FROM T_PRUEBA  where NOMBRE like '%rb%'  and NOMBRE like '%ol%' ORDER BY CODIGO"
            << QStringList{"a2", "a3", "a4"};
        TestDatabases::newRow(b, "top smaller than the filtered rows")
            << "SELECT TOP 2 CODIGO FROM T_PRUEBA WHERE NOMBRE like '%R%' ORDER BY CODIGO" << QStringList{"a2", "a3"};
        TestDatabases::newRow(b, "number searched as text")
            << "SELECT TOP 10 CODIGO FROM T_PRUEBA WHERE NUMERO like '%5%' ORDER BY CODIGO"
            << QStringList{"a1", "a2", "a3", "a5"};
        TestDatabases::newRow(b, "not like") << "SELECT CODIGO FROM T_PRUEBA WHERE NOMBRE NOT LIKE '%r%' ORDER BY CODIGO"
                                             << QStringList{"a1", "a5", "a7", "a8", "a9"};
        TestDatabases::newRow(b, "keywords inside a literal untouched")
            << "SELECT TOP 5 CODIGO FROM T_PRUEBA WHERE NOTA = 'top 5 like'" << QStringList{"a2"};
        TestDatabases::newRow(b, "apostrophe doubled in the pattern")
            << "SELECT CODIGO FROM T_PRUEBA WHERE NOMBRE like '%''%'" << QStringList{"a6"};
        TestDatabases::newRow(b, "escape makes percent literal")
            << "SELECT CODIGO FROM T_PRUEBA WHERE NOMBRE like '%!%%' ESCAPE '!'" << QStringList{"a7"};
        TestDatabases::newRow(b, "no row") << "SELECT TOP 3 CODIGO FROM T_PRUEBA WHERE 1 = 0" << QStringList{};
        TestDatabases::newRow(b, "question mark and colon inside a literal")
            << "SELECT CODIGO FROM T_PRUEBA WHERE NOMBRE like '%?%' OR NOMBRE like '%:tmp%' OR NOMBRE = '$1'"
            << QStringList{"a9"};
    }
}

void TestDataServices::statementRows()
{
    QFETCH(QString, backend);
    QFETCH(QString, sql);
    QFETCH(QStringList, codes);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(Fixture);
    QCOMPARE(codesOf(sql), codes);
}

void TestDataServices::likeIgnoresLetterCaseNotAccents_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("codes");

    for (const QString &b : TestDatabases::backends()) {
        // Through ODBC no function of ours reaches SQLite's connection: its own LIKE folds
        // ASCII letters only.
        const auto folded = [&](const QStringList &codes) { return b == "odbc-sqlite" ? QStringList{} : codes; };
        TestDatabases::newRow(b, "ñ finds ÑANDÚ") << "ñ%" << folded({"a1"});
        TestDatabases::newRow(b, "á finds ÁRBOL and Árbol") << "á%" << folded({"a2", "a3"});
        TestDatabases::newRow(b, "a does not find Árbol") << "a%" << QStringList{"a4"};
        TestDatabases::newRow(b, "Ñ inside a word") << "%EÑ%" << folded({"a5"});
        TestDatabases::newRow(b, "underscore is one letter") << "_ndú" << QStringList{};
        TestDatabases::newRow(b, "underscore stands for Ñ") << "_andú" << folded({"a1"});
    }
}

void TestDataServices::likeIgnoresLetterCaseNotAccents()
{
    QFETCH(QString, backend);
    QFETCH(QString, pattern);
    QFETCH(QStringList, codes);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(Fixture);
    RecordsetPtr recordset;
    DataServices::instance().OpenRecordset(
        QStringLiteral("SELECT CODIGO FROM T_PRUEBA WHERE NOMBRE like ? ORDER BY CODIGO"), {pattern}, recordset);
    QCOMPARE(column(*recordset, 0), codes);
}

void TestDataServices::fieldsByNameAndDefinedSize_data()
{
    TestDatabases::addBackendColumn();
    for (const QString &b : TestDatabases::backends())
        TestDatabases::newRow(b, "demo articles and a table of every size");
}

void TestDataServices::fieldsByNameAndDefinedSize()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL("CREATE TABLE T_TAMANOS (A VARCHAR(35), B INTEGER, C SMALLINT, D BIGINT, "
                          "E DOUBLE PRECISION, F NUMERIC(12,2), G TIMESTAMP);"
                          "INSERT INTO T_TAMANOS VALUES ('x', 1, 2, 3, 4.5, 6.25, '2025-01-02 03:04:05');");

    RecordsetPtr recordset;
    DataServices::instance().OpenRecordset(QStringLiteral("select top 1 * from V_MA_ARTICULOS"), recordset);
    QCOMPARE(recordset->field(recordset->fieldIndex("codigo")).definedSize, 20);
    QCOMPARE(recordset->field(recordset->fieldIndex("Descripcion")).definedSize, 200);
    QCOMPARE(recordset->field(recordset->fieldIndex("ID")).definedSize, 4);
    QCOMPARE(recordset->field(recordset->fieldIndex("PRECIO3")).definedSize, 8);
    QCOMPARE(recordset->field(recordset->fieldIndex("SUSPENDIDO")).definedSize, 2);
    QCOMPARE(recordset->field(0).name.toUpper(), QStringLiteral("ID")); // the view's column order
    QCOMPARE(recordset->field(1).name.toUpper(), QStringLiteral("CODIGO"));

    DataServices::instance().OpenRecordset(QStringLiteral("SELECT A, B, C, D, E, F, G FROM T_TAMANOS"), recordset);
    QList<int> sizes;
    for (int i = 0; i < recordset->fieldCount(); ++i)
        sizes << recordset->field(i).definedSize;
    QCOMPARE(sizes, QList<int>({35, 4, 2, 8, 8, 19, 16}));

    try {
        recordset->value(QStringLiteral("NO_EXISTE"));
        QFAIL("a missing field must raise 3265");
    } catch (const VbError &error) {
        QCOMPARE(error.number(), 3265);
    }

    DataServices::instance().OpenRecordset(QStringLiteral("SELECT CODIGO, \"**Cantidad**\" FROM V_CARGA_CANTIDADES"), recordset);
    QCOMPARE(recordset->field(1).name, QStringLiteral("**Cantidad**"));
    QVERIFY(recordset->field(1).definedSize > 0);
    QCOMPARE(UiServices::instance().FieldValue(*recordset, QStringLiteral("**cantidad**")).toString(), QStringLiteral("0.00"));
}

void TestDataServices::nullReadsAsEmpty_data()
{
    TestDatabases::addBackendColumn();
    for (const QString &b : TestDatabases::backends())
        TestDatabases::newRow(b, "null text and null number");
}

void TestDataServices::nullReadsAsEmpty()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL("CREATE TABLE T_NULOS (T VARCHAR(10), N INTEGER, E VARCHAR(10));"
                          "INSERT INTO T_NULOS VALUES (NULL, NULL, '');");
    RecordsetPtr recordset;
    DataServices::instance().OpenRecordset(QStringLiteral("SELECT T, N, E FROM T_NULOS"), recordset);
    for (int field = 0; field < 2; ++field) {
        const QVariant value = UiServices::instance().FieldValue(*recordset, field);
        QVERIFY(!value.isValid());
        QCOMPARE(value.toString(), QString(""));
        QCOMPARE(value.toInt(), 0);
    }
    const QVariant empty = UiServices::instance().FieldValue(*recordset, QStringLiteral("e"));
    QVERIFY(empty.isValid()); // an empty text is not NULL
    QCOMPARE(empty.toString(), QString(""));
}

void TestDataServices::movesAndRows_data()
{
    TestDatabases::addBackendColumn();
    for (const QString &b : TestDatabases::backends())
        TestDatabases::newRow(b, "families");
}

void TestDataServices::movesAndRows()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    auto expectError = [](int number, const std::function<void()> &step) {
        try {
            step();
        } catch (const VbError &error) {
            return error.number() == number;
        }
        return false;
    };

    RecordsetPtr recordset;
    DataServices &data = DataServices::instance();
    data.OpenRecordset(QStringLiteral("SELECT TOP 3 IDFAMILIA, Descripcion FROM V_TA_FAMILIAS ORDER BY IDFAMILIA"), recordset);
    QVERIFY(!recordset->isBOF());
    QCOMPARE(recordset->recordCount(), 3);
    QCOMPARE(recordset->value(0).toString(), QStringLiteral("01"));
    recordset->moveLast();
    QCOMPARE(recordset->value(0).toString(), QStringLiteral("010101"));
    recordset->moveFirst();
    const QList<QList<QVariant>> rows = recordset->getRows(recordset->recordCount());
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0], QList<QVariant>({"01", "0101", "010101"}));
    QCOMPARE(rows[1][0].toString(), QStringLiteral("Almacén"));
    QVERIFY(recordset->isEOF());
    QVERIFY(expectError(3021, [&] { recordset->value(0); }));
    QVERIFY(expectError(3021, [&] { recordset->moveNext(); }));

    data.OpenRecordset(QStringLiteral("SELECT IDFAMILIA FROM V_TA_FAMILIAS WHERE IDFAMILIA = 'zz'"), recordset);
    QVERIFY(recordset->isBOF());
    QVERIFY(recordset->isEOF());
    QCOMPARE(recordset->recordCount(), 0);
    QVERIFY(expectError(3021, [&] { recordset->moveFirst(); }));

    data.CloseRecordset(recordset);
    QVERIFY(expectError(3704, [&] { recordset->isBOF(); }));
    QVERIFY(expectError(3704, [&] { UiServices::instance().FieldValue(*recordset, 0); }));
    data.CloseRecordset(recordset); // closing twice is harmless
}

void TestDataServices::spanishTextRoundTrips_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("text");
    for (const QString &b : TestDatabases::backends()) {
        TestDatabases::newRow(b, "Spanish letters") << QStringLiteral("Ñoquis de papá, pingüino, acción ¿sí? ¡ya!");
        TestDatabases::newRow(b, "apostrophe and quotes") << QStringLiteral("O'Connor \"el Ñato\"");
        TestDatabases::newRow(b, "outside the basic plane") << QStringLiteral("Cañón 🌵 €");
    }
}

void TestDataServices::spanishTextRoundTrips()
{
    QFETCH(QString, backend);
    QFETCH(QString, text);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL("CREATE TABLE T_TEXTO (CLAVE INTEGER, VALOR VARCHAR(100));");
    QSqlQuery insert(TestDatabases::connection());
    QVERIFY2(insert.prepare(QStringLiteral("INSERT INTO T_TEXTO VALUES (1, ?)")), qPrintable(insert.lastError().text()));
    insert.addBindValue(text);
    QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));

    RecordsetPtr recordset;
    DataServices::instance().OpenRecordset(QStringLiteral("SELECT VALOR FROM T_TEXTO WHERE VALOR = ?"), {text}, recordset);
    QCOMPARE(recordset->recordCount(), 1);
    QCOMPARE(recordset->value(0).toString(), text);
}

void TestDataServices::rejectedStatementCarriesDatabaseMessage_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("messagePart");
    QTest::addColumn<int>("number");
    const int failure = VbError::DatabaseError;
    for (const QString &b : TestDatabases::backends()) {
        TestDatabases::newRow(b, "missing table") << "SELECT TOP 5 * FROM NO_EXISTE" << "no_existe"
                                                  << int(VbError::TableNotFound);
        TestDatabases::newRow(b, "order by with no field") << "SELECT TOP 5 CODIGO FROM V_MA_ARTICULOS ORDER BY "
                                                           << "syntax" << failure;
        TestDatabases::newRow(b, "missing column") << "SELECT COLUMNA_X FROM V_MA_ARTICULOS" << "columna_x" << failure;
        // A filter that smuggles a second statement in: refused whole, nothing deleted.
        TestDatabases::newRow(b, "second statement after a semicolon")
            << "SELECT CODIGO FROM V_MA_ARTICULOS WHERE CODIGO = 'x'; DELETE FROM TA_CONFIGURACION" << "más de una"
            << failure;
    }
}

void TestDataServices::rejectedStatementCarriesDatabaseMessage()
{
    QFETCH(QString, backend);
    QFETCH(QString, sql);
    QFETCH(QString, messagePart);
    TARVELO_OPEN_TEST_DATABASE(backend);
    RecordsetPtr recordset;
    try {
        DataServices::instance().OpenRecordset(sql, recordset);
        QFAIL("the statement must be rejected");
    } catch (const VbError &error) {
        QTEST(error.number(), "number");
        QVERIFY2(error.description().contains(messagePart, Qt::CaseInsensitive), qPrintable(error.description()));
    }
    QVERIFY(!recordset->isOpen());
    QCOMPARE(codesOf(QStringLiteral("SELECT TOP 1 CLAVE FROM TA_CONFIGURACION WHERE CLAVE = 'TopConsArt'")),
             QStringList{"TopConsArt"});
}

void TestDataServices::lookupValue_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("description");
    for (const QString &b : TestDatabases::backends()) {
        TestDatabases::newRow(b, "group of the second level") << "0101" << true << "Aceites y vinagres";
        TestDatabases::newRow(b, "missing code") << "99" << false << "";
        TestDatabases::newRow(b, "apostrophe in the code") << "01' OR '1'='1" << false << "";
    }
}

void TestDataServices::lookupValue()
{
    QFETCH(QString, backend);
    QFETCH(QString, code);
    QFETCH(bool, found);
    QFETCH(QString, description);
    TARVELO_OPEN_TEST_DATABASE(backend);
    const std::optional<Recordset> row =
        DataServices::instance().lookupRow(QStringLiteral("V_TA_FAMILIAS"), QStringLiteral("IDFAMILIA"), code);
    QCOMPARE(row.has_value(), found);
    if (found)
        QCOMPARE(UiServices::instance().FieldValue(*row, QStringLiteral("Descripcion")).toString(), description);
}

void TestDataServices::demoDatabaseHoldsWhatTheLookupReads_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("expected");
    for (const QString &b : TestDatabases::backends()) {
        TestDatabases::newRow(b, "every configuration key the lookup reads")
            << "SELECT COUNT(*) FROM TA_CONFIGURACION WHERE CLAVE IN ('TopConsArt', 'MostrarStockenConsultas', "
               "'Stk_Nivel1', 'Stk_Nivel2', 'Stk_Nivel3', 'Stk_Nivel4', 'NOM_PCLASE1', 'NOM_PCLASE2', 'NOM_PCLASE3', "
               "'NOM_PCLASE4', 'NOM_PCLASE5', 'NOM_PCLASE6', 'NOM_PCLASE7', 'NOM_PCLASE8')"
            << QStringList{"14"};
        TestDatabases::newRow(b, "every family below the top hangs from one")
            << "SELECT COUNT(*) FROM V_TA_FAMILIAS c WHERE LENGTH(c.IDFAMILIA) > 2 AND NOT EXISTS (SELECT 1 FROM "
               "V_TA_FAMILIAS p WHERE p.IDFAMILIA = SUBSTR(c.IDFAMILIA, 1, LENGTH(c.IDFAMILIA) - 2))"
            << QStringList{"0"};
        TestDatabases::newRow(b, "three levels of families") << "SELECT MAX(LENGTH(IDFAMILIA)) FROM V_TA_FAMILIAS"
                                                             << QStringList{"6"};
        TestDatabases::newRow(b, "articles in use and suspended")
            << "SELECT CASE WHEN COUNT(*) > 200 AND SUM(SUSPENDIDO) > 0 AND SUM(SUSPENDIDO) < COUNT(*) THEN 'si' END "
               "FROM STK_MA_ARTICULOS"
            << QStringList{"si"};
        TestDatabases::newRow(b, "customers and suppliers gone and active")
            << "SELECT CASE WHEN (SELECT SUM(Dada_De_Baja) FROM VT_CLIENTES) > 0 AND "
               "(SELECT SUM(Dada_De_Baja) FROM VT_PROVEEDORES) > 0 AND "
               "(SELECT COUNT(*) FROM VT_CLIENTES WHERE Dada_De_Baja = 0) > 50 THEN 'si' END FROM TA_CONFIGURACION "
               "WHERE CLAVE = 'TopConsArt'"
            << QStringList{"si"};
        TestDatabases::newRow(b, "Spanish letters in the data")
            << "SELECT TOP 1 CODIGO FROM V_MA_ARTICULOS WHERE DESCRIPCION like '%ñ%' ORDER BY CODIGO"
            << QStringList{"A01021"};
    }
}

void TestDataServices::demoDatabaseHoldsWhatTheLookupReads()
{
    QFETCH(QString, backend);
    QFETCH(QString, sql);
    QFETCH(QStringList, expected);
    TARVELO_OPEN_TEST_DATABASE(backend);
    QCOMPARE(codesOf(sql), expected);
}

// The server drops the connection mid-run (as when it restarts): the statement fails with
// the server's message, and the next one connects again.
void TestDataServices::lostConnectionIsReportedThenRecovers()
{
    TARVELO_OPEN_TEST_DATABASE(QStringLiteral("psql"));
    QSqlDatabase admin = openDatabase(qEnvironmentVariable("TARVELO_TEST_PG"), QStringLiteral("tarvelo-test-killer"));
    const QString database = parseConnectionText(TestDatabases::connectionText()).databaseName;
    QCOMPARE(codesOf(QStringLiteral("SELECT TOP 1 CLAVE FROM TA_CONFIGURACION ORDER BY CLAVE")).size(), 1);

    QSqlQuery kill(admin);
    QVERIFY2(kill.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1'")
                           .arg(database)),
             qPrintable(kill.lastError().text()));

    RecordsetPtr recordset;
    try {
        DataServices::instance().OpenRecordset(QStringLiteral("SELECT TOP 1 CLAVE FROM TA_CONFIGURACION"), recordset);
        QFAIL("a statement on a dropped connection must fail");
    } catch (const VbError &error) {
        QVERIFY2(error.description().contains(QLatin1String("terminat"), Qt::CaseInsensitive)
                     || error.description().contains(QLatin1String("connection"), Qt::CaseInsensitive),
                 qPrintable(error.description()));
    }
    QCOMPARE(codesOf(QStringLiteral("SELECT TOP 1 CLAVE FROM TA_CONFIGURACION WHERE CLAVE = 'TopConsArt'")),
             QStringList{"TopConsArt"});
}

void TestDataServices::defaultConnectionIsTheDemoDatabase()
{
    QTemporaryDir home;
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    const QByteArray oldDb = qgetenv("TARVELO_DB");
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    qunsetenv("TARVELO_DB");
    auto restore = qScopeGuard([&] {
        qputenv("XDG_DATA_HOME", oldData);
        if (oldDb.isNull())
            qunsetenv("TARVELO_DB");
        else
            qputenv("TARVELO_DB", oldDb);
    });

    {
        DataServices data;
        RecordsetPtr recordset;
        data.OpenRecordset(QStringLiteral("SELECT VALOR FROM TA_CONFIGURACION WHERE CLAVE = 'TopConsArt'"), recordset);
        QCOMPARE(recordset->value(0).toString(), QStringLiteral("500"));
        QCOMPARE(data.effectiveConnectionText(), QStringLiteral("sqlite:") + home.filePath("QvTarvelo/demo.sqlite"));
        QVERIFY(QFile::exists(home.filePath("QvTarvelo/demo.sqlite")));
    }

    // A demo file made by an older program (another version number) is made again.
    {
        QSqlDatabase old = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old-demo"));
        old.setDatabaseName(home.filePath("QvTarvelo/demo.sqlite"));
        QVERIFY(old.open());
        QSqlQuery query(old);
        QVERIFY(query.exec(QStringLiteral("DELETE FROM TA_CONFIGURACION")));
        QVERIFY(query.exec(QStringLiteral("PRAGMA user_version = 0")));
        old.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old-demo"));
    {
        DataServices data;
        RecordsetPtr recordset;
        data.OpenRecordset(QStringLiteral("SELECT VALOR FROM TA_CONFIGURACION WHERE CLAVE = 'TopConsArt'"), recordset);
        QCOMPARE(recordset->recordCount(), 1);
    }

    // TARVELO_DB names another database; a text set by the program wins over both.
    const QString other = home.filePath("other.sqlite");
    QFile::copy(home.filePath("QvTarvelo/demo.sqlite"), other);
    qputenv("TARVELO_DB", ("sqlite:" + other).toUtf8());
    DataServices data;
    QCOMPARE(data.effectiveConnectionText(), QStringLiteral("sqlite:") + other);
    QFile::copy(other, home.filePath("third.sqlite"));
    data.setConnectionText(QStringLiteral("sqlite:") + home.filePath("third.sqlite"));
    QCOMPARE(data.GetConnection().databaseName(), home.filePath("third.sqlite"));

    // Opened read-only, a mistyped path is refused, not made into an empty database.
    data.setConnectionText(QStringLiteral("sqlite:") + home.filePath("tercera.sqlite"));
    try {
        data.GetConnection();
        QFAIL("a missing file was opened");
    } catch (const VbError &error) {
        QVERIFY2(error.description().startsWith(QStringLiteral("No se puede abrir la base de datos sqlite:%1: ")
                                                    .arg(home.filePath("tercera.sqlite"))),
                 qPrintable(error.description()));
    }
    QVERIFY(!QFile::exists(home.filePath("tercera.sqlite")));
}

void TestDataServices::passwordNeverInMessages_data()
{
    QTest::addColumn<QString>("connectionText");
    QTest::addColumn<QString>("masked");
    QTest::newRow("postgresql url") << "postgresql://ventas:S3cr3t0@127.0.0.1:1/nada"
                                    << "postgresql://ventas:***@127.0.0.1:1/nada";
    QTest::newRow("odbc pwd") << "odbc:DSN=suite;UID=sa;PWD=S3cr3t0;Database=x" << "odbc:DSN=suite;UID=sa;PWD=***;Database=x";
    QTest::newRow("unknown kind") << "mysql://ventas:S3cr3t0@host/db" << "mysql://ventas:***@host/db";
}

void TestDataServices::passwordNeverInMessages()
{
    QFETCH(QString, connectionText);
    QFETCH(QString, masked);
    QCOMPARE(displayConnectionText(connectionText), masked);
    if (connectionText.startsWith("odbc"))
        return; // no ODBC driver manager setup here
    // Refused or unreachable, the error shows the text masked.
    DataServices data;
    data.setConnectionText(connectionText);
    try {
        data.GetConnection();
        QFAIL("the connection must fail");
    } catch (const VbError &error) {
        QVERIFY2(!error.description().contains("S3cr3t0"), qPrintable(error.description()));
        QVERIFY2(error.description().contains("***"), qPrintable(error.description()));
    }
}

namespace {
int canaryRows()
{
    QSqlQuery count(TestDatabases::connection());
    return count.exec(QStringLiteral("SELECT COUNT(*) FROM CANARIO")) && count.next() ? count.value(0).toInt() : -1;
}

QString failureOf(const QString &sql)
{
    try {
        DataServices::instance().query(sql);
    } catch (const VbError &error) {
        return error.description();
    }
    return QStringLiteral("<ejecutada>");
}
} // namespace

void TestDataServices::lookupOnlyReads_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("refusal");
    const QString twoStatements = QStringLiteral("La sentencia contiene más de una instrucción SQL");
    const QString readOnly = QStringLiteral("La consulta solo puede leer la base de datos: ");
    for (const QString &backend : TestDatabases::backends()) {
        TestDatabases::newRow(backend, "a plain delete") << "DELETE FROM CANARIO" << readOnly;
        // PostgreSQL cannot even prepare it; SQLite refuses to write.
        TestDatabases::newRow(backend, "a table dropped") << "DROP TABLE CANARIO" << "";
        TestDatabases::newRow(backend, "a quote hidden in a block comment")
            << "SELECT 1 AS a /* ' */; DELETE FROM CANARIO; -- '" << twoStatements;
        TestDatabases::newRow(backend, "a quote hidden in a dollar quote")
            << "SELECT 1 AS a, $$'$$ AS b; DELETE FROM CANARIO; -- '" << twoStatements;
    }
    for (const QString backend : {"psql", "odbc-psql"}) {
        TestDatabases::newRow(backend, "a delete inside one select")
            << "WITH d AS (DELETE FROM CANARIO RETURNING *) SELECT * FROM d" << readOnly;
        TestDatabases::newRow(backend, "read-only switched off by one statement")
            << "SELECT set_config('default_transaction_read_only', 'off', false)" << "";
        TestDatabases::newRow(backend, "a read-write session asked for")
            << "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE" << "";
        // Through ODBC the transaction is the driver's, and no statement may end it.
        const QString governs = backend == "odbc-psql" ? "La sentencia no puede gobernar la transacción de la consulta: " : "";
        TestDatabases::newRow(backend, "the statement's own commit") << "COMMIT" << governs;
        TestDatabases::newRow(backend, "the statement's own commit, after a comment") << "/* c */ commit" << governs;
        TestDatabases::newRow(backend, "prepared statements dropped") << "DEALLOCATE ALL" << governs;
    }
    for (const QString backend : {"sqlite", "odbc-sqlite"})
        TestDatabases::newRow(backend, "read-only switched off by one statement") << "PRAGMA query_only = OFF" << "";
}

// Whatever statement reaches the lookup, through a table name, a filter or a whole statement,
// the database itself refuses to write: the canary table keeps its rows.
void TestDataServices::lookupOnlyReads()
{
    QFETCH(QString, backend);
    QFETCH(QString, sql);
    QFETCH(QString, refusal);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL("CREATE TABLE CANARIO (N INTEGER); INSERT INTO CANARIO VALUES (1); "
                          "INSERT INTO CANARIO VALUES (2); INSERT INTO CANARIO VALUES (3);");
    const QString failure = failureOf(sql);
    if (!refusal.isEmpty())
        QVERIFY2(failure.startsWith(refusal), qPrintable(failure));
    QCOMPARE(failureOf(QStringLiteral("DELETE FROM CANARIO")).left(46),
             QStringLiteral("La consulta solo puede leer la base de datos: "));
    QCOMPARE(canaryRows(), 3);
}

void TestDataServices::statementDeadline_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<bool>("frozen");
    QTest::addColumn<QString>("report");
    // A slow statement is cancelled by the server itself; a frozen server cannot even do that.
    TestDatabases::newRow("psql", "slow statement") << false << "La base de datos no respondió a tiempo: ";
    TestDatabases::newRow("psql", "server process stopped") << true << "La base de datos dejó de responder: ";
    // Through ODBC, the driver's query timeout.
    TestDatabases::newRow("odbc-psql", "slow statement") << false << "La base de datos no respondió a tiempo: ";
}

void TestDataServices::statementDeadline()
{
    QFETCH(QString, backend);
    QFETCH(bool, frozen);
    QFETCH(QString, report);
    TARVELO_OPEN_TEST_DATABASE(backend);
    DataServices &data = DataServices::instance();
    data.setStatementDeadline(std::chrono::seconds(1));
    auto restore = qScopeGuard([&] { data.setStatementDeadline(std::chrono::seconds(30)); });
    const qint64 backendPid = data.query(QStringLiteral("SELECT pg_backend_pid()")).value(0).toLongLong();
    QVERIFY(backendPid > 0);
    if (frozen)
        QCOMPARE(::kill(pid_t(backendPid), SIGSTOP), 0);
    auto thaw = qScopeGuard([&] { ::kill(pid_t(backendPid), SIGCONT); }); // also when a check fails
    const QString failure = failureOf(frozen ? QStringLiteral("SELECT TOP 1 CLAVE FROM TA_CONFIGURACION")
                                             : QStringLiteral("SELECT pg_sleep(5)"));
    ::kill(pid_t(backendPid), SIGCONT);
    QVERIFY2(failure.startsWith(report), qPrintable(failure));
    // The next statement finds the server again.
    QCOMPARE(codesOf(QStringLiteral("SELECT TOP 1 CLAVE FROM TA_CONFIGURACION WHERE CLAVE = 'TopConsArt'")),
             QStringList{"TopConsArt"});
}

void TestDataServices::lockedSqliteReported()
{
    TARVELO_OPEN_TEST_DATABASE(QStringLiteral("sqlite"));
    DataServices &data = DataServices::instance();
    data.setStatementDeadline(std::chrono::milliseconds(300));
    auto restore = qScopeGuard([&] { data.setStatementDeadline(std::chrono::seconds(30)); });
    QCOMPARE(codesOf(QStringLiteral("SELECT TOP 1 CLAVE FROM TA_CONFIGURACION WHERE CLAVE = 'TopConsArt'")),
             QStringList{"TopConsArt"});
    // Another program holds the file for writing.
    QSqlQuery other(TestDatabases::connection());
    QVERIFY2(other.exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(other.lastError().text()));
    const QString failure = failureOf(QStringLiteral("SELECT TOP 1 CLAVE FROM TA_CONFIGURACION"));
    QVERIFY(other.exec(QStringLiteral("ROLLBACK")));
    QVERIFY2(failure.startsWith(QStringLiteral("La base de datos está bloqueada por otro programa: database is locked")),
             qPrintable(failure));
    QCOMPARE(codesOf(QStringLiteral("SELECT TOP 1 CLAVE FROM TA_CONFIGURACION WHERE CLAVE = 'TopConsArt'")),
             QStringList{"TopConsArt"});
}

void TestDataServices::fileThatIsNoDatabase()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notas.txt"));
    QFile text(path);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write(QByteArray("Esto es una nota, no una base de datos.\n").repeated(100));
    text.close();
    DataServices data;
    data.setConnectionText(QStringLiteral("sqlite:") + path);
    try {
        data.GetConnection();
        QFAIL("a text file was taken for a database");
    } catch (const VbError &error) {
        QVERIFY2(error.description().startsWith(
                     QStringLiteral("El archivo no es una base de datos SQLite (sqlite:%1): file is not a database").arg(path)),
                 qPrintable(error.description()));
    }
}

void TestDataServices::odbcPassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("failure");
    QTest::newRow("wrong") << "Equivocada-7Q"
                           << "FATAL:  password authentication failed for user \"clave_prueba\"";
    QTest::newRow("right") << "Clave-De-Prueba-1" << "";
}

// The password goes to the driver and nowhere else: a refusal is one message, with the text masked.
void TestDataServices::odbcPassword()
{
    QFETCH(QString, password);
    QFETCH(QString, failure);
    TARVELO_OPEN_TEST_DATABASE(QStringLiteral("odbc-psql"));
    QString text = TestDatabases::connectionText();
    text.replace(QStringLiteral("UID=consulta"), QStringLiteral("UID=clave_prueba;PWD=") + password);
    QString masked = text;
    masked.replace(password, QStringLiteral("***"));
    DataServices data;
    data.setConnectionText(text);
    try {
        QCOMPARE(data.query(QStringLiteral("SELECT current_user")).value(0).toString(), QStringLiteral("clave_prueba"));
        QVERIFY2(failure.isEmpty(), "a wrong password was taken");
    } catch (const VbError &error) {
        const QString message = error.description();
        QVERIFY2(message.startsWith(QStringLiteral("No se puede abrir la base de datos %1: ").arg(masked)), qPrintable(message));
        QVERIFY2(message.contains(failure), qPrintable(message));
        QVERIFY2(!failure.isEmpty(), qPrintable(message));
        QVERIFY(!message.contains(password));
    }
}

void TestDataServices::odbcQueryTimeout_data()
{
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<int>("seconds");
    QTest::newRow("none asked: still one second, never 'no timeout'") << 0 << 1;
    QTest::newRow("one millisecond") << 1 << 1;
    QTest::newRow("exactly a second") << 1000 << 1;
    QTest::newRow("a millisecond past it") << 1001 << 2;
    QTest::newRow("the default") << 30000 << 30;
}

void TestDataServices::odbcQueryTimeout()
{
    QFETCH(int, deadlineMs);
    QTEST(int(odbcQueryTimeoutSeconds(std::chrono::milliseconds(deadlineMs))), "seconds");
}

QTEST_GUILESS_MAIN(TestDataServices)
#include "tst_dataservices.moc"
