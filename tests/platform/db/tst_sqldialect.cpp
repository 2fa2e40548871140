/*
 * Tests the pure SQL text helpers without opening a database. These cover rewriting statements
 * from the suite's dialect for SQLite and PostgreSQL, and picking a backend from the DBMS name an
 * ODBC driver reports. They also cover finding a statement's leading keyword, splitting scripts
 * under each backend's quoting rules, making a zero-row probe, numbering placeholders, the
 * case-insensitive LIKE matcher, and turning declared types or ODBC column descriptions into
 * defined sizes. Each slot is table driven, with a _data function that feeds one QFETCH block.
 */
#include "FieldSizes.h"
#include "SqlDialect.h"
#include "SqliteLike.h"

#include <QSqlField>
#include <QtTest>

// The statement rewriting and the matching rule, without a database. The same statements
// run against real databases in tst_dataservices.
class TestSqlDialect : public QObject
{
    Q_OBJECT

private slots:
    void adaptStatement_data();
    void adaptStatement();
    void dialectOfReportedDbms_data();
    void dialectOfReportedDbms();
    void leadingKeyword_data();
    void leadingKeyword();
    void splitScript();
    void statementsCounted_data();
    void statementsCounted();
    void withNoRows_data();
    void withNoRows();
    void numberedPlaceholders_data();
    void numberedPlaceholders();
    void likeMatches_data();
    void likeMatches();
    void sizeOfDeclaredType_data();
    void sizeOfDeclaredType();
    void sizeOfOdbcField_data();
    void sizeOfOdbcField();
};

// Registering SqlBackend lets it be a QTest column and be read back with QFETCH.
Q_DECLARE_METATYPE(SqlBackend)

// What an ODBC driver says of its database decides the form of the suite's statements.
void TestSqlDialect::dialectOfReportedDbms_data()
{
    QTest::addColumn<QString>("dbmsName");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");

    // A single statement that exercises every rewrite: a TOP count, a column quoted as "like" that
    // must stay untouched, and a lower-case like operator.
    const QString suite = QStringLiteral("SELECT TOP 20 CODIGO, \"like\" FROM V_MA_ARTICULOS WHERE DESCRIPCION like 'ca%' ORDER BY CODIGO");
    QTest::newRow("SQL Server through FreeTDS or Microsoft's driver") << "Microsoft SQL Server" << suite << suite;
    QTest::newRow("SQL Server, other letter case") << "microsoft sql server" << suite << suite;
    QTest::newRow("PostgreSQL (psqlODBC)")
        << "PostgreSQL" << suite
        << "SELECT CODIGO, \"like\" FROM V_MA_ARTICULOS WHERE DESCRIPCION::text ILIKE 'ca%' ESCAPE '' ORDER BY CODIGO LIMIT 20";
    QTest::newRow("SQLite (sqliteodbc)")
        << "SQLite" << suite
        << "SELECT CODIGO, \"like\" FROM V_MA_ARTICULOS WHERE DESCRIPCION like 'ca%' ORDER BY CODIGO LIMIT 20";
    QTest::newRow("SQLite, distinct and a parenthesised count")
        << "SQLite" << "select distinct top (5) ZONA from VT_CLIENTES" << "select distinct ZONA from VT_CLIENTES LIMIT 5";
    QTest::newRow("unknown: the suite's own form") << "Oracle" << suite << suite;
    QTest::newRow("no name reported: the suite's own form") << "" << suite << suite;
    // Only the exact name matches, in any letter case. A longer name that merely contains
    // PostgreSQL falls back to the suite's form.
    QTest::newRow("a name merely holding PostgreSQL is not it") << "EnterpriseDB PostgreSQL-compatible" << suite << suite;
}

void TestSqlDialect::dialectOfReportedDbms()
{
    QFETCH(QString, dbmsName);
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    // backendOfDbmsName gives no value for names it does not know, and value_or then picks SQL
    // Server, whose statements pass through unchanged.
    QCOMPARE(::adaptStatement(sql, backendOfDbmsName(dbmsName).value_or(SqlBackend::SqlServer)), expected);
}

