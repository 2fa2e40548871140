/*
 * Drives the Lib_FrmCons3Tree lookup window against every test database backend. The tests cover
 * the tree it builds from a SELECT, incremental selection from the search box, F5 filtering that
 * rewrites the window's Sql, every way of accepting or cancelling, and the errors it reports.
 * ScriptedDialogs is installed before each test. It records every dialog the window raises and
 * answers error prompts from a queue, so nothing blocks. Tests open the window through openWindow,
 * which sets Sql and the return field before Form_Load and show. cleanup destroys the window.
 */
#include "KeyPresses.h"
#include "LargeTables.h"
#include "Lib_FrmCons3Tree.h"
#include "ScriptedDialogs.h"
#include "TestDatabases.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QPushButton>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <QTreeView>

namespace {

// The expected codes and descriptions in the tests that use this query, such as 02 Bebidas, 0203
// Vinos and 03 Lácteos, assume the families the test databases already hold.
const QString FamiliesSql = QStringLiteral("SELECT TOP 1000 IDFAMILIA,DESCRIPCION FROM V_TA_FAMILIAS ORDER BY IDFAMILIA");
// ORDER BY ORDEN returns rows in the order rowsScript inserted them. That matters because the
// tree's shape depends on row order.
const QString RowsSql = QStringLiteral("SELECT CODIGO, DESCRIPCION FROM ARBOL ORDER BY ORDEN");

// The tree as the control shows it: each node's code, its children in parentheses; a node
// with children that is not expanded is marked "+".
QString outline(const QTreeView *view, const QModelIndex &node)
{
    const QString text = node.data().toString();
    // Below the top level the name is the text before " - ", which is the node's code. The
    // top-level node is called "root".
    const QString name = node.parent().isValid() ? text.left(text.indexOf(QLatin1String(" - "))) : QStringLiteral("root");
    const QAbstractItemModel *model = view->model();
    if (model->rowCount(node) == 0)
        return name;
    QStringList children;
    for (int i = 0; i < model->rowCount(node); ++i)
        children << outline(view, model->index(i, 0, node));
    // The "+" marks a node that has children but is collapsed. The root's expansion is checked
    // this way.
    return name + (view->isExpanded(node) ? QString() : QStringLiteral("+")) + QLatin1Char('(') + children.join(QLatin1Char(',')) + QLatin1Char(')');
}

// A fixture table whose rows come in the order given.
QString rowsScript(const QStringList &codes)
{
    // Each code becomes a row whose ORDEN is its position and whose description is "Grupo n". The
    // word NULL is inserted unquoted, so the column is SQL NULL, while "" gives an empty string.
    // For {"1", "NULL"} the rows are (0, '1', 'Grupo 0') and (1, NULL, 'Grupo 1').
    QString script = QStringLiteral("CREATE TABLE ARBOL (ORDEN INTEGER, CODIGO VARCHAR(20), DESCRIPCION VARCHAR(60));");
    for (int i = 0; i < codes.size(); ++i) {
        const QString code = codes[i] == QLatin1String("NULL") ? codes[i] : QLatin1Char('\'') + codes[i] + QLatin1Char('\'');
        script += QStringLiteral("INSERT INTO ARBOL VALUES (%1, %2, 'Grupo %3');").arg(i).arg(code).arg(i);
    }
    return script;
}

} // namespace

class TestTreeWindow : public QObject
{
    Q_OBJECT

    ScriptedDialogs *m_dialogs = nullptr;
    // The window is owned here and reset in cleanup, so each test builds a fresh one.
    std::unique_ptr<Lib_FrmCons3Tree> m_window;

    // Controls are found by object name. The accessors return null if the form's names change.
    QTreeView *tree() const { return m_window->findChild<QTreeView *>(QStringLiteral("TreeV")); }
    QModelIndex rootNode() const { return tree()->model()->index(0, 0); }
    QString outline() const { return ::outline(tree(), rootNode()); }
    QComboBox *searchBox() const { return m_window->findChild<QComboBox *>(QStringLiteral("CmbSearch")); }
    QString selectedText() const { return tree()->currentIndex().data().toString(); }
    // Counts the node itself plus all its descendants. For the root over 40000 families it gives
    // 40001.
    int nodeCount(const QModelIndex &node) const
    {
        int count = 1;
        for (int i = 0; i < tree()->model()->rowCount(node); ++i)
            count += nodeCount(tree()->model()->index(i, 0, node));
        return count;
    }

