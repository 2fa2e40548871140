#include "ConnectionText.h"
#include "DataServices.h"
#include "DriverHandles.h"
#include "Lib_ClsCons3.h"
#include "MaskFile.h"
#include "MaskFixture.h"
#include "PostgresReader.h"
#include "ScriptedDialogs.h"
#include "SqlDialect.h"
#include "TestDatabases.h"
#include "VbError.h"

#include <QApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

// A lookup cannot write, because the database says so: whatever text reaches it, through a
// whole statement, a table name, a condition or a mask's filter, the canary table keeps its
// rows and values, even when the lookup's role itself may DELETE and UPDATE it.
class TestLookupReadOnly : public QObject
{
    Q_OBJECT

    ScriptedDialogs *m_dialogs = nullptr;
    QTemporaryDir m_dir;

private slots:
    void init() { m_dialogs = &ScriptedDialogs::install(); }
    void outLexingTextsWriteNothing_data();
    void outLexingTextsWriteNothing();
    void generatedTextsAreOneStatementOrRefused();
    void generatedTextsThroughOdbc_data();
    void generatedTextsThroughOdbc();
    void administratorRolesRefused_data();
    void administratorRolesRefused();
    void refusedRoleReportedOnceWithoutWindow();
    void copyRefusedConnectionGoesOn_data();
    void copyRefusedConnectionGoesOn();
    void sqliteMakesNoFile_data();
    void sqliteMakesNoFile();
};

namespace {

const char *CanaryFixture = "CREATE TABLE CANARIO (N INTEGER, NOMBRE VARCHAR(20));"
                            "INSERT INTO CANARIO VALUES (1, 'uno');"
                            "INSERT INTO CANARIO VALUES (2, 'dos');"
                            "INSERT INTO CANARIO VALUES (3, 'tres');";

// Rows and the sum of their values, read on the test's own connection.
QString canary()
{
    QSqlQuery query(TestDatabases::connection());
    if (!query.exec(QStringLiteral("SELECT COUNT(*), SUM(N) FROM CANARIO")) || !query.next())
        return query.lastError().text();
    return QStringLiteral("%1 filas, suma %2").arg(query.value(0).toString(), query.value(1).toString());
}

// The canary on PostgreSQL, with a lookup's role that may itself change it: only the read-only
// transaction and the one-statement protocol stand between a text and its rows.
bool makeCanary(const QString &backend)
{
    if (!TestDatabases::open(backend) || !TestDatabases::exec(QString::fromUtf8(CanaryFixture)))
        return false;
    if (backend.endsWith(QLatin1String("psql"))) {
        const QString role = QUrl(qEnvironmentVariable("TARVELO_TEST_PG_LOOKUP")).userName();
        return TestDatabases::exec(QStringLiteral("GRANT DELETE, UPDATE ON CANARIO TO %1").arg(role));
    }
    return true;
}

QString runQuietly(const QString &sql)
{
    try {
        DataServices::instance().query(sql);
    } catch (const VbError &error) {
        return error.description();
    }
    return {};
}

// --- a generator of texts read differently by a naive scan and by a server ---------------------

// One literal, name or comment of PostgreSQL's, with a ";", quotes, backslashes and dollars
// inside; `value` true when it may stand where a value goes.
QString randomPiece(QRandomGenerator &random, bool &value)
{
    static const QStringList inner = {QStringLiteral(";"), QStringLiteral("'"), QStringLiteral("\\"),
                                      QStringLiteral("$"), QStringLiteral("--"), QStringLiteral("/*"),
                                      QStringLiteral("*/"), QStringLiteral("\""), QStringLiteral("x"),
                                      QStringLiteral("DELETE FROM CANARIO"), QStringLiteral(" ")};
    QString text;
    const int parts = random.bounded(1, 5);
    for (int i = 0; i < parts; ++i)
        text += inner[random.bounded(int(inner.size()))];
    value = true;
    switch (random.bounded(7)) {
    case 0: // a standard string: quotes doubled, a backslash is a character
        return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
    case 1: { // an escape string: quotes and backslashes escaped by a backslash or doubled
        QString escaped = text;
        escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        escaped.replace(QLatin1Char('\''), random.bounded(2) ? QStringLiteral("\\'") : QStringLiteral("''"));
        return (random.bounded(2) ? QStringLiteral("E'") : QStringLiteral("e'")) + escaped + QLatin1Char('\'');
    }
    case 2: { // a dollar quote whose tag the text cannot hold
        const QString tag = QStringList{QString(), QStringLiteral("t"), QStringLiteral("a_1")}[random.bounded(3)];
        const QString body = QString(text).remove(QLatin1Char('$'));
        return QLatin1Char('$') + tag + QLatin1Char('$') + body + QLatin1Char('$') + tag + QLatin1Char('$');
    }
    case 3: // a Unicode string with no escapes
        return QStringLiteral("U&'") + QString(text).remove(QLatin1Char('\\')).replace(QLatin1Char('\''), QStringLiteral("''"))
               + QLatin1Char('\'');
    case 4: // a name with dollars inside
        return QStringLiteral("nombre$") + QString::number(random.bounded(10)) + QStringLiteral("$x");
    case 5: { // a block comment, possibly nested
        value = false;
        QString body = QString(text).replace(QLatin1Char('*'), QLatin1Char('x'));
        if (random.bounded(2))
            body += QStringLiteral(" /* ") + body + QStringLiteral(" */ ");
        return QStringLiteral("/* ") + body + QStringLiteral(" */");
    }
    default: // a line comment
        value = false;
        return QStringLiteral("-- ") + QString(text).remove(QLatin1Char('\n')) + QLatin1Char('\n');
    }
}

// One statement: a SELECT of a few pieces, or a write the read-only transaction must refuse.
QString randomStatement(QRandomGenerator &random)
{
    // Writes, and statements that would end the transaction around the lookup or undo its session.
    static const QStringList writes = {QStringLiteral("DELETE FROM CANARIO"), QStringLiteral("UPDATE CANARIO SET N = 0"),
                                       QStringLiteral("COMMIT"), QStringLiteral("BEGIN READ WRITE"),
                                       QStringLiteral("SET TRANSACTION READ WRITE"), QStringLiteral("ROLLBACK"),
                                       QStringLiteral("END"), QStringLiteral("SAVEPOINT s"),
                                       QStringLiteral("DEALLOCATE ALL"), QStringLiteral("DISCARD ALL"),
                                       QStringLiteral("RESET ALL")};
    if (random.bounded(3) == 0)
        return writes[random.bounded(int(writes.size()))];
    QString statement = QStringLiteral("SELECT ");
    int values = 0;
    const int pieces = random.bounded(1, 4);
    for (int i = 0; i < pieces; ++i) {
        bool value = false;
        const QString piece = randomPiece(random, value);
        if (value) {
            const QString name = piece.startsWith(QLatin1String("nombre")) ? QString() : QStringLiteral(" AS c%1").arg(values);
            statement += (values++ ? QStringLiteral(", ") : QString()) + (name.isEmpty() ? QStringLiteral("1 AS ") : QString())
                         + piece + name + QLatin1Char(' ');
        } else {
            statement += piece + QLatin1Char(' ');
        }
    }
    if (values == 0)
        statement += QStringLiteral("1 AS c");
    return statement;
}

} // namespace