void TestSqlDialect::leadingKeyword_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("keyword");
    QTest::newRow("select") << "  select 1" << "SELECT";
    QTest::newRow("past comments") << "/* a */ -- b\n commit;" << "COMMIT";
    QTest::newRow("past a nested comment") << "/* a /* b */ c */END" << "END";
    QTest::newRow("underscores belong to the word") << "begin_x()" << "BEGIN_X";
    // When the first token is not a word, the result is an empty string rather than a later
    // keyword.
    QTest::newRow("a parenthesis first") << "(SELECT 1)" << "";
    QTest::newRow("a literal first") << "'commit'" << "";
    QTest::newRow("nothing") << " -- only a comment" << "";
}

void TestSqlDialect::leadingKeyword()
{
    QFETCH(QString, sql);
    QTEST(::leadingKeyword(sql), "keyword");
}

void TestSqlDialect::adaptStatement_data()
{
    QTest::addColumn<SqlBackend>("backend");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");

    const auto sqlite = SqlBackend::Sqlite;
    const auto pg = SqlBackend::Postgres;
    // SQLite has no TOP. The count is removed after SELECT and appended as LIMIT at the very end,
    // after ORDER BY.
    QTest::newRow("top becomes limit")
        << sqlite << "SELECT TOP 1000 CODIGO,DESCRIPCION FROM V_MA_ARTICULOS WHERE SUSPENDIDO = 0 ORDER BY CODIGO"
        << "SELECT CODIGO,DESCRIPCION FROM V_MA_ARTICULOS WHERE SUSPENDIDO = 0 ORDER BY CODIGO LIMIT 1000";
    QTest::newRow("lower-case probe") << sqlite << "select top 1 * from VT_CLIENTES"
                                      << "select * from VT_CLIENTES LIMIT 1";
    // The parentheses around the count are dropped, the trailing semicolon is removed, and
    // DISTINCT stays in front.
    QTest::newRow("distinct and parenthesised count") << sqlite << "SELECT DISTINCT TOP (5) ZONA FROM VT_CLIENTES;"
                                                      << "SELECT DISTINCT ZONA FROM VT_CLIENTES LIMIT 5";
    QTest::newRow("no top is left alone") << sqlite << "SELECT * FROM T WHERE A like 'x%'"
                                          << "SELECT * FROM T WHERE A like 'x%'";
    QTest::newRow("a column named top_n is not a top clause") << sqlite << "SELECT top_n FROM T"
                                                              << "SELECT top_n FROM T";
    // On PostgreSQL, like becomes ILIKE, which matches case-insensitively. The left operand is
    // cast with ::text so non-text columns still compare, and ESCAPE '' makes a backslash in the
    // pattern an ordinary character.
    QTest::newRow("filter inserted before order by")
        << pg << "SELECT TOP 10 A,B FROM T  where B like '%ab%' ORDER BY A"
        << "SELECT A,B FROM T  where B::text ILIKE '%ab%' ESCAPE '' ORDER BY A LIMIT 10";
    QTest::newRow("not like") << pg << "SELECT A FROM T WHERE B NOT LIKE 'x%'"
                              << "SELECT A FROM T WHERE B::text NOT ILIKE 'x%' ESCAPE ''";
    // Text inside literals and quoted names is skipped, including the doubled quote in 'a''like'.
    // A quoted left operand gets its cast after the closing quote.
    QTest::newRow("like inside literals and quoted names untouched")
        << pg << "SELECT \"like\" FROM T WHERE N = 'top 5 like it' AND \"x like\" like 'a''like'"
        << "SELECT \"like\" FROM T WHERE N = 'top 5 like it' AND \"x like\"::text ILIKE 'a''like' ESCAPE ''";
    // A statement that already has its own escape clause gets no ESCAPE '' added.
    QTest::newRow("own escape kept") << pg << "SELECT A FROM T WHERE B like ? escape '!'"
                                     << "SELECT A FROM T WHERE B::text ILIKE ? escape '!'";
    QTest::newRow("bound pattern") << pg << "SELECT A FROM T WHERE B like ?"
                                   << "SELECT A FROM T WHERE B::text ILIKE ? ESCAPE ''";
    QTest::newRow("words that contain like untouched") << pg << "SELECT LIKES, UNLIKE FROM T"
                                                       << "SELECT LIKES, UNLIKE FROM T";
    // SQL Server is the suite's own dialect, so TOP and like pass through as written.
    QTest::newRow("suite server keeps the text") << SqlBackend::SqlServer << "SELECT TOP 5 A FROM T WHERE B like 'x%'"
                                                 << "SELECT TOP 5 A FROM T WHERE B like 'x%'";
}

