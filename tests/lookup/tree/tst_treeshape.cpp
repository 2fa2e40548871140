/*
 * Checks how TreeShape turns an ordered list of codes into a tree, how its nodes are keyed,
 * labelled and searched, how TreeModel serves a shape to views, and how addSearchCondition adds a
 * LIKE condition to a SELECT statement. Two helpers let expected trees be written as text. One
 * builds a shape from bare codes. The other renders a shape as a parenthesised outline by
 * following each node's parent index. Both assume node 0 of a shape is the root, which
 * nodeKeysAndTexts confirms before anything else is placed.
 */
#include "SearchFilter.h"
#include "TreeModel.h"
#include "TreeShape.h"
#include "VbError.h"

#include <QAbstractItemModelTester>
#include <QTest>

namespace {

// The tree as text: each node's code followed by its children in parentheses.
QString outline(const TreeShape &shape, int node = 0)
{
    // Children are found by scanning every node for a parent equal to the given index, so they
    // come out in placing order. For codes 1, 11, 12, 2 the root's children are nodes 1 and 4, and
    // node 1's children are 2 and 3, which gives root(1(11,12),2).
    QStringList children;
    const auto &nodes = shape.nodes();
    for (int i = 0; i < nodes.size(); ++i) {
        if (nodes[i].parent == node)
            children << outline(shape, i);
    }
    // The root is named "root" rather than by its text, so expected outlines don't depend on it.
    // Leaves print bare, without empty parentheses.
    const QString name = node == 0 ? QStringLiteral("root") : nodes[node].code;
    return children.isEmpty() ? name : name + QLatin1Char('(') + children.join(QLatin1Char(',')) + QLatin1Char(')');
}

// Codes are placed in list order with description "D" plus the code, so the list's order is the
// only input that decides the shape. Code 12, for example, gets "D12", which modelServesTheShape
// later reads back as "12 - D12".
TreeShape shapeOf(const QStringList &codes)
{
    TreeShape shape;
    for (const QString &code : codes)
        shape.place(code, QStringLiteral("D") + code);
    return shape;
}

} // namespace

class TestTreeShape : public QObject
{
    Q_OBJECT

private slots:
    // The rows show that a node's parent comes only from code lengths and row order. A longer code
    // hangs under the most recent shorter node. A code of equal or shorter length climbs to the
    // nearest earlier node that is shorter than it, or to the root. In 1, 11, 111, 2, 21, code 2
    // climbs two levels to the root, and 21 then hangs under 2.
    void shapeFromCodeLengths_data()
    {
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no rows") << QStringList{} << "root";
        QTest::newRow("one-digit groups with two-digit members") << QStringList{"1", "11", "12", "2"} << "root(1(11,12),2)";
        QTest::newRow("three levels then back to the top") << QStringList{"01", "0101", "010101", "02"}
                                                            << "root(01(0101(010101)),02)";
        QTest::newRow("a skipped level hangs under the nearest group") << QStringList{"01", "010101"} << "root(01(010101))";
        QTest::newRow("shorter code climbs two levels at once") << QStringList{"1", "11", "111", "2", "21"}
                                                                << "root(1(11(111)),2(21))";
        // Codes 1 and 23 share no beginning, yet 23 lands under 1 because it is longer and comes
        // right after it.
        QTest::newRow("only lengths count, not common beginnings") << QStringList{"1", "23"} << "root(1(23))";
    }
    void shapeFromCodeLengths()
    {
        QFETCH(QStringList, codes);
        QFETCH(QString, expected);
        QCOMPARE(outline(shapeOf(codes)), expected);
    }

    void nodeKeysAndTexts()
    {
        // A new shape already holds the root at index 0, with key "A" and text "Consulta...".
        // Placed nodes get key "A" plus the code, and text "code - description".
        TreeShape shape;
        shape.place(QStringLiteral("0102"), QStringLiteral("BEBIDAS"));
        // A numeric code is shown by its digits. A null description leaves the text ending in " -
        // ".
        shape.place(7, QVariant()); // a number for a code, no description
        QCOMPARE(TreeShape::keyOf(shape.nodes()[0]), QStringLiteral("A"));
        QCOMPARE(shape.nodes()[0].text, QStringLiteral("Consulta..."));
        QCOMPARE(TreeShape::keyOf(shape.nodes()[1]), QStringLiteral("A0102"));
        QCOMPARE(shape.nodes()[1].text, QStringLiteral("0102 - BEBIDAS"));
        QCOMPARE(shape.nodes()[2].text, QStringLiteral("7 - "));
    }