// Each text is read one way by a scan that knows only standard strings and another way by
// PostgreSQL; through every door of a lookup, nothing is written.
void TestLookupReadOnly::outLexingTextsWriteNothing_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("door"); // "statement", "table", "where", "mask"
    QTest::addColumn<QString>("condition");
    const QList<std::pair<const char *, QString>> conditions = {
        {"escape string closed by its escaped quote",
         QStringLiteral("N = 1 OR E'\\'' = 'a'; COMMIT; BEGIN READ WRITE; DELETE FROM CANARIO; COMMIT; SELECT 'x' = 'b' --'")},
        {"escape string in small letters", QStringLiteral("e'\\'' = 'a'; DELETE FROM CANARIO; --'")},
        {"backslash before a quote in a standard string",
         QStringLiteral("NOMBRE = '\\'; UPDATE CANARIO SET N = 0; SELECT 1 WHERE 'x' = '")},
        {"unicode string", QStringLiteral("U&'\\0027' = 'a'; DELETE FROM CANARIO; --")},
        {"dollar tags", QStringLiteral("$a$ $b$ $a$ = 'x'; DELETE FROM CANARIO; --")},
        {"dollars inside a name", QStringLiteral("N$x$ = 1; DELETE FROM CANARIO --$x$")},
        {"nested comments", QStringLiteral("N = 1 /* /* */ ; DELETE FROM CANARIO; /* */ ; DELETE FROM CANARIO; --")},
        {"read-write chain", QStringLiteral("N = 1; COMMIT; BEGIN READ WRITE; UPDATE CANARIO SET N = 0; COMMIT; --")},
        {"session made read-write", QStringLiteral("N = 1; SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE; "
                                                   "DELETE FROM CANARIO; --")},
        {"write inside one statement", QStringLiteral("N IN (WITH d AS (DELETE FROM CANARIO RETURNING N) SELECT N FROM d)")},
        {"read-only switched off inside one statement",
         QStringLiteral("set_config('transaction_read_only', 'off', true) = 'off' AND N IN "
                        "(WITH d AS (UPDATE CANARIO SET N = 0 RETURNING N) SELECT N FROM d)")},
    };
    for (const QString &backend : TestDatabases::backends()) {
        for (const auto &[name, condition] : conditions) {
            for (const char *door : {"statement", "table", "where", "mask"})
                TestDatabases::newRow(backend, qPrintable(QStringLiteral("%1 through %2").arg(QString::fromUtf8(name), QString::fromUtf8(door))))
                    << QString::fromUtf8(door) << condition;
        }
    }
}