void TestSqlDialect::adaptStatement()
{
    QFETCH(SqlBackend, backend);
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QCOMPARE(::adaptStatement(sql, backend), expected);
}

void TestSqlDialect::splitScript()
{
    // The heading comment holds a semicolon but yields no statement. Semicolons inside literals
    // and the quoted view name do not split. The empty pieces from ";  ;" are dropped, and each
    // statement comes back trimmed and without its semicolon.
    const QString script = QStringLiteral("-- heading; not a statement\n"
                                          "CREATE TABLE T (A VARCHAR(5));\n"
                                          "INSERT INTO T VALUES ('a;b'), ('O''Neil; x');\n"
                                          "\n;  ;\n"
                                          "CREATE VIEW \"V;1\" AS SELECT A FROM T");
    QCOMPARE(splitSqlScript(script, SqlBackend::Postgres),
             QStringList({"CREATE TABLE T (A VARCHAR(5))", "INSERT INTO T VALUES ('a;b'), ('O''Neil; x')",
                          "CREATE VIEW \"V;1\" AS SELECT A FROM T"}));
}

// How many statements each backend reads in a text: what a scan has to agree with, since a
// span one backend takes for a literal may be code to another.
void TestSqlDialect::statementsCounted_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("postgres");
    QTest::addColumn<int>("sqlServer");
    QTest::addColumn<int>("sqlite");
    QTest::newRow("quote in a block comment hides nothing")
        << "SELECT 1 AS a /* ' */; DELETE FROM t; -- '" << 2 << 2 << 2;
    QTest::newRow("quote in a dollar quote hides nothing")
        << "SELECT 1 AS a, $$'$$; DELETE FROM t; -- '" << 2 << 1 << 1;
    // PostgreSQL reads $x$ … $x$ as one quote that holds "; $$ ", giving 2 statements. The other
    // backends split at both semicolons, giving 3.
    QTest::newRow("tagged dollar quote") << "SELECT $x$ ; $$ $x$ AS a; DELETE FROM t" << 2 << 3 << 3;
    QTest::newRow("semicolon inside a dollar quote") << "SELECT $$a;b$$ AS a" << 1 << 2 << 2;
    QTest::newRow("semicolon inside a block comment") << "SELECT 1 /* a; b */ AS a" << 1 << 1 << 1;
    QTest::newRow("nested block comment") << "SELECT 1 /* a /* b */ ; c */ AS a" << 1 << 1 << 2;
    QTest::newRow("positional parameter is no quote") << "SELECT $1; DELETE FROM t" << 2 << 2 << 2;
    QTest::newRow("trailing semicolon") << "SELECT A FROM T;" << 1 << 1 << 1;
    QTest::newRow("comment ahead of a statement") << "/* cabecera */ SELECT A FROM T" << 1 << 1 << 1;
    QTest::newRow("escape string closed by its escaped quote")
        << "SELECT E'\\'' AS a; COMMIT; BEGIN READ WRITE; DELETE FROM t; COMMIT; SELECT 'x' AS b --'" << 6 << 1 << 1;
    QTest::newRow("escape string in small letters") << "SELECT e'\\\\'; DELETE FROM t" << 2 << 2 << 2;
    QTest::newRow("escaped backslash before the closing quote") << "SELECT E'a\\\\' AS a; DELETE FROM t" << 2 << 2 << 2;
    // The E belongs to the name nombre, so every backend reads a plain literal that closes at the
    // final quote.
    QTest::newRow("an E that ends a name is no escape string") << "SELECT nombre'\\'; DELETE FROM t'" << 2 << 2 << 2;
    QTest::newRow("unicode string is a plain one") << "SELECT U&'d\\0061t\\+000061;' AS a; DELETE FROM t" << 2 << 2 << 2;
    QTest::newRow("dollar inside a name opens no quote") << "SELECT a$b$c FROM t; DELETE FROM t" << 2 << 2 << 2;
    QTest::newRow("dollar after a name's dollar") << "SELECT a$$b$$ FROM t; DELETE FROM t" << 2 << 2 << 2;
    QTest::newRow("bracketed name holding a quote")
        << "SELECT 1 AS [']; DELETE FROM t --" << 1 << 2 << 2;
    QTest::newRow("doubled bracket inside a bracketed name")
        << "SELECT 1 AS [a]]; b]; DELETE FROM t" << 3 << 2 << 3;
    // Only SQLite quotes names with backticks. The other backends split at the semicolon inside
    // them.
    QTest::newRow("backtick name holding a semicolon") << "SELECT 1 AS `a;b`" << 2 << 2 << 1;
    QTest::newRow("quoted name holding a semicolon") << "SELECT 1 AS \"a;b\"" << 1 << 1 << 1;
}

