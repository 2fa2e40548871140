/*
 * Checks the large-table generator on each backend that TestDatabases lists, using small counts.
 * The test fills the articles and checks their counts, the suspended rows and one description. It
 * then reads a result bigger than the recordset's blocks of rows through DataServices, and finally
 * fills the families and checks both the deepest code and that every code has a parent. The data
 * function supplies the family count and the expected code length for each backend. Every query
 * runs on the one test connection opened for the row's backend.
 */
#include "DataServices.h"
#include "LargeTables.h"
#include "Recordset.h"
#include "TestDatabases.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

// The large-table generator on both backends, at small counts.
class TestLargeTables : public QObject
{
    Q_OBJECT

private slots:
    void articlesAndFamilies_data();
    void articlesAndFamilies();
};

namespace {

// Runs a one-value query on the test connection. If exec fails or no row comes back, it returns
// "failed: " plus the driver's error instead of a value, so an integer check sees 0 and a string
// check prints the error.
QVariant single(const QString &sql)
{
    QSqlQuery query(TestDatabases::connection());
    if (!query.exec(sql) || !query.next())
        return QStringLiteral("failed: ") + query.lastError().text();
    return query.value(0);
}

} // namespace

void TestLargeTables::articlesAndFamilies_data()
{
    // Each backend gets both rows. deepestCode is the longest IDFAMILIA expected, and codes grow
    // by two characters per level, as the parent check at the end relies on.
    TestDatabases::addBackendColumn();
    QTest::addColumn<int>("families");
    QTest::addColumn<int>("deepestCode");
    for (const QString &b : TestDatabases::backends()) {
        TestDatabases::newRow(b, "one level") << 40 << 2;
        // Twenty thousand families need codes six characters long, which is three levels of two
        // characters each.
        TestDatabases::newRow(b, "three levels, the last one cut short") << 20000 << 6;
    }
}

void TestLargeTables::articlesAndFamilies()
{
    QFETCH(QString, backend);
    QFETCH(int, families);
    QFETCH(int, deepestCode);
    TARVELO_OPEN_TEST_DATABASE(backend);
    QSqlDatabase db = TestDatabases::connection();

    LargeTables::fillArticles(db, 9000);
    QCOMPARE(single("SELECT COUNT(*) FROM V_MA_ARTICULOS").toInt(), 9000);
    QCOMPARE(single("SELECT COUNT(DISTINCT CODIGO) FROM STK_MA_ARTICULOS").toInt(), 9000);
    // Of the 9000 articles, 180 (2%) are expected to be suspended.
    QCOMPARE(single("SELECT COUNT(*) FROM V_MA_ARTICULOS WHERE SUSPENDIDO = 1").toInt(), 180);
    QCOMPARE(single("SELECT DESCRIPCION FROM MA_ARTICULOS WHERE ID = 7").toString(),
             QStringLiteral("Ñoquis de papa 500 g La Serenísima"));

    // A result larger than the recordset's blocks of rows reads back whole and in order.
    RecordsetPtr recordset;
    // 8500 rows is more than one block of the recordset, so this read crosses block boundaries.
    DataServices::instance().OpenRecordset(QStringLiteral("SELECT TOP 8500 ID, CODIGO FROM V_MA_ARTICULOS ORDER BY ID"),
                                           recordset);
    QCOMPARE(recordset->recordCount(), 8500);
    // Jumping to the last record reaches row 8500, whose code ends in 8500, before any sequential
    // read has loaded the blocks in between.
    recordset->moveLast();
    QCOMPARE(recordset->value(1).toString(), QStringLiteral("G10008500"));
    // Rewinds after moveLast so that getRows starts from the first record.
    recordset->moveFirst();
    // The outer list holds one entry per field, so rows[0] is the whole ID column and its size is
    // the record count.
    const QList<QList<QVariant>> rows = recordset->getRows(-1);
    QCOMPARE(rows[0].size(), 8500);
    // IDs must run 1, 2, … 8500 with no gap or repeat, which shows that the blocks are joined in
    // order.
    for (int i = 0; i < rows[0].size(); ++i)
        QCOMPARE(rows[0][i].toInt(), i + 1);

    LargeTables::fillFamilies(db, families);
    QCOMPARE(single("SELECT COUNT(*) FROM V_TA_FAMILIAS").toInt(), families);
    // A parent's code is the child's code minus its last two characters, so "010203" needs "0102"
    // to exist. Codes of length 2 are top level and are not checked.
    QCOMPARE(single("SELECT MAX(LENGTH(IDFAMILIA)) FROM V_TA_FAMILIAS").toInt(), deepestCode);
    // Every group below the top hangs from a group that exists.
    QCOMPARE(single("SELECT COUNT(*) FROM V_TA_FAMILIAS c WHERE LENGTH(c.IDFAMILIA) > 2 AND NOT EXISTS "
                    "(SELECT 1 FROM V_TA_FAMILIAS p WHERE p.IDFAMILIA = SUBSTR(c.IDFAMILIA, 1, LENGTH(c.IDFAMILIA) - 2))")
                 .toInt(),
             0);
}

QTEST_GUILESS_MAIN(TestLargeTables)
#include "tst_largetables.moc"