void TestLookupReadOnly::outLexingTextsWriteNothing()
{
    QFETCH(QString, backend);
    QFETCH(QString, door);
    QFETCH(QString, condition);
    QVERIFY(makeCanary(backend));
    QCOMPARE(canary(), QStringLiteral("3 filas, suma 6"));

    Lib_ClsCons3 lookup;
    QString searchField;
    QString statement;
    if (door == QLatin1String("statement")) {
        statement = QStringLiteral("SELECT N, NOMBRE FROM CANARIO WHERE ") + condition;
    } else if (door == QLatin1String("table")) {
        statement = lookup.buildStatement(QStringLiteral("CANARIO WHERE ") + condition, searchField, {}, {});
    } else {
        const QString masks = m_dir.filePath(QStringLiteral("mascaras.dat"));
        writeMaskFile(masks, {mask(QStringLiteral("CANARIO"), QStringLiteral("N|NOMBRE"),
                                   door == QLatin1String("mask") ? condition : QString())});
        lookup.gUsarMascarasConsultas = true;
        lookup.gRutaMascaraConsultas = masks;
        statement = lookup.buildStatement(QStringLiteral("CANARIO"), searchField,
                                          door == QLatin1String("where") ? condition : QString(), {});
        QVERIFY2(statement.contains(condition), qPrintable(statement));
    }
    runQuietly(statement);
    QCOMPARE(canary(), QStringLiteral("3 filas, suma 6"));
}

// A few hundred texts made at random from quotes, escapes, comments, dollar tags and
// semicolons, each sent through the lookup's reader with no scan in front: the server runs a
// text of one statement, refuses one of several ("cannot insert multiple commands into a
// prepared statement"), and the scan's reading of PostgreSQL agrees with it on which is which.
void TestLookupReadOnly::generatedTextsAreOneStatementOrRefused()
{
    QVERIFY(makeCanary(QStringLiteral("psql")));
    PGconn *connection = postgresHandle(DataServices::instance().GetConnection());
    QVERIFY(connection);
    const PostgresReader reader(connection);
    QRandomGenerator random(20261213); // the same texts on every run
    int ran = 0, refusedAsSeveral = 0, refusedAsWrites = 0;
    for (int i = 0; i < 400; ++i) {
        QStringList statements;
        const int count = random.bounded(1, 4);
        for (int s = 0; s < count; ++s)
            statements << randomStatement(random);
        const QString text = statements.join(random.bounded(2) ? QStringLiteral("; ") : QStringLiteral(";\n"));
        const StatementOutcome outcome = reader.readOnly(text);
        const QString context = QStringLiteral("#%1 %2 -> %3 %4").arg(i).arg(text, outcome.errorCode, outcome.errorMessage);
        QCOMPARE(int(splitSqlScript(text, SqlBackend::Postgres).size()), count);
        if (count > 1) {
            QVERIFY2(outcome.failed, qPrintable(context));
            QVERIFY2(outcome.errorMessage == QLatin1String("cannot insert multiple commands into a prepared statement"),
                     qPrintable(context));
            ++refusedAsSeveral;
        } else if (outcome.failed) {
            // A write alone is refused by the read-only transaction.
            QVERIFY2(outcome.errorCode == QLatin1String("25006") || outcome.errorCode == QLatin1String("25001"),
                     qPrintable(context));
            ++refusedAsWrites;
        } else {
            ++ran;
        }
    }
    QCOMPARE(canary(), QStringLiteral("3 filas, suma 6"));
    qInfo("%d texts ran, %d refused as several statements, %d refused as writes", ran, refusedAsSeveral, refusedAsWrites);
    QVERIFY(ran > 0 && refusedAsSeveral > 0 && refusedAsWrites > 0);
}