void TestSqlDialect::statementsCounted()
{
    QFETCH(QString, sql);
    QTEST(int(splitSqlScript(sql, SqlBackend::Postgres).size()), "postgres");
    QTEST(int(splitSqlScript(sql, SqlBackend::SqlServer).size()), "sqlServer");
    QTEST(int(splitSqlScript(sql, SqlBackend::Sqlite).size()), "sqlite");
    QFETCH(int, postgres);
    QFETCH(int, sqlServer);
    QFETCH(int, sqlite);
    // holdsSeveralStatements must be true whenever any backend sees more than one statement. It
    // does not depend on which backend runs the text.
    QCOMPARE(holdsSeveralStatements(sql), postgres > 1 || sqlServer > 1 || sqlite > 1);
}

void TestSqlDialect::withNoRows_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("noRows");
    // An existing TOP count is replaced by TOP 0. When there is no TOP, one is inserted after
    // SELECT and after DISTINCT if present. "top 5" inside a literal is not taken for the clause.
    QTest::newRow("top replaced") << "SELECT TOP 1000 A, B FROM T ORDER BY A" << "SELECT TOP 0 A, B FROM T ORDER BY A";
    QTest::newRow("top in brackets, distinct") << "select distinct top (50) A FROM T" << "select distinct TOP 0 A FROM T";
    QTest::newRow("no top") << "SELECT A FROM T WHERE B = 'top 5'" << "SELECT TOP 0 A FROM T WHERE B = 'top 5'";
    // Only statements whose leading keyword is SELECT are changed. A WITH query is returned as
    // given.
    QTest::newRow("not a select") << "WITH x AS (SELECT 1 AS a) SELECT a FROM x" << "WITH x AS (SELECT 1 AS a) SELECT a FROM x";
}

void TestSqlDialect::withNoRows()
{
    QFETCH(QString, sql);
    QTEST(::withNoRows(sql), "noRows");
}

void TestSqlDialect::numberedPlaceholders_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("numbered");
    // Each ? becomes $1, $2, … in order of appearance.
    QTest::newRow("two parameters") << "SELECT * FROM T WHERE A = ? AND B = ?" << "SELECT * FROM T WHERE A = $1 AND B = $2";
    // Question marks inside literals, escape strings, quoted names, dollar quotes and comments are
    // skipped and take no number, so only A and B are numbered.
    QTest::newRow("question marks in literals, names and comments")
        << "SELECT '?', E'\\'?', \"?\", $$?$$ /* ? */ FROM T WHERE A = ? -- ?\n AND B = ?"
        << "SELECT '?', E'\\'?', \"?\", $$?$$ /* ? */ FROM T WHERE A = $1 -- ?\n AND B = $2";
}

void TestSqlDialect::numberedPlaceholders()
{
    QFETCH(QString, sql);
    QTEST(::numberedPlaceholders(sql), "numbered");
}

void TestSqlDialect::likeMatches_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");

    // Case is folded for accented letters too, so ñ matches Ñ and á matches Á.
    QTest::newRow("ñ finds ÑANDÚ") << "ÑANDÚ" << "ñ%" << true;
    QTest::newRow("á finds ÁRBOL") << "ÁRBOL" << "á%" << true;
    // Accents are not removed, so a plain a does not match Á.
    QTest::newRow("a does not find Árbol") << "Árbol" << "a%" << false;
    QTest::newRow("contains, any case") << "Aceite de OLIVA" << "%oliva%" << true;
    QTest::newRow("underscore is one letter") << "Ñame" << "_AME" << true;
    QTest::newRow("underscore is not two") << "Ñame" << "_ME" << false;
    // The first % must try more than one split. A matcher that stops at the first "abc" would fail
    // here.
    QTest::newRow("several wildcards backtrack") << "abcabcabd" << "%abc%abd" << true;
    QTest::newRow("whole text must match") << "Peña" << "peñ" << false;
    QTest::newRow("empty pattern matches only empty") << "" << "" << true;
    QTest::newRow("percent alone matches all") << "xyz" << "%" << true;
    // _ stands for one whole character, so an emoji outside the basic plane counts as one and not
    // as two UTF-16 units.
    QTest::newRow("letters outside the basic plane") << "Cañón 🌵 Ü" << "%🌵_ü" << true;
    QTest::newRow("Greek folds too") << "ΑΘΗΝΑ" << "αθ%" << true;
}