    void rowsThatCannotBeNodesAreLeftOut_data()
    {
        QTest::addColumn<QVariant>("badCode");
        QTest::newRow("repeated code") << QVariant(QStringLiteral("11"));
        QTest::newRow("empty code") << QVariant(QString());
        QTest::newRow("null code") << QVariant();
    }
    void rowsThatCannotBeNodesAreLeftOut()
    {
        QFETCH(QVariant, badCode);
        // Each bad code is tried after 1 and 11 exist, so "11" is a repeat of a placed code.
        TreeShape shape = shapeOf({"1", "11"});
        // Placing must throw VbError 35602 and leave the shape usable. The rows placed afterwards
        // attach exactly where they would have if the bad row had never been tried.
        try {
            shape.place(badCode, QStringLiteral("X"));
            QFAIL("the row was placed");
        } catch (const VbError &error) {
            QCOMPARE(error.number(), 35602);
        }
        shape.place(QStringLiteral("12"), QStringLiteral("D12"));
        shape.place(QStringLiteral("2"), QStringLiteral("D2"));
        QCOMPARE(outline(shape), QStringLiteral("root(1(11,12),2)"));
    }

    // findByPrefix matches the typed text as a prefix of node texts, the root's "Consulta..."
    // included. Letter case and accented capitals are folded, and blanks are not trimmed. It
    // returns the first match in node order, or -1. For example, "02" matches both node 3 and node
    // 4 but returns 3, and "010" skips "01 - ALIMENTOS" to reach node 2.
    void nodeSearch_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qsizetype>("expected");
        // nodes: 0 root, 1 "01 - ALIMENTOS", 2 "0101 - Ñandú", 3 "02 - BEBIDAS", 4 "0201 - agua con gas"
        QTest::newRow("c finds the root") << "c" << qsizetype(0);
        QTest::newRow("CONS finds the root") << "CONS" << qsizetype(0);
        QTest::newRow("empty text finds the root") << "" << qsizetype(0);
        QTest::newRow("code prefix finds the first group in tree order") << "02" << qsizetype(3);
        QTest::newRow("longer code prefix") << "010" << qsizetype(2);
        QTest::newRow("whole text, other letter case") << "0201 - AGUA" << qsizetype(4);
        QTest::newRow("accented capitals fold") << "0101 - ñANDÚ" << qsizetype(2);
        QTest::newRow("blanks are kept") << " 02" << qsizetype(-1);
        QTest::newRow("no node begins with it") << "9" << qsizetype(-1);
    }
    void nodeSearch()
    {
        QFETCH(QString, typed);
        QFETCH(qsizetype, expected);
        TreeShape shape;
        shape.place(QStringLiteral("01"), QStringLiteral("ALIMENTOS"));
        shape.place(QStringLiteral("0101"), QStringLiteral("Ñandú"));
        shape.place(QStringLiteral("02"), QStringLiteral("BEBIDAS"));
        shape.place(QStringLiteral("0201"), QStringLiteral("agua con gas"));
        QCOMPARE(shape.findByPrefix(typed), expected);
    }

    // 400 groups with three-digit codes, each followed by 99 five-digit members, make 400 × 100 =
    // 40000 nodes plus the root, which is more than a signed 16-bit index can count.
    void moreNodesThanA16BitCounter()
    {
        TreeShape shape;
        for (int group = 0; group < 400; ++group) {
            const QString code = QStringLiteral("%1").arg(group, 3, 10, QLatin1Char('0'));
            shape.place(code, QStringLiteral("G"));
            for (int member = 0; member < 99; ++member)
                shape.place(code + QStringLiteral("%1").arg(member, 2, 10, QLatin1Char('0')), QStringLiteral("M"));
        }
        QCOMPARE(shape.nodes().size(), qsizetype(40001));
        // The last member placed is group 399, member 98, with code 39998 at index 40000. Its
        // group was placed at 1 + 399 × 100 = 39901.
        QCOMPARE(shape.findByPrefix(QStringLiteral("39998")), qsizetype(40000));
        QCOMPARE(shape.nodes()[40000].parent, 39901);
    }

    void modelServesTheShape()
    {
        TreeModel model;
        // The tester checks the model's consistency on every change, including the setShape and
        // clear calls below.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        model.setShape(shapeOf({"1", "11", "12", "2"}));
        // After setShape the model has one top-level row, the shape's root, and the groups sit
        // beneath it.
        QCOMPARE(model.rowCount(), 1);
        const QModelIndex root = model.index(0, 0);
        QCOMPARE(root.data().toString(), QStringLiteral("Consulta..."));
        QCOMPARE(model.rowCount(root), 2);
        // Row 1 under group 1 is 12, which is shape index 3. indexOfNode(3) must therefore return
        // the same index that walking the rows reached.
        const QModelIndex twelve = model.index(1, 0, model.index(0, 0, root));
        QCOMPARE(twelve.data().toString(), QStringLiteral("12 - D12"));
        QCOMPARE(model.parent(twelve).data().toString(), QStringLiteral("1 - D1"));
        QCOMPARE(model.indexOfNode(3), twelve);
        // clear empties the model, so even node 0 has no valid index afterwards.
        model.clear();
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.indexOfNode(0).isValid());
    }

    // The condition " where <field> like '%text%' " is inserted before ORDER BY, or appended at
    // the end when there is none. When a WHERE already exists the condition starts with "and"
    // instead. Spacing is compared exactly, including the double blank where the insertion meets
    // the statement's own blank.
    void filterStatement_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QString>("expected");
        const QString families = QStringLiteral("SELECT TOP 1000 IDFAMILIA,DESCRIPCION FROM V_TA_FAMILIAS ORDER BY DESCRIPCION");
        QTest::newRow("one F5 goes before the ORDER BY")
            << families << QStringList{"ab"}
            << "SELECT TOP 1000 IDFAMILIA,DESCRIPCION FROM V_TA_FAMILIAS  where Descripcion like '%ab%' ORDER BY DESCRIPCION";
        // The second call sees the WHERE added by the first, so it joins its condition with "and".
        QTest::newRow("two F5s join with and")
            << families << QStringList{"ab", "cd"}
            << "SELECT TOP 1000 IDFAMILIA,DESCRIPCION FROM V_TA_FAMILIAS  where Descripcion like '%ab%'  and Descripcion "
               "like '%cd%' ORDER BY DESCRIPCION";
        QTest::newRow("empty box keeps every described row")
            << families << QStringList{""}
            << "SELECT TOP 1000 IDFAMILIA,DESCRIPCION FROM V_TA_FAMILIAS  where Descripcion like '%%' ORDER BY DESCRIPCION";
        // The apostrophe is doubled, so the whole typed text stays inside the quoted LIKE pattern.
        QTest::newRow("apostrophe in search text is doubled")
            << families << QStringList{"o' or 1=1 --"}
            << "SELECT TOP 1000 IDFAMILIA,DESCRIPCION FROM V_TA_FAMILIAS  where Descripcion like '%o'' or 1=1 --%' "
               "ORDER BY DESCRIPCION";
        QTest::newRow("blanks around the text are kept")
            << families << QStringList{" ab "}
            << "SELECT TOP 1000 IDFAMILIA,DESCRIPCION FROM V_TA_FAMILIAS  where Descripcion like '% ab %' ORDER BY DESCRIPCION";
        QTest::newRow("without order by the statement itself is the base")
            << "SELECT CODIGO, NOMBRE FROM T" << QStringList{"x"} << "SELECT CODIGO, NOMBRE FROM T where Descripcion like '%x%' ";
        QTest::newRow("an existing where takes and")
            << "select a, b from t where c = 1 order by a" << QStringList{"x"}
            << "select a, b from t where c = 1  and Descripcion like '%x%' order by a";
        // ORDERS, being ORDER not followed by BY, is not taken for an ORDER BY clause, so the
        // condition goes at the end.
        QTest::newRow("order without by appends at the end")
            << "SELECT ORDERS FROM T" << QStringList{"x"} << "SELECT ORDERS FROM T where Descripcion like '%x%' ";
    }
    void filterStatement()
    {
        QFETCH(QString, sql);
        QFETCH(QStringList, typed);
        QFETCH(QString, expected);
        // Each typed text is applied to the previous result, the way repeated filtering builds up.
        QString filtered = sql;
        for (const QString &text : typed)
            filtered = addSearchCondition(filtered, QStringLiteral("Descripcion"), text);
        QCOMPARE(filtered, expected);
    }
};

// A GUI-less main is enough here: only the shape, the model and strings are exercised, with no
// widgets.
QTEST_GUILESS_MAIN(TestTreeShape)
#include "tst_treeshape.moc"