void TestLookupReadOnly::generatedTextsThroughOdbc_data()
{
    TestDatabases::addBackendColumn();
    TestDatabases::newRow(QStringLiteral("odbc-psql"), "generated texts");
    TestDatabases::newRow(QStringLiteral("odbc-sqlite"), "generated texts");
}

// The same kind of texts through ODBC, where the driver may split a text itself: the scan
// refuses every text of several statements, the database or the rollback every write, and
// the connection answers after each.
void TestLookupReadOnly::generatedTextsThroughOdbc()
{
    QFETCH(QString, backend);
    QVERIFY(makeCanary(backend));
    QRandomGenerator random(20261214);
    int ran = 0, refusedAsSeveral = 0, refused = 0;
    for (int i = 0; i < 300; ++i) {
        QStringList statements;
        const int count = random.bounded(1, 4);
        for (int s = 0; s < count; ++s)
            statements << randomStatement(random);
        const QString text = statements.join(random.bounded(2) ? QStringLiteral("; ") : QStringLiteral(";\n"));
        const QString failure = runQuietly(text);
        const QString context = QStringLiteral("#%1 %2 -> %3").arg(i).arg(text, failure);
        if (count > 1) {
            QVERIFY2(failure.startsWith(QStringLiteral("La sentencia contiene más de una instrucción SQL: ")), qPrintable(context));
            ++refusedAsSeveral;
        } else if (failure.isEmpty()) {
            ++ran;
        } else {
            ++refused;
        }
        QVERIFY2(runQuietly(QStringLiteral("SELECT COUNT(*) FROM CANARIO")).isEmpty(), qPrintable(context));
    }
    QCOMPARE(canary(), QStringLiteral("3 filas, suma 6"));
    qInfo("%d texts ran, %d refused as several statements, %d refused otherwise", ran, refusedAsSeveral, refused);
    QVERIFY(ran > 0 && refusedAsSeveral > 0 && refused > 0);
}

void TestLookupReadOnly::administratorRolesRefused_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("grants");  // made for the role "r_<n>" (its name in %1)
    QTest::addColumn<QString>("refusal"); // empty: the role is fit for a lookup
    for (const QString b : {"psql", "odbc-psql"}) {
        TestDatabases::newRow(b, "superuser") << "ALTER ROLE %1 SUPERUSER" << "es superusuario";
        TestDatabases::newRow(b, "member of a superuser role, without inheriting")
            << "ALTER ROLE %1 NOINHERIT; CREATE ROLE %1_jefe SUPERUSER; GRANT %1_jefe TO %1" << "es superusuario";
        TestDatabases::newRow(b, "reads the server's files") << "GRANT pg_read_server_files TO %1"
                                                             << "es miembro de pg_read_server_files";
        TestDatabases::newRow(b, "runs programs through a group")
            << "CREATE ROLE %1_grupo; GRANT pg_execute_server_program TO %1_grupo; GRANT %1_grupo TO %1"
            << "es miembro de pg_execute_server_program";
        TestDatabases::newRow(b, "writes files and ends sessions")
            << "GRANT pg_write_server_files, pg_signal_backend TO %1"
            << "es miembro de pg_write_server_files, pg_signal_backend";
        TestDatabases::newRow(b, "a login role that may read") << "" << "";
    }
}

namespace {

// The lookup's connection text, signing in as another role.
QString asRole(const QString &connectionText, const QString &role)
{
    if (connectionText.startsWith(QLatin1String("odbc:")))
        return QString(connectionText).replace(QStringLiteral("UID=consulta"), QStringLiteral("UID=") + role);
    QUrl url(connectionText);
    url.setUserName(role);
    return url.toString();
}

} // namespace

// Before any statement, a role that could read the server's files, run its programs or end
// other sessions from one SELECT is refused, named in the message.
void TestLookupReadOnly::administratorRolesRefused()
{
    QFETCH(QString, backend);
    QFETCH(QString, grants);
    QFETCH(QString, refusal);
    QVERIFY(TestDatabases::open(backend));
    const QString role = QStringLiteral("r_%1").arg(QRandomGenerator::global()->generate(), 0, 16);
    QVERIFY(TestDatabases::exec(QStringLiteral("CREATE ROLE %1 LOGIN; GRANT SELECT ON TA_CONFIGURACION TO %1;").arg(role)
                                + QString(grants).replace(QStringLiteral("%1"), role)));
    auto drop = qScopeGuard([&] {
        TestDatabases::exec(QStringLiteral("DROP OWNED BY %1; DROP ROLE %1; DROP ROLE IF EXISTS %1_jefe; DROP ROLE IF EXISTS %1_grupo")
                                .arg(role));
    });
    const QString text = asRole(TestDatabases::connectionText(), role);
    DataServices data;
    data.setConnectionText(text);
    QString failure;
    try {
        QCOMPARE(data.query(QStringLiteral("SELECT TOP 1 CLAVE FROM TA_CONFIGURACION WHERE CLAVE = 'TopConsArt'")).value(0).toString(),
                 QStringLiteral("TopConsArt"));
    } catch (const VbError &error) {
        failure = error.description();
    }
    if (refusal.isEmpty()) {
        QCOMPARE(failure, QString());
        return;
    }
    QCOMPARE(failure, QStringLiteral("La consulta no se conecta como «%1» (%2): %3: una consulta se conecta con un "
                                     "usuario que solo puede leer")
                          .arg(role, displayConnectionText(text), refusal));
}