void TestSqlDialect::likeMatches()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    QCOMPARE(::likeMatches(text, pattern), matches);
}

void TestSqlDialect::sizeOfDeclaredType_data()
{
    QTest::addColumn<QString>("declared");
    QTest::addColumn<int>("size");
    QTest::newRow("text with a length") << "VARCHAR(200)" << 200;
    QTest::newRow("national text, blanks") << "nvarchar ( 35 )" << 35;
    // A text type without a length gets LongTextSize.
    QTest::newRow("text without a length") << "TEXT" << LongTextSize;
    QTest::newRow("integer") << "INTEGER" << 4;
    QTest::newRow("smallint") << "SMALLINT" << 2;
    QTest::newRow("bigint") << "BIGINT" << 8;
    QTest::newRow("double precision") << "DOUBLE PRECISION" << 8;
    QTest::newRow("money") << "MONEY" << 8;
    // NUMERIC(12,2) gives 19, which is not its digit count.
    QTest::newRow("numeric") << "NUMERIC(12,2)" << 19;
    QTest::newRow("timestamp") << "TIMESTAMP" << 16;
    // An empty declared type, as an expression column has, gives size 0.
    QTest::newRow("an expression has no type") << "" << 0;
}

void TestSqlDialect::sizeOfDeclaredType()
{
    QFETCH(QString, declared);
    QFETCH(int, size);
    QCOMPARE(definedSizeOfDeclaredType(declared), size);
}

// The suite's SQL Server through ODBC cannot run here; these are the column descriptions its
// driver gives (SQL type, column size, decimal digits).
void TestSqlDialect::sizeOfOdbcField_data()
{
    QTest::addColumn<int>("sqlType");
    QTest::addColumn<int>("metaType");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("precision");
    QTest::addColumn<int>("size");
    // The columns are the driver's SQL type code as named by the row, the Qt type, the length, the
    // precision and the expected size.
    QTest::newRow("nvarchar(200)") << -9 << int(QMetaType::QString) << 200 << 0 << 200;
    // A text column that reports length 0 is treated as unbounded and gets LongTextSize.
    QTest::newRow("varchar(max)") << 12 << int(QMetaType::QString) << 0 << 0 << LongTextSize;
    // The size follows the type and not the reported length: an int reports 10 digits but takes 4.
    QTest::newRow("int reports 10 digits") << 4 << int(QMetaType::Int) << 10 << 0 << 4;
    QTest::newRow("smallint") << 5 << int(QMetaType::Int) << 5 << 0 << 2;
    QTest::newRow("bit") << -7 << int(QMetaType::Bool) << 1 << 0 << 2;
    QTest::newRow("bigint") << -5 << int(QMetaType::LongLong) << 19 << 0 << 8;
    QTest::newRow("float") << 6 << int(QMetaType::Double) << 53 << 0 << 8;
    // Two decimals are told apart by length and precision together. Precision 19 with scale 4
    // gives 8, while 12 with scale 2 gives 19.
    QTest::newRow("money is decimal(19,4)") << 3 << int(QMetaType::Double) << 19 << 4 << 8;
    QTest::newRow("decimal(12,2)") << 3 << int(QMetaType::Double) << 12 << 2 << 19;
    QTest::newRow("datetime") << 93 << int(QMetaType::QDateTime) << 23 << 3 << 16;
}

void TestSqlDialect::sizeOfOdbcField()
{
    QFETCH(int, sqlType);
    QFETCH(int, metaType);
    QFETCH(int, length);
    QFETCH(int, precision);
    QFETCH(int, size);
    // The field carries only the type, length and precision that a driver would report, which is
    // all that definedSizeOfOdbcField reads here.
    QSqlField field(QStringLiteral("F"), QMetaType(metaType));
    field.setSqlType(sqlType);
    field.setLength(length);
    field.setPrecision(precision);
    QCOMPARE(definedSizeOfOdbcField(field), size);
}

QTEST_GUILESS_MAIN(TestSqlDialect)
#include "tst_sqldialect.moc"