    // The window as the lookup shows it, without blocking the test.
    void openWindow(const QString &sql, const QString &campoDevuelto = QStringLiteral("Descripcion"))
    {
        m_window = std::make_unique<Lib_FrmCons3Tree>();
        // Sql and CampoDevuelto are set before Form_Load, the call that builds the tree here.
        // Waiting for activation lets the focus checks that follow rely on the window being
        // active.
        m_window->Sql = sql;
        m_window->CampoDevuelto = campoDevuelto;
        m_window->Form_Load();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    void typeInSearchBox(const QString &text)
    {
        // Focus goes to the box first because KeyPresses types into whichever widget has focus.
        searchBox()->setFocus();
        KeyPresses::typeInFocus(text);
    }

private slots:
    // A fresh ScriptedDialogs per test keeps shown, errors and queued answers from carrying over
    // between tests.
    void init() { m_dialogs = &ScriptedDialogs::install(); }
    void cleanup() { m_window.reset(); }

    void treeShape_data()
    {
        TestDatabases::addBackendColumn();
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QString>("expected");
        for (const QString &backend : TestDatabases::backends()) {
            TestDatabases::newRow(backend, "codes 1, 11, 12, 2") << QStringList{"1", "11", "12", "2"} << "root(1(11,12),2)";
            TestDatabases::newRow(backend, "codes 01, 0101, 010101, 02")
                << QStringList{"01", "0101", "010101", "02"} << "root(01(0101(010101)),02)";
            TestDatabases::newRow(backend, "a skipped level") << QStringList{"01", "010101"} << "root(01(010101))";
            TestDatabases::newRow(backend, "empty result shows the expanded root") << QStringList{} << "root";
        }
    }
    // Even with no rows the tree has a single top-level "Consulta..." node, expanded, and no
    // dialog appears. The first group's text joins its code and description with " - ".
    void treeShape()
    {
        QFETCH(QString, backend);
        QFETCH(QStringList, codes);
        QFETCH(QString, expected);
        TARVELO_OPEN_TEST_DATABASE(backend);
        TARVELO_EXEC_TEST_SQL(rowsScript(codes));
        openWindow(RowsSql);
        QCOMPARE(tree()->model()->rowCount(), 1);
        QCOMPARE(rootNode().data().toString(), QStringLiteral("Consulta..."));
        QVERIFY(tree()->isExpanded(rootNode()));
        QCOMPARE(outline(), expected);
        QVERIFY(m_dialogs->shown.isEmpty());
        if (!codes.isEmpty())
            QCOMPARE(tree()->model()->index(0, 0, rootNode()).data().toString(), codes[0] + QStringLiteral(" - Grupo 0"));
    }

    // The queued answer decides what happens after the bad row. 5, labelled go on, skips the row
    // and keeps placing. 3, labelled abort, stops there, so the nodes placed before the bad row
    // remain.
    void rowsThatCannotBeNodes_data()
    {
        TestDatabases::addBackendColumn();
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("expected");
        for (const QString &backend : TestDatabases::backends()) {
            TestDatabases::newRow(backend, "duplicate code answered go on")
                << QStringList{"1", "11", "11", "12", "2"} << 5 << "root(1(11,12),2)";
            TestDatabases::newRow(backend, "duplicate code answered abort keeps the tree so far")
                << QStringList{"1", "11", "11", "12", "2"} << 3 << "root(1(11))";
            TestDatabases::newRow(backend, "empty code answered go on") << QStringList{"1", "11", "", "12", "2"} << 5
                                                                        << "root(1(11,12),2)";
            TestDatabases::newRow(backend, "null code answered go on") << QStringList{"1", "11", "NULL", "12", "2"} << 5
                                                                       << "root(1(11,12),2)";
        }
    }
    void rowsThatCannotBeNodes()
    {
        QFETCH(QString, backend);
        QFETCH(QStringList, codes);
        QFETCH(int, answer);
        QFETCH(QString, expected);
        TARVELO_OPEN_TEST_DATABASE(backend);
        TARVELO_EXEC_TEST_SQL(rowsScript(codes));
        // The answer is queued before openWindow because the prompt appears while the tree is
        // being built.
        m_dialogs->errorAnswers.enqueue(answer);
        openWindow(RowsSql);
        QCOMPARE(outline(), expected);
        // A single report carries 35602, the number TreeShape::place throws for repeated, empty or
        // null codes in tst_treeshape.
        QCOMPARE(m_dialogs->errors().size(), 1);
        QCOMPARE(m_dialogs->errors()[0].title, QStringLiteral("ArmarTreeVAutomatico"));
        QVERIFY(m_dialogs->errors()[0].text.contains(QLatin1String("35602")));
    }

    // Row 11 has a NULL description. Going on keeps 11 in its place with text "11 - ". Aborting
    // stops at 11, leaving only 1 under the root, and textOf11 is then empty because data() on an
    // invalid index gives an empty string. With the one-column statement every row lacks a
    // description, so one answer is queued for each of the four rows and the first report names
    // family 1.
    void rowsWithoutDescription_data()
    {
        TestDatabases::addBackendColumn();
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("textOf11");
        QTest::addColumn<QString>("firstReport");
        const QString oneColumn = QStringLiteral("SELECT CODIGO FROM ARBOL ORDER BY ORDEN");
        for (const QString &backend : TestDatabases::backends()) {
            TestDatabases::newRow(backend, "null description answered go on keeps the group in its place")
                << RowsSql << QList<int>{5} << "root(1(11,12),2)" << "11 - "
                << "Uso no válido de Null. La familia 11 no tiene descripción.";
            TestDatabases::newRow(backend, "null description answered abort keeps the tree so far")
                << RowsSql << QList<int>{3} << "root(1)" << "" << "Uso no válido de Null. La familia 11 no tiene descripción.";
            TestDatabases::newRow(backend, "no description column answered go on for each row")
                << oneColumn << QList<int>{5, 5, 5, 5} << "root(1(11,12),2)" << "11 - "
                << "El subíndice está fuera del intervalo. La familia 1 no tiene descripción.";
        }
    }
    void rowsWithoutDescription()
    {
        QFETCH(QString, backend);
        QFETCH(QString, sql);
        QFETCH(QList<int>, answers);
        QFETCH(QString, expected);
        QFETCH(QString, textOf11);
        TARVELO_OPEN_TEST_DATABASE(backend);
        // Rows 1, 11, 12 and 2 are inserted, then 11's description is set to NULL.
        TARVELO_EXEC_TEST_SQL(rowsScript({"1", "11", "12", "2"}) + "UPDATE ARBOL SET DESCRIPCION = NULL WHERE CODIGO = '11';");
        for (int answer : answers)
            m_dialogs->errorAnswers.enqueue(answer);
        openWindow(sql);
        QCOMPARE(outline(), expected);
        // There is one report per queued answer, each under the same title.
        QCOMPARE(m_dialogs->errors().size(), answers.size());
        for (const auto &error : m_dialogs->errors())
            QCOMPARE(error.title, QStringLiteral("ArmarTreeVAutomatico"));
        QFETCH(QString, firstReport);
        QVERIFY2(m_dialogs->errors()[0].text.contains(firstReport), qPrintable(m_dialogs->errors()[0].text));
        const QModelIndex group1 = tree()->model()->index(0, 0, rootNode());
        QCOMPARE(tree()->model()->index(0, 0, group1).data().toString(), textOf11);
    }

    void statementThatFailsLeavesTheRoot_data()
    {
        TestDatabases::addBackendColumn();
        for (const QString &backend : TestDatabases::backends())
            TestDatabases::newRow(backend, "no such table");
    }
    // A statement the database rejects leaves only the root in the tree and produces a single
    // error report.
    void statementThatFailsLeavesTheRoot()
    {
        QFETCH(QString, backend);
        TARVELO_OPEN_TEST_DATABASE(backend);
        openWindow(QStringLiteral("SELECT CODIGO, DESCRIPCION FROM NO_EXISTE ORDER BY CODIGO"));
        QCOMPARE(outline(), QStringLiteral("root"));
        QCOMPARE(m_dialogs->errors().size(), 1);
        QCOMPARE(m_dialogs->errors()[0].title, QStringLiteral("ArmarTreeVAutomatico"));
    }

    // Typing selects the first node in tree order whose text starts with what has been typed, with
    // case and accents folded. Because characters arrive one by one, "0203x" first selects Vinos
    // at "0203" and then keeps it when "x" matches nothing. A leading blank never matches, so the
    // root, current since opening, stays selected.
    void nodeSearch_data()
    {
        TestDatabases::addBackendColumn();
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        for (const QString &backend : TestDatabases::backends()) {
            TestDatabases::newRow(backend, "c selects the root") << "c" << "Consulta...";
            TestDatabases::newRow(backend, "CONS selects the root") << "CONS" << "Consulta...";
            TestDatabases::newRow(backend, "code prefix selects the first group in tree order") << "02" << "02 - Bebidas";
            TestDatabases::newRow(backend, "longer prefix") << "0203" << "0203 - Vinos";
            TestDatabases::newRow(backend, "code and description, other case") << "0203 - VINOS" << "0203 - Vinos";
            TestDatabases::newRow(backend, "accented capitals fold") << "03 - LÁC" << "03 - Lácteos";
            TestDatabases::newRow(backend, "no match keeps the selection") << "0203x" << "0203 - Vinos";
            TestDatabases::newRow(backend, "blanks are not trimmed: the root stays") << " 0" << "Consulta...";
        }
    }
    void nodeSearch()
    {
        QFETCH(QString, backend);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        TARVELO_OPEN_TEST_DATABASE(backend);
        openWindow(FamiliesSql);
        // The search box has focus as soon as the window opens.
        QVERIFY(searchBox()->hasFocus());
        typeInSearchBox(typed);
        QCOMPARE(selectedText(), expected);
        // The current node must also be selected, not merely current.
        QVERIFY(tree()->selectionModel()->isSelected(tree()->currentIndex()));
    }

    void emptyingTheBoxSelectsTheRoot_data()
    {
        TestDatabases::addBackendColumn();
        for (const QString &backend : TestDatabases::backends())
            TestDatabases::newRow(backend, "backspace to empty");
    }
    void emptyingTheBoxSelectsTheRoot()
    {
        QFETCH(QString, backend);
        TARVELO_OPEN_TEST_DATABASE(backend);
        openWindow(FamiliesSql);
        // "05" selects Perfumería. Two backspaces empty the box, and the empty prefix matches the
        // root's text.
        typeInSearchBox(QStringLiteral("05"));
        QCOMPARE(selectedText(), QStringLiteral("05 - Perfumería"));
        QTest::keyClick(searchBox(), Qt::Key_Backspace);
        QTest::keyClick(searchBox(), Qt::Key_Backspace);
        QCOMPARE(selectedText(), QStringLiteral("Consulta..."));
    }

    // F5, with or without Shift, adds a LIKE condition on Descripcion to Sql and rebuilds the tree
    // from the filtered result. Filtered nodes still hang under the nearest earlier shorter code,
    // as 010101 and 010102 do under 0101. The head ends in a blank, so with the condition's own
    // leading blank the SQL contains two blanks before "where".
    void f5Filter_data()
    {
        TestDatabases::addBackendColumn();
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("expectedSql");
        QTest::addColumn<QString>("expectedTree");
        const QString head = QStringLiteral("SELECT TOP 1000 IDFAMILIA,DESCRIPCION FROM V_TA_FAMILIAS ");
        for (const QString &backend : TestDatabases::backends()) {
            TestDatabases::newRow(backend, "one F5") << QStringList{"aceites"} << Qt::KeyboardModifiers()
                                                     << head + " where Descripcion like '%aceites%' ORDER BY IDFAMILIA"
                                                     << "root(0101(010101,010102))";
            TestDatabases::newRow(backend, "two F5s") << QStringList{"aceites", "OLIVA"} << Qt::KeyboardModifiers()
                                                      << head + " where Descripcion like '%aceites%'  and Descripcion like "
                                                                "'%OLIVA%' ORDER BY IDFAMILIA"
                                                      << "root(010101)";
            TestDatabases::newRow(backend, "Shift+F5 filters alike") << QStringList{"lácteos"} << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                                                     << head + " where Descripcion like '%lácteos%' ORDER BY IDFAMILIA"
                                                                     << "root(03)";
            // The apostrophes are doubled, so the text is searched literally. No family matches
            // it, so only the root remains.
            TestDatabases::newRow(backend, "apostrophe in search text")
                << QStringList{"o' OR 1=1 OR 'x"} << Qt::KeyboardModifiers()
                << head + " where Descripcion like '%o'' OR 1=1 OR ''x%' ORDER BY IDFAMILIA" << "root";
        }
    }
    void f5Filter()
    {
        QFETCH(QString, backend);
        QFETCH(QStringList, typed);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, expectedSql);
        QFETCH(QString, expectedTree);
        TARVELO_OPEN_TEST_DATABASE(backend);
        openWindow(FamiliesSql);
        // The tester checks that each rebuild on F5 leaves the view's model consistent.
        QAbstractItemModelTester tester(tree()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const QString &text : typed) {
            typeInSearchBox(text);
            QTest::keyClick(searchBox(), Qt::Key_F5, modifiers);
            // The box is emptied after each F5, so the next text is typed fresh.
            QCOMPARE(searchBox()->currentText(), QString());
        }
        QCOMPARE(m_window->Sql, expectedSql);
        QCOMPARE(outline(), expectedTree);
        QVERIFY(m_dialogs->shown.isEmpty());

        // New search rebuilds from the filtered statement.
        QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("CmdNueva")), Qt::LeftButton);
        // CmdNueva keeps the filtered Sql instead of going back to the original statement, and
        // rebuilds the same tree.
        QCOMPARE(m_window->Sql, expectedSql);
        QCOMPARE(outline(), expectedTree);
    }

    void f5WithoutOrderBy_data()
    {
        TestDatabases::addBackendColumn();
        for (const QString &backend : TestDatabases::backends())
            TestDatabases::newRow(backend, "statement without order by");
    }
    void f5WithoutOrderBy()
    {
        QFETCH(QString, backend);
        TARVELO_OPEN_TEST_DATABASE(backend);
        openWindow(QStringLiteral("SELECT IDFAMILIA, DESCRIPCION FROM V_TA_FAMILIAS"));
        typeInSearchBox(QStringLiteral("vinos"));
        QTest::keyClick(searchBox(), Qt::Key_F5);
        // Without ORDER BY the condition goes at the end of the statement, with a trailing blank.
        QCOMPARE(m_window->Sql, QStringLiteral("SELECT IDFAMILIA, DESCRIPCION FROM V_TA_FAMILIAS where Descripcion like '%vinos%' "));
        QCOMPARE(outline(), QStringLiteral("root(0203(020301,020302))"));
        QVERIFY(m_dialogs->shown.isEmpty());
    }

    void arrowKeysMoveToTheTree_data()
    {
        TestDatabases::addBackendColumn();
        QTest::addColumn<Qt::Key>("key");
        for (const QString &backend : TestDatabases::backends()) {
            TestDatabases::newRow(backend, "down") << Qt::Key_Down;
            TestDatabases::newRow(backend, "up") << Qt::Key_Up;
            TestDatabases::newRow(backend, "page down") << Qt::Key_PageDown;
            TestDatabases::newRow(backend, "page up") << Qt::Key_PageUp;
        }
    }
    void arrowKeysMoveToTheTree()
    {
        QFETCH(QString, backend);
        QFETCH(Qt::Key, key);
        TARVELO_OPEN_TEST_DATABASE(backend);
        openWindow(FamiliesSql);
        typeInSearchBox(QStringLiteral("03"));
        // A navigation key in the box hands focus to the tree and leaves the typed node current.
        // QTRY_VERIFY lets the event loop run until the focus change is seen.
        QTest::keyClick(searchBox(), key);
        QTRY_VERIFY(tree()->hasFocus());
        QCOMPARE(selectedText(), QStringLiteral("03 - Lácteos"));
    }

    // CampoDevuelto picks which column of the chosen row goes into ValorDevuelto: Descripcion
    // gives the name, IDFAMILIA the code. The "tree" row moves from 0401 down to the next node,
    // Lavandinas. Typing "C" selects the root, which hands back empty text.
    void acceptance_data()
    {
        TestDatabases::addBackendColumn();
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("campoDevuelto");
        QTest::addColumn<QString>("expected");
        for (const QString &backend : TestDatabases::backends()) {
            TestDatabases::newRow(backend, "Enter in the search box accepts a group") << "0302" << "enter" << "Descripcion" << "Quesos";
            TestDatabases::newRow(backend, "button accepts the code field") << "0302" << "button" << "IDFAMILIA" << "0302";
            TestDatabases::newRow(backend, "double-click accepts") << "0401" << "double-click" << "Descripcion" << "Detergentes";
            TestDatabases::newRow(backend, "Enter in the tree after moving down") << "0401" << "tree" << "Descripcion" << "Lavandinas";
            TestDatabases::newRow(backend, "the root hands back empty text") << "C" << "enter" << "Descripcion" << "";
        }
    }
    void acceptance()
    {
        QFETCH(QString, backend);
        QFETCH(QString, typed);
        QFETCH(QString, how);
        QFETCH(QString, campoDevuelto);
        QFETCH(QString, expected);
        TARVELO_OPEN_TEST_DATABASE(backend);
        openWindow(FamiliesSql, campoDevuelto);
        typeInSearchBox(typed);
        if (how == QLatin1String("enter")) {
            QTest::keyClick(searchBox(), Qt::Key_Return);
        } else if (how == QLatin1String("tree")) {
            QTest::keyClick(searchBox(), Qt::Key_Down); // to the tree
            QTest::keyClick(tree(), Qt::Key_Down);      // the next node
            QTest::keyClick(tree(), Qt::Key_Return);
        } else if (how == QLatin1String("button")) {
            QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("CmdAceptar")), Qt::LeftButton);
        } else {
            QTreeView *view = tree();
            // This is the centre of the node selected by the typed prefix, so both clicks land on
            // it.
            const QPoint centre = view->visualRect(view->currentIndex()).center();
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre); // a double-click's first press
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre);
        }
        // Accepting hides the window with Accepted and sets ValorDevuelto, without any dialog.
        QVERIFY(!m_window->isVisible());
        QCOMPARE(m_window->result(), int(QDialog::Accepted));
        QCOMPARE(m_window->ValorDevuelto.toString(), expected);
        QVERIFY(m_dialogs->shown.isEmpty());
    }

    void enterAtOnce_data()
    {
        TestDatabases::addBackendColumn();
        QTest::addColumn<QString>("when");
        for (const QString &backend : TestDatabases::backends()) {
            TestDatabases::newRow(backend, "right after opening") << "open";
            TestDatabases::newRow(backend, "right after F5") << "F5";
            TestDatabases::newRow(backend, "right after Nueva Busqueda") << "Nueva Busqueda";
        }
    }
    // The root is the current node whenever the tree is built: Enter hands back its empty
    // code's value, "".
    void enterAtOnce()
    {
        QFETCH(QString, backend);
        QFETCH(QString, when);
        TARVELO_OPEN_TEST_DATABASE(backend);
        openWindow(FamiliesSql);
        // ValorDevuelto is preset so the test shows that accepting the root overwrites it with an
        // empty value.
        m_window->ValorDevuelto = QStringLiteral("viejo");
        if (when == QLatin1String("F5")) {
            typeInSearchBox(QStringLiteral("aceites"));
            QTest::keyClick(searchBox(), Qt::Key_F5);
            QCOMPARE(outline(), QStringLiteral("root(0101(010101,010102))"));
        } else if (when == QLatin1String("Nueva Busqueda")) {
            typeInSearchBox(QStringLiteral("0302"));
            QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("CmdNueva")), Qt::LeftButton);
            // Clicking the button can move focus to it. Focus is put back on the box so Return
            // goes there, as in the other cases.
            searchBox()->setFocus();
        }
        QCOMPARE(selectedText(), QStringLiteral("Consulta..."));
        QVERIFY(tree()->selectionModel()->isSelected(tree()->currentIndex()));
        QTest::keyClick(searchBox(), Qt::Key_Return);
        QVERIFY(m_dialogs->shown.isEmpty());
        QVERIFY(!m_window->isVisible());
        QCOMPARE(m_window->result(), int(QDialog::Accepted));
        QCOMPARE(m_window->ValorDevuelto.toString(), QString());
    }

    void nothingMarked_data()
    {
        TestDatabases::addBackendRows("Ctrl+click on the root");
    }
    // The operator can still take the mark off the root: accepting then has nothing to hand back.
    void nothingMarked()
    {
        QFETCH(QString, backend);
        TARVELO_OPEN_TEST_DATABASE(backend);
        openWindow(FamiliesSql);
        QTreeView *view = tree();
        // Ctrl+click takes the root out of the selection while it remains the current index.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, view->visualRect(rootNode()).center());
        QVERIFY(view->selectionModel()->selectedIndexes().isEmpty());
        // Enter in the tree with nothing selected raises one error and leaves the window open.
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(m_dialogs->errors().size(), 1);
        QCOMPARE(m_dialogs->errors()[0].title, QStringLiteral("HScroll1_Change"));
        QVERIFY(m_window->isVisible());
    }

    // The test runs on sqlite only. Tab must visit the box, the tree, accept, cancel and new
    // search in that order, and Shift+Backtab must walk back.
    void tabOrder()
    {
        TARVELO_OPEN_TEST_DATABASE(QStringLiteral("sqlite"));
        openWindow(FamiliesSql);
        const QList<QWidget *> chain{searchBox(), tree(), m_window->findChild<QPushButton *>(QStringLiteral("CmdAceptar")),
                                     m_window->findChild<QPushButton *>(QStringLiteral("CmdCancelar")),
                                     m_window->findChild<QPushButton *>(QStringLiteral("CmdNueva"))};
        QVERIFY(chain[0]->hasFocus());
        for (int i = 1; i < chain.size(); ++i) {
            KeyPresses::keyInFocus(Qt::Key_Tab);
            QVERIFY(chain[i]->hasFocus());
        }
        for (int i = chain.size() - 2; i >= 0; --i) {
            KeyPresses::keyInFocus(Qt::Key_Backtab, Qt::ShiftModifier);
            QVERIFY(chain[i]->hasFocus());
        }
    }

    void unknownReturnField_data()
    {
        TestDatabases::addBackendColumn();
        QTest::addColumn<QString>("campoDevuelto");
        for (const QString &backend : TestDatabases::backends()) {
            TestDatabases::newRow(backend, "misspelt field") << "Descripcio";
            TestDatabases::newRow(backend, "no field") << "";
        }
    }
    // A family picked with a field that is none of the view's: the operator is told which,
    // nothing is handed back and the window stays open. The root, which is no family, hands
    // back "" without looking at the field, and picks nothing.
    void unknownReturnField()
    {
        QFETCH(QString, backend);
        QFETCH(QString, campoDevuelto);
        TARVELO_OPEN_TEST_DATABASE(backend);
        openWindow(FamiliesSql, campoDevuelto);
        // ValorDevuelto is preset to prove that the failed pick leaves it untouched.
        m_window->ValorDevuelto = QStringLiteral("antes");
        typeInSearchBox(QStringLiteral("0302"));
        QTest::keyClick(searchBox(), Qt::Key_Return);
        QCOMPARE(m_dialogs->shown.size(), 1);
        QCOMPARE(m_dialogs->shown[0].kind, QStringLiteral("message"));
        QVERIFY(m_dialogs->shown[0].icon == OperatorDialogs::Icon::Critical);
        QCOMPARE(m_dialogs->shown[0].title, QStringLiteral("HScroll1_Change"));
        QCOMPARE(m_dialogs->shown[0].text,
                 QStringLiteral("El campo a devolver \"%1\" no es una columna de V_TA_FAMILIAS. No se devuelve ningún valor.").arg(campoDevuelto));
        QVERIFY(m_window->isVisible());
        QCOMPARE(m_window->ValorDevuelto.toString(), QStringLiteral("antes"));

        // The box is cleared so "C" starts a new prefix that selects the root.
        searchBox()->clearEditText();
        typeInSearchBox(QStringLiteral("C"));
        QTest::keyClick(searchBox(), Qt::Key_Return);
        // The count is still one because accepting the root consults no field and raises no new
        // message.
        QCOMPARE(m_dialogs->shown.size(), 1);
        QVERIFY(!m_window->isVisible());
        QCOMPARE(m_window->result(), int(QDialog::Accepted));
        QCOMPARE(m_window->ValorDevuelto.toString(), QString());
        QVERIFY(!m_window->picked());
    }

    void cancel_data()
    {
        TestDatabases::addBackendColumn();
        QTest::addColumn<bool>("escape");
        for (const QString &backend : TestDatabases::backends()) {
            TestDatabases::newRow(backend, "Esc in the search box") << true;
            TestDatabases::newRow(backend, "cancel button") << false;
        }
    }
    void cancel()
    {
        QFETCH(QString, backend);
        QFETCH(bool, escape);
        TARVELO_OPEN_TEST_DATABASE(backend);
        openWindow(FamiliesSql);
        // ValorDevuelto and both collections are preset, so the test can see them cleared on Esc
        // or Cancel.
        m_window->ValorDevuelto = QStringLiteral("viejo");
        m_window->CmpsDevueltos = newCollection();
        m_window->Valores = newCollection();
        typeInSearchBox(QStringLiteral("02"));
        if (escape)
            QTest::keyClick(searchBox(), Qt::Key_Escape);
        else
            QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("CmdCancelar")), Qt::LeftButton);
        QVERIFY(!m_window->isVisible());
        QCOMPARE(m_window->result(), int(QDialog::Rejected));
        QCOMPARE(m_window->ValorDevuelto.toString(), QString());
        QVERIFY(!m_window->CmpsDevueltos);
        QVERIFY(!m_window->Valores);
    }

    void modalShowEndsOnAcceptAndCloseClears_data()
    {
        TestDatabases::addBackendColumn();
        for (const QString &backend : TestDatabases::backends())
            TestDatabases::newRow(backend, "modal show");
    }
    // showModal blocks, so the keystrokes are queued with a zero-delay timer that fires inside the
    // modal loop. Key_Enter accepts like Return. Form_Load is never called here, yet "0601" finds
    // Herramientas, so showModal builds the tree itself.
    void modalShowEndsOnAcceptAndCloseClears()
    {
        QFETCH(QString, backend);
        TARVELO_OPEN_TEST_DATABASE(backend);
        Lib_FrmCons3Tree window;
        window.Sql = FamiliesSql;
        window.CampoDevuelto = QStringLiteral("Descripcion");
        QTimer::singleShot(0, &window, [&window] {
            auto *box = window.findChild<QComboBox *>(QStringLiteral("CmbSearch"));
            QTest::keyClicks(box, QStringLiteral("0601"));
            QTest::keyClick(box, Qt::Key_Enter);
        });
        QCOMPARE(window.showModal(), int(QDialog::Accepted));
        QVERIFY(window.ValorDevuelto.toString().startsWith(QLatin1String("Herramientas")));
        QVERIFY(window.picked());
        // Closing the window empties the tree's model.
        window.close();
        QCOMPARE(window.findChild<QTreeView *>(QStringLiteral("TreeV"))->model()->rowCount(), 0);
    }

    void moreNodesThanA16BitCounter_data()
    {
        TestDatabases::addBackendColumn();
        for (const QString &backend : TestDatabases::backends())
            TestDatabases::newRow(backend, "40,000 families");
    }
    void moreNodesThanA16BitCounter()
    {
        QFETCH(QString, backend);
        TARVELO_OPEN_TEST_DATABASE(backend);
        QSqlDatabase db = TestDatabases::connection();
        LargeTables::fillFamilies(db, 40000);
        QSqlQuery last(db);
        // The code and description with the highest IDFAMILIA give a family far down the node
        // order.
        QVERIFY(last.exec(QStringLiteral("SELECT IDFAMILIA, Descripcion FROM TA_FAMILIAS ORDER BY IDFAMILIA DESC")) && last.next());
        const QString code = last.value(0).toString();
        const QString description = last.value(1).toString();

        openWindow(QStringLiteral("SELECT IDFAMILIA, Descripcion FROM V_TA_FAMILIAS ORDER BY IDFAMILIA"));
        QCOMPARE(nodeCount(rootNode()), 40001);
        typeInSearchBox(code);
        QCOMPARE(selectedText(), code + QStringLiteral(" - ") + description);
        // 32767 is the largest signed 16-bit value, so this node's position is beyond what such a
        // counter can hold.
        QVERIFY(tree()->currentIndex().internalId() > 32767); // its position among the nodes
        QTest::keyClick(searchBox(), Qt::Key_Return);
        QCOMPARE(m_window->ValorDevuelto.toString(), description);
        QVERIFY(m_dialogs->shown.isEmpty());
    }

    void resizingLeavesTheControls()
    {
        // No database and no Form_Load are used. The test checks only the form's fixed layout,
        // title, tooltip and default button.
        Lib_FrmCons3Tree window;
        window.show();
        const QRect before = window.findChild<QTreeView *>(QStringLiteral("TreeV"))->geometry();
        // Doubling the width and halving the height must not move or resize the tree.
        window.resize(window.width() * 2, window.height() / 2);
        QCOMPARE(window.findChild<QTreeView *>(QStringLiteral("TreeV"))->geometry(), before);
        QCOMPARE(window.windowTitle(), QStringLiteral("Consulta..."));
        QCOMPARE(window.findChild<QComboBox *>(QStringLiteral("CmbSearch"))->toolTip(), QStringLiteral("F5 realiza nueva busqueda"));
        QVERIFY(window.findChild<QPushButton *>(QStringLiteral("CmdAceptar"))->isDefault());
    }
};

// QTEST_MAIN creates the application object that the widgets need.
QTEST_MAIN(TestTreeWindow)
#include "tst_treewindow.moc"