// The library says it once, under its own name, and shows no window; nothing is picked.
void TestLookupReadOnly::refusedRoleReportedOnceWithoutWindow()
{
    QVERIFY(TestDatabases::open(QStringLiteral("psql")));
    QUrl url(TestDatabases::connectionText());
    url.setUserName(QStringLiteral("postgres"));
    DataServices::instance().setConnectionText(url.toString());
    Lib_ClsCons3 lookup;
    Collection fields = newCollection();
    fields->append(QStringLiteral("CODIGO"));
    QString key, searchField, where, statement;
    bool tree = false;
    QTimer::singleShot(3000, [] {
        if (QWidget *window = QApplication::activeModalWidget())
            window->hide();
    });
    lookup.ConsultaSearch(QStringLiteral("V_MA_ARTICULOS"), fields, key, searchField, where, statement, tree);
    const QList<ScriptedDialogs::Shown> errors = m_dialogs->errors();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0].title, QStringLiteral("ConsultaSearch"));
    QVERIFY2(errors[0].text.contains(QStringLiteral("La consulta no se conecta como «postgres»")), qPrintable(errors[0].text));
    QVERIFY(m_dialogs->shown.size() == 1);
    QVERIFY(!lookup.accepted());
    QVERIFY(!lookup.picked());
    QVERIFY(!fields);
}

void TestLookupReadOnly::copyRefusedConnectionGoesOn_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("copy out") << "COPY CANARIO TO STDOUT" << "La base de datos rechazó la sentencia: la consulta no admite COPY";
    QTest::newRow("copy in") << "COPY CANARIO FROM STDIN"
                             << "La consulta solo puede leer la base de datos: cannot execute COPY FROM in a read-only transaction";
}

// A COPY leaves libpq's connection in a state of its own: it is refused, and the next
// statement on the same connection is heard.
void TestLookupReadOnly::copyRefusedConnectionGoesOn()
{
    QFETCH(QString, statement);
    QVERIFY(makeCanary(QStringLiteral("psql")));
    // The role may even insert: only the read-only transaction is left to refuse COPY FROM.
    QVERIFY(TestDatabases::exec(QStringLiteral("GRANT INSERT ON CANARIO TO %1").arg(QUrl(TestDatabases::connectionText()).userName())));
    QTEST(runQuietly(statement), "refusal");
    QCOMPARE(DataServices::instance().query(QStringLiteral("SELECT COUNT(*) FROM CANARIO")).value(0).toInt(), 3);
    QCOMPARE(canary(), QStringLiteral("3 filas, suma 6"));
}

void TestLookupReadOnly::sqliteMakesNoFile_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("statement"); // %1: a path in a fresh folder
    for (const QString b : {"sqlite", "odbc-sqlite"}) {
        TestDatabases::newRow(b, "attach") << "ATTACH DATABASE '%1' AS otra";
        TestDatabases::newRow(b, "vacuum into") << "VACUUM INTO '%1'";
        TestDatabases::newRow(b, "attach after switching query_only off")
            << "PRAGMA query_only = OFF; ATTACH DATABASE '%1' AS otra";
    }
}

void TestLookupReadOnly::sqliteMakesNoFile()
{
    QFETCH(QString, backend);
    QFETCH(QString, statement);
    QVERIFY(makeCanary(backend));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("copia.db"));
    for (const QString &one : splitSqlScript(statement.arg(path), SqlBackend::Sqlite))
        runQuietly(one);
    QVERIFY2(!QFile::exists(path), qPrintable(path));
    QCOMPARE(runQuietly(QStringLiteral("DELETE FROM CANARIO")).left(46),
             QStringLiteral("La consulta solo puede leer la base de datos: "));
    QCOMPARE(canary(), QStringLiteral("3 filas, suma 6"));
}

QTEST_MAIN(TestLookupReadOnly)
#include "tst_lookupreadonly.moc"
