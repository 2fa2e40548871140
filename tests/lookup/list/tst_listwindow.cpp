// The list lookup window driven as the operator drives it: keys and clicks on the real
// window over a real database, on SQLite and on PostgreSQL.
#include "Lib_FrmCons3.h"
#include "CollectionTexts.h"
#include "ConnectionText.h"
#include "DataServices.h"
#include "KeyPresses.h"
#include "LoadingNotice.h"
#include "ScriptedDialogs.h"
#include "TestDatabases.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSqlQuery>
#include <QStyle>
#include <QTreeView>
#include <QUrl>
#include <QtTest>
#include <functional>

namespace {

const char *ListFixture = R"(
CREATE TABLE T_LISTA (CODIGO VARCHAR(10), NOMBRE VARCHAR(200), IMPORTE INTEGER, OBS VARCHAR(20));
INSERT INTO T_LISTA VALUES ('A1', 'xab', 10, 'uno');
INSERT INTO T_LISTA VALUES ('A2', 'ABC', 9, 'dos');
INSERT INTO T_LISTA VALUES ('A3', 'ÑANDÚ', 100, NULL);
INSERT INTO T_LISTA VALUES ('A4', 'O''Higgins', 5, 'cuatro');
INSERT INTO T_LISTA VALUES ('A5', 'Árbol', 20, 'cinco');
CREATE TABLE T_CANT (CODIGO VARCHAR(10), DESCRIPCION VARCHAR(40), CANT VARCHAR(12));
INSERT INTO T_CANT VALUES ('C1', 'Yerba', '');
INSERT INTO T_CANT VALUES ('C2', 'Azúcar', '1');
INSERT INTO T_CANT VALUES ('C3', 'Harina', '3');
CREATE TABLE T_ORDEN ("xorder by" VARCHAR(20), CODIGO VARCHAR(10));
INSERT INTO T_ORDEN VALUES ('orden uno', 'B1');
INSERT INTO T_ORDEN VALUES ('order by', 'B2');
INSERT INTO T_ORDEN VALUES ('dos', 'B3');
INSERT INTO T_ORDEN VALUES ('tres', 'B4');
)";

const QString ListSql = QStringLiteral("SELECT NOMBRE, CODIGO, IMPORTE, OBS FROM T_LISTA ORDER BY CODIGO");
const QString QuantitySql = QStringLiteral("SELECT CODIGO, DESCRIPCION, CANT AS \"**Cantidad**\" FROM T_CANT ORDER BY CODIGO");

using Setup = std::function<void(Lib_FrmCons3 &)>;

} // namespace

// Qt Test class whose private slots are the test functions, each paired with a _data function that
// fills its rows; QtTest runs every test once per data row, calling init before and cleanup after
// each run.
class TestListWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    // Each test below opens its backend, runs its fixture, opens the window through openWindow and
    // then works it with real key and mouse events, reading results back from the view's model and
    // the window's public members.
    void columnsAndBoxes_data();
    void columnsAndBoxes();
    void loadEdges_data();
    void loadEdges();
    void enterAtOnce_data();
    void enterAtOnce();
    void tabOrder_data();
    void tabOrder();
    void widthsOnAView_data();
    void widthsOnAView();
    void secondLoad_data();
    void secondLoad();
    void initialFilterOnReload_data();
    void initialFilterOnReload();
    void stockColours_data();
    void stockColours();
    void readingErrors_data();
    void readingErrors();
    void priceCaptions_data();
    void priceCaptions();
    void loadingLine_data();
    void loadingLine();
    void slowLoadShowsIt_data();
    void slowLoadShowsIt();
    void sortKeepsTheRowInView_data();
    void sortKeepsTheRowInView();
    void sizeKeptAcrossLoads_data();
    void sizeKeptAcrossLoads();
    void sortingByHeader_data();
    void sortingByHeader();
    void scrollResizeMenuUnload_data();
    void scrollResizeMenuUnload();
    void wideQuery_data();
    void wideQuery();
    void scrollRange_data();
    void scrollRange();

    // Tests from here on type into the search boxes and the list, and press F5 to rebuild the
    // statement from the typed text.
    void positioning_data();
    void positioning();
    void f5Filter_data();
    void f5Filter();
    void f5Twice_data();
    void f5Twice();
    void valuesToTheDigit_data();
    void valuesToTheDigit();
    void refusedF5LeavesTheList_data();
    void refusedF5LeavesTheList();
    void f5TypedTextIsOnlyText_data();
    void f5TypedTextIsOnlyText();
    void handOver_data();
    void handOver();
    void typingInList_data();
    void typingInList();
    void acceptance_data();
    void acceptance();
    void doubleClick_data();
    void doubleClick();
    void cancellation_data();
    void cancellation();
    void quantities_data();
    void quantities();
    void demoQuantityLookup_data();
    void demoQuantityLookup();
    void quantityInCommaLocale_data();
    void quantityInCommaLocale();
    void negativeQuantity_data();
    void negativeQuantity();
    void quantityErrors_data();
    void quantityErrors();
    void unknownReturnFields_data();
    void unknownReturnFields();
    void modalRoundTrip_data();
    void modalRoundTrip();

private:
    // Every test that needs a loaded window comes through here; the setup callback runs before
    // Form_Load, so members such as CheckBoxes, CampoDevuelto or FiltroInicial are already set
    // when the load reads them.
    std::unique_ptr<Lib_FrmCons3> openWindow(const QString &sql, const Setup &setup = {});
    static QComboBox *box(Lib_FrmCons3 &w, int index);
    static QTreeView *list(Lib_FrmCons3 &w);
    static QAbstractItemModel *rows(Lib_FrmCons3 &w);
    static QStringList column(Lib_FrmCons3 &w, int c);
    static QStringList headings(Lib_FrmCons3 &w);
    static QString cell(Lib_FrmCons3 &w, int row, int c);
    static void clickHeader(Lib_FrmCons3 &w, int section);
    static bool isChecked(Lib_FrmCons3 &w, int row);
    static int selectedRow(Lib_FrmCons3 &w);
    static void selectInList(Lib_FrmCons3 &w, int row);

    // Set in init and cleared in cleanup; tests queue answers for the scripted dialogs on it and
    // read back the errors and dialogs that were shown.
    ScriptedDialogs *m_dialogs = nullptr;
};

void TestListWindow::init()
{
    // install() runs before every data row, and each test's reports are read through this pointer.
    m_dialogs = &ScriptedDialogs::install();
}

void TestListWindow::cleanup()
{
    m_dialogs = nullptr;
}

std::unique_ptr<Lib_FrmCons3> TestListWindow::openWindow(const QString &sql, const Setup &setup)
{
    // Sql is set and setup runs before Form_Load, because the load reads both.
    auto w = std::make_unique<Lib_FrmCons3>();
    w->Sql = sql;
    if (setup)
        setup(*w);
    // Form_Load runs before show(), so by the time the window shows, the rows, columns and search
    // boxes are already in place.
    w->Form_Load();
    w->show();
    // Keys go to the focused widget, so the window is activated and waited for; if it never
    // becomes active this only warns, and later focus checks are the ones that fail.
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w.get()))
        qWarning("the window did not become active");
    return w;
}

QComboBox *TestListWindow::box(Lib_FrmCons3 &w, int index)
{
    // Boxes are found by object name, "CmbSearch_" plus the index, so box(w, 3) is the box over
    // column 3; the result is null when no such box exists, which secondLoad and wideQuery check.
    return w.findChild<QComboBox *>(QStringLiteral("CmbSearch_%1").arg(index));
}

QTreeView *TestListWindow::list(Lib_FrmCons3 &w)
{
    // Every helper below goes through this lookup of the child named ListView1.
    return w.findChild<QTreeView *>(QStringLiteral("ListView1"));
}

QAbstractItemModel *TestListWindow::rows(Lib_FrmCons3 &w)
{
    // The view's model as the view sees it, so after a header sort, row numbers follow the order
    // shown, not the order read.
    return list(w)->model();
}

// Texts of column c in view order; a NULL cell reads as an empty string, as A3's OBS does.
QStringList TestListWindow::column(Lib_FrmCons3 &w, int c)
{
    QStringList values;
    for (int r = 0; r < rows(w)->rowCount(); ++r)
        values.append(cell(w, r, c));
    return values;
}

QStringList TestListWindow::headings(Lib_FrmCons3 &w)
{
    QStringList result;
    for (int c = 0; c < rows(w)->columnCount(); ++c)
        result.append(rows(w)->headerData(c, Qt::Horizontal).toString());
    return result;
}

// The display text of one cell, read through toString() on its data.
QString TestListWindow::cell(Lib_FrmCons3 &w, int row, int c)
{
    return rows(w)->index(row, c).data().toString();
}

void TestListWindow::clickHeader(Lib_FrmCons3 &w, int section)
{
    // The click lands in the middle of the section, measured in viewport coordinates, so it still
    // hits the right section when the header is scrolled sideways.
    QHeaderView *header = list(w)->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2));
}

// Check marks live only on column 0 of each row.
bool TestListWindow::isChecked(Lib_FrmCons3 &w, int row)
{
    return rows(w)->index(row, 0).data(Qt::CheckStateRole) == Qt::Checked;
}

int TestListWindow::selectedRow(Lib_FrmCons3 &w)
{
    // Only the first selected row counts; with nothing selected the result is -1, which data rows
    // use for "no row".
    const QModelIndexList selected = list(w)->selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TestListWindow::selectInList(Lib_FrmCons3 &w, int row)
{
    // Focus goes to the view first, then column 1 of the row is clicked at its centre, which stays
    // clear of the check mark at the left edge of column 0.
    QTreeView *view = list(w);
    view->setFocus();
    const QRect cell = view->visualRect(rows(w)->index(row, 1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    // A failing compare here records the failure but only returns from this helper; the caller
    // goes on.
    QCOMPARE(selectedRow(w), row);
}

// --- Load, rows and columns ---------------------------------------------------------------

void TestListWindow::columnsAndBoxes_data()
{
    // The rows come from addBackendRows; this test fetches only the backend.
    TestDatabases::addBackendRows("list of five rows");
}

void TestListWindow::columnsAndBoxes()
{
    QFETCH(QString, backend);
    // The test database is opened for the backend of this row, then ListFixture is run on it.
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    auto w = openWindow(ListSql);
    // The tester watches the model for the rest of the test and reports any broken model rule as a
    // QtTest failure.
    QAbstractItemModelTester tester(rows(*w), QAbstractItemModelTester::FailureReportingMode::QtTest);

    // On failure, the text of the first error report is shown.
    QVERIFY2(m_dialogs->errors().isEmpty(), qPrintable(m_dialogs->errors().value(0).text));
    QCOMPARE(w->windowTitle(), QStringLiteral("Consulta..."));
    QCOMPARE(headings(*w).join(',').toUpper(), QStringLiteral("NOMBRE,CODIGO,IMPORTE,OBS"));
    QCOMPARE(column(*w, 0), (QStringList{"xab", "ABC", "ÑANDÚ", "O'Higgins", "Árbol"}));
    QCOMPARE(column(*w, 3), (QStringList{"uno", "dos", "", "cuatro", "cinco"}));
    // -1 tells a null pointer apart from an empty collection: after a load, both Valores and
    // Cantidades must exist and be empty.
    QCOMPARE(w->Valores ? w->Valores->size() : -1, 0);
    QCOMPARE(w->Cantidades ? w->Cantidades->size() : -1, 0);
    // The list is read-only: no cell can be edited.
    QVERIFY(!(rows(*w)->flags(rows(*w)->index(0, 0)) & Qt::ItemIsEditable));

    // Widths: a text of 200 characters counts 60 "X", a text of 10, 10; a 4-byte integer
    // would count 4, but its heading "IMPORTE" is wider and sets the column's width.
    QTreeView *view = list(*w);
    QHeaderView *header = view->header();
    const QFontMetricsF metrics(w->font());
    // Letters per column for ListSql: NOMBRE VARCHAR(200) is held to 60, CODIGO VARCHAR(10) gives
    // 10, OBS VARCHAR(20) gives 20; the 0 for IMPORTE skips the exact check, since its heading
    // sets its width (checked after the loop).
    const QList<int> letters{60, 10, 0, 20};
    for (int k = 0; k < 4; ++k) {
        // Widths may be one pixel off because of rounding.
        if (letters[k] > 0)
            QVERIFY2(qAbs(header->sectionSize(k) - metrics.horizontalAdvance(QString(letters[k], u'X'))) <= 1,
                     qPrintable(QString("column %1 is %2 pixels").arg(k).arg(header->sectionSize(k))));
        // Search box k over column k: its left edge with the column's, 50 twips narrower.
        QComboBox *b = box(*w, k);
        QVERIFY(b && b->isVisible());
        QCOMPARE(b->toolTip(), QStringLiteral("F5 realiza nueva busqueda"));
        // The column's left edge is mapped into picFields coordinates so it can be compared with
        // the box's x.
        const int columnX = view->viewport()->mapTo(w->findChild<QWidget *>("picFields"), QPoint(header->sectionViewportPosition(k), 0)).x();
        QVERIFY2(qAbs(b->x() - columnX) <= 1, qPrintable(QString("box %1 at %2, column at %3").arg(k).arg(b->x()).arg(columnX)));
        // Fifty twips in pixels at the window's resolution: at 96 dpi, 50 * 96 / 1440 = 3.33, so
        // the box is 3 pixels narrower than its column.
        const int narrower = qRound(50 * w->logicalDpiX() / 1440.0);
        QVERIFY(qAbs(b->width() - header->sectionSize(k) + narrower) <= 1);
    }
    // A heading needs its text plus the header style's margin on both sides.
    const int headingMargins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    QVERIFY(header->sectionSize(2) >= QFontMetrics(header->font()).horizontalAdvance(QStringLiteral("IMPORTE")) + headingMargins);
    // The IMPORTE column is wider than four "X", so its width comes from the heading and not from
    // the 4-byte integer.
    QVERIFY(header->sectionSize(2) > metrics.horizontalAdvance(QStringLiteral("XXXX")));
    // After opening, the operator types straight into box 0.
    QVERIFY(box(*w, 0)->hasFocus());
    // Without CheckBoxes, rows carry no check state at all, not even Unchecked.
    QVERIFY(rows(*w)->index(0, 0).data(Qt::CheckStateRole).isNull());
}

void TestListWindow::loadEdges_data()
{
    // Row layout: statement, initial filter, expected row count, expected selected row, and
    // whether a load error is reported.
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("filtro");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("reported");
    for (const QString &b : TestDatabases::backends()) {
        // No row has IMPORTE above 1000, so nothing is listed and nothing is selected.
        TestDatabases::newRow(b, "query without rows") << "SELECT NOMBRE, CODIGO FROM T_LISTA WHERE IMPORTE > 1000" << "" << 0 << -1 << false;
        // A filter of blanks trims to nothing, so box 0 stays empty and row 0 stays selected.
        TestDatabases::newRow(b, "initial filter of blanks: the first row stays selected") << ListSql << "   " << 5 << 0 << false;
        // "ab" positions on row 1, ABC: the match is by prefix and ignores letter case, so xab on
        // row 0 does not match.
        TestDatabases::newRow(b, "initial filter positions the list") << ListSql << "ab" << 5 << 1 << false;
        // A statement the database cannot open is reported once; the window stays up with no
        // columns.
        TestDatabases::newRow(b, "query that cannot be opened") << "SELECT NADA FROM NO_EXISTE" << "" << 0 << -1 << true;
    }
}

void TestListWindow::loadEdges()
{
    QFETCH(QString, backend);
    QFETCH(QString, sql);
    QFETCH(QString, filtro);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    // FiltroInicial is set before the load, which puts it in box 0 and positions on it.
    auto w = openWindow(sql, [&](Lib_FrmCons3 &f) { f.FiltroInicial = filtro; });
    QTEST(rows(*w)->rowCount(), "rows");
    QTEST(selectedRow(*w), "selected");
    QFETCH(bool, reported);
    QCOMPARE(m_dialogs->errors().size(), reported ? 1 : 0);
    if (reported) {
        // Load errors carry the title FORM_LOAD.
        QCOMPARE(m_dialogs->errors().first().title, QStringLiteral("FORM_LOAD"));
        QVERIFY(w->isVisible());
        QCOMPARE(rows(*w)->columnCount(), 0);
    } else {
        // Column count is derived from the commas in the statement: ListSql has 3, so 4 columns.
        // This only holds for the statements in these rows, which have no commas elsewhere.
        QCOMPARE(rows(*w)->columnCount(), sql.count(u',') + 1);
        // Box 0 shows the filter as given unless it is only blanks, in which case it shows
        // nothing.
        QCOMPARE(box(*w, 0)->currentText(), filtro.trimmed().isEmpty() ? QString() : filtro);
    }
}

void TestListWindow::valuesToTheDigit_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QStringList>("cells"); // exact number, computed double, boolean
    // SQLite keeps a NUMERIC(20,2) as a whole number when it can: it cannot hold the digits
    // PostgreSQL does.
    TestDatabases::newRow(QStringLiteral("sqlite"), "numeric, float and boolean")
        << QStringList{"12345678901234568", "3001.7196", "1"};
    // PostgreSQL keeps all 19 digits of the NUMERIC; PVP is 2480.76 * 1.21 = 3001.7196 on both
    // backends, and TRUE shows as "1".
    TestDatabases::newRow(QStringLiteral("psql"), "numeric, float and boolean")
        << QStringList{"12345678901234567.89", "3001.7196", "1"};
}

// Cells show what the database holds, to the digit, and the row hands the same text back.
void TestListWindow::valuesToTheDigit()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, cells);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL("CREATE TABLE T_NUMEROS (IMPORTE NUMERIC(20,2), PRECIO1 DOUBLE PRECISION, ACTIVO BOOLEAN);"
                          "INSERT INTO T_NUMEROS VALUES (12345678901234567.89, 2480.76, TRUE);");
    // CampoDevuelto names the NUMERIC column, so Return must hand back exactly the text shown in
    // cell (0, 0).
    auto w = openWindow(QStringLiteral("SELECT IMPORTE, PRECIO1 * 1.21 AS PVP, ACTIVO FROM T_NUMEROS"),
                        [](Lib_FrmCons3 &f) { f.CampoDevuelto = QStringLiteral("IMPORTE"); });
    // The three cells as the list shows them, compared digit for digit.
    QCOMPARE((QStringList{cell(*w, 0, 0), cell(*w, 0, 1), cell(*w, 0, 2)}), cells);
    // Focus is in box 0 after opening, and Return there accepts the selected row.
    KeyPresses::keyInFocus(Qt::Key_Return);
    QCOMPARE(w->ValorDevuelto.toString(), cells[0]);
}

void TestListWindow::enterAtOnce_data()
{
    // "when" chooses which load came last before Enter: the opening, an F5, or the Nueva Busqueda
    // button.
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("valor");
    for (const QString &b : TestDatabases::backends()) {
        TestDatabases::newRow(b, "right after opening") << "open" << "A1";
        // Typing "4" in box 1 (CODIGO) and pressing F5 leaves only A4, so Enter right after picks
        // A4.
        TestDatabases::newRow(b, "right after F5") << "F5" << "A4";
        // Nueva Busqueda brings back all five rows, so the first row is A1 again.
        TestDatabases::newRow(b, "right after Nueva Busqueda") << "Nueva Busqueda" << "A1";
    }
}

// Every load leaves its first row selected, current and in view, so Enter in the search box
// picks it without a click.
void TestListWindow::enterAtOnce()
{
    QFETCH(QString, backend);
    QFETCH(QString, when);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    auto w = openWindow(ListSql, [](Lib_FrmCons3 &f) { f.CampoDevuelto = QStringLiteral("CODIGO"); });
    // For the F5 and Nueva Busqueda rows, the list is first filtered to A4 from box 1.
    if (when != "open") {
        box(*w, 1)->setFocus();
        KeyPresses::typeInFocus("4");
        KeyPresses::keyInFocus(Qt::Key_F5);
        QCOMPARE(column(*w, 1), QStringList{"A4"});
    }
    if (when == "Nueva Busqueda") {
        // The button brings back the first statement and all five rows.
        QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("CmdNueva")), Qt::LeftButton);
        QCOMPARE(rows(*w)->rowCount(), 5);
    }
    QTreeView *view = list(*w);
    // Whatever the load, row 0 must be selected, current and visible before Enter is pressed.
    QCOMPARE(selectedRow(*w), 0);
    QCOMPARE(view->currentIndex().row(), 0);
    QVERIFY(view->viewport()->rect().contains(view->visualRect(rows(*w)->index(0, 0))));
    // Focus may be in box 0 or box 1, depending on which load came last; either way Return goes to
    // a box.
    QVERIFY(box(*w, 0)->hasFocus() || box(*w, 1)->hasFocus());
    KeyPresses::keyInFocus(Qt::Key_Return);
    // Accepting hides the window, and no error was reported on the way.
    QVERIFY(!w->isVisible());
    QVERIFY(m_dialogs->errors().isEmpty());
    QTEST(w->ValorDevuelto.toString(), "valor");
}

void TestListWindow::tabOrder_data()
{
    // The rows come from addBackendRows; this test fetches only the backend.
    TestDatabases::addBackendRows("four boxes");
}

void TestListWindow::tabOrder()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    auto w = openWindow(ListSql);
    // Expected focus order: the four boxes over the columns, the list, then Aceptar, Cancelar and
    // Nueva.
    const QList<QWidget *> chain{box(*w, 0), box(*w, 1), box(*w, 2), box(*w, 3), list(*w),
                                 w->findChild<QPushButton *>(QStringLiteral("CmdAceptar")),
                                 w->findChild<QPushButton *>(QStringLiteral("CmdCancelar")),
                                 w->findChild<QPushButton *>(QStringLiteral("CmdNueva"))};
    // The walk starts from box 0, where focus is after opening.
    QVERIFY(chain[0]->hasFocus());
    for (int i = 1; i < chain.size(); ++i) {
        KeyPresses::keyInFocus(Qt::Key_Tab);
        // On failure, the message names the widget that got focus instead.
        QVERIFY2(chain[i]->hasFocus(), qPrintable(QStringLiteral("Tab %1 went to %2").arg(i).arg(QApplication::focusWidget()->objectName())));
    }
    // The walk back starts at the second-to-last entry, because one Shift+Tab from CmdNueva lands
    // on CmdCancelar.
    for (int i = chain.size() - 2; i >= 0; --i) {
        // Shift+Tab reaches widgets as Key_Backtab with the Shift modifier, so that pair is what
        // is sent.
        KeyPresses::keyInFocus(Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY2(chain[i]->hasFocus(), qPrintable(QStringLiteral("Shift+Tab to %1 went to %2").arg(i).arg(QApplication::focusWidget()->objectName())));
    }
}

void TestListWindow::widthsOnAView_data()
{
    QTest::addColumn<QString>("backend");
    // SQLite only: the view has columns with no declared size.
    QTest::newRow("sqlite: view of expressions") << QStringLiteral("sqlite");
}

// SQLite gives no size for a view's computed column: the longest value read sets the width,
// up to 60 "X", and no column is narrower than its heading.
void TestListWindow::widthsOnAView()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    // CLAVE and MILLONES are computed, CORTO_CON_TITULO_LARGO holds two letters under a long name,
    // and MUY_LARGO repeats NOMBRE twelve times.
    TARVELO_EXEC_TEST_SQL(R"(
CREATE VIEW V_LARGOS AS
    SELECT CODIGO || '-' || NOMBRE AS CLAVE, IMPORTE * 1000000 AS MILLONES,
           substr('abcdefghij', 1, 2) AS CORTO_CON_TITULO_LARGO,
           NOMBRE || NOMBRE || NOMBRE || NOMBRE || NOMBRE || NOMBRE || NOMBRE || NOMBRE || NOMBRE || NOMBRE || NOMBRE || NOMBRE AS MUY_LARGO
    FROM T_LISTA;
)");
    auto w = openWindow(QStringLiteral("SELECT * FROM V_LARGOS ORDER BY CLAVE"));
    QVERIFY(m_dialogs->errors().isEmpty());
    // Ordered by CLAVE, A1-xab comes first and A5 is last; A5's IMPORTE of 20 gives 20000000.
    QCOMPARE(column(*w, 0).first(), QStringLiteral("A1-xab"));
    QCOMPARE(column(*w, 1).last(), QStringLiteral("20000000"));
    QHeaderView *header = list(*w)->header();
    const QFontMetricsF metrics(w->font());
    // xs gives the width of a given count of "X" in the window's font.
    const auto xs = [&](int letters) { return metrics.horizontalAdvance(QString(letters, u'X')); };
    // "A4-O'Higgins" has 12 characters; 100000000 has 9; twelve "O'Higgins" are 108, above 60.
    QVERIFY2(qAbs(header->sectionSize(0) - xs(12)) <= 1, qPrintable(QString::number(header->sectionSize(0))));
    QVERIFY2(qAbs(header->sectionSize(1) - xs(9)) <= 1, qPrintable(QString::number(header->sectionSize(1))));
    QVERIFY2(qAbs(header->sectionSize(3) - xs(60)) <= 1, qPrintable(QString::number(header->sectionSize(3))));
    const int headingMargins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    // Column 2's values are two letters, so its heading sets its width.
    QVERIFY(header->sectionSize(2) >= QFontMetrics(header->font()).horizontalAdvance(QStringLiteral("CORTO_CON_TITULO_LARGO")) + headingMargins);

    // The demo's quantity view: its "**Cantidad**" column shows its whole heading.
    w = openWindow(QStringLiteral("SELECT * FROM V_CARGA_CANTIDADES ORDER BY CODIGO"));
    header = list(*w)->header();
    QCOMPARE(headings(*w).last(), QStringLiteral("**Cantidad**"));
    // The compare is on section 3 because "**Cantidad**" is the last heading of this view.
    QVERIFY(header->sectionSize(3) >= QFontMetrics(header->font()).horizontalAdvance(QStringLiteral("**Cantidad**")) + headingMargins);
}

void TestListWindow::secondLoad_data()
{
    // The rows come from addBackendRows; this test fetches only the backend.
    TestDatabases::addBackendRows("Sql changed between loads");
}

void TestListWindow::secondLoad()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    auto w = openWindow(ListSql);
    // A value is put in Valores before the second load, to show that the load empties it.
    w->Valores->append(QStringLiteral("old"));
    w->Sql = QStringLiteral("SELECT CODIGO, DESCRIPCION FROM T_CANT");
    // A second Form_Load on the same window with a new statement of two columns.
    w->Form_Load();
    QCOMPARE(column(*w, 0), (QStringList{"C1", "C2", "C3"}));
    QCOMPARE(headings(*w).join(',').toUpper(), QStringLiteral("CODIGO,DESCRIPCION"));
    QCOMPARE(w->Valores->size(), 0);
    // Boxes beyond the new fields stay loaded as they were.
    QVERIFY(box(*w, 3) != nullptr);
    // A new search goes back to the statement of the first load.
    QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("CmdNueva")), Qt::LeftButton);
    QCOMPARE(w->Sql, ListSql);
    QCOMPARE(column(*w, 1), (QStringList{"A1", "A2", "A3", "A4", "A5"}));
}

void TestListWindow::initialFilterOnReload_data()
{
    // The rows come from addBackendRows; this test fetches only the backend.
    TestDatabases::addBackendRows("F5 in another box");
}

// Every load puts the initial filter in box 0 and positions on it, also when the box
// already holds that text.
void TestListWindow::initialFilterOnReload()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    auto w = openWindow(ListSql, [](Lib_FrmCons3 &f) { f.FiltroInicial = QStringLiteral("ab"); });
    // "ab" positions on row 1, ABC.
    QCOMPARE(selectedRow(*w), 1);
    box(*w, 1)->setFocus();
    KeyPresses::typeInFocus("a");
    // F5 in box 1 is a load of its own; the count of 5 below shows that every row came back.
    QTest::keyClick(box(*w, 1), Qt::Key_F5);
    QCOMPARE(rows(*w)->rowCount(), 5);
    // The load writes the initial filter into box 0 again and positions on row 1 once more.
    QCOMPARE(box(*w, 0)->currentText(), QStringLiteral("ab"));
    QCOMPARE(selectedRow(*w), 1);
}

void TestListWindow::stockColours_data()
{
    TestDatabases::addBackendColumn();
    // mostrar is stored as MostrarStockenConsultas and nivel4 as Stk_Nivel4.
    QTest::addColumn<QString>("mostrar");
    QTest::addColumn<QString>("nivel4");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QList<int>>("expected"); // per row: -1 plain, 0 bold without colour, else the level
    // The fixture's rows: A has no reorder point, B's stock is above it, C's below, and D and E
    // are at it; the expected levels pair them with 1, 2, 3, 4, 4.
    const QString stockSql = QStringLiteral("SELECT CODIGO, PUNTOPEDIDO, Stock FROM MIS_ARTICULOS ORDER BY CODIGO");
    for (const QString &b : TestDatabases::backends()) {
        TestDatabases::newRow(b, "levels by stock and reorder point") << "SI" << "255" << stockSql << QList<int>{1, 2, 3, 4, 4};
        // The setting is compared without regard to letter case.
        TestDatabases::newRow(b, "small si colours as SI") << "si" << "255" << stockSql << QList<int>{1, 2, 3, 4, 4};
        TestDatabases::newRow(b, "other setting leaves rows plain") << "NO" << "255" << stockSql << QList<int>{-1, -1, -1, -1, -1};
        // A Stk_Nivel4 that is not a number still makes D and E bold, but gives them no colour.
        TestDatabases::newRow(b, "colour that is not a number: bold only") << "SI" << "rojo" << stockSql << QList<int>{1, 2, 3, 0, 0};
        // Without PUNTOPEDIDO in the statement, no row is marked.
        TestDatabases::newRow(b, "query without the stock fields") << "SI" << "255"
                                                                  << "SELECT CODIGO, Stock FROM MIS_ARTICULOS ORDER BY CODIGO"
                                                                  << QList<int>{-1, -1, -1, -1, -1};
        // A statement with one field is never marked, even if it filters on the stock fields.
        TestDatabases::newRow(b, "single field: never coloured") << "SI" << "255" << "SELECT CODIGO FROM MIS_ARTICULOS WHERE PUNTOPEDIDO >= 0 ORDER BY CODIGO"
                                                                << QList<int>{-1, -1, -1, -1, -1};
    }
}

void TestListWindow::stockColours()
{
    QFETCH(QString, backend);
    QFETCH(QString, mostrar);
    QFETCH(QString, nivel4);
    QFETCH(QString, sql);
    QFETCH(QList<int>, expected);
    TARVELO_OPEN_TEST_DATABASE(backend);
    // Earlier level and display settings are deleted first, so each data row sets all five from
    // scratch.
    TARVELO_EXEC_TEST_SQL(QStringLiteral(R"(
DELETE FROM TA_CONFIGURACION WHERE CLAVE LIKE 'Stk_Nivel%' OR CLAVE = 'MostrarStockenConsultas';
INSERT INTO TA_CONFIGURACION VALUES ('MostrarStockenConsultas', '%1');
INSERT INTO TA_CONFIGURACION VALUES ('Stk_Nivel1', '65280');
INSERT INTO TA_CONFIGURACION VALUES ('Stk_Nivel2', '16711680');
INSERT INTO TA_CONFIGURACION VALUES ('Stk_Nivel3', '65535');
INSERT INTO TA_CONFIGURACION VALUES ('Stk_Nivel4', '%2');
CREATE TABLE MIS_ARTICULOS (CODIGO VARCHAR(10), PUNTOPEDIDO DOUBLE PRECISION, Stock DOUBLE PRECISION);
INSERT INTO MIS_ARTICULOS VALUES ('A', 0, 5);
INSERT INTO MIS_ARTICULOS VALUES ('B', 10, 12);
INSERT INTO MIS_ARTICULOS VALUES ('C', 10, 4);
INSERT INTO MIS_ARTICULOS VALUES ('D', 10, 10);
INSERT INTO MIS_ARTICULOS VALUES ('E', 0, 0);
)").arg(mostrar, nivel4));
    auto w = openWindow(sql);
    QCOMPARE(rows(*w)->rowCount(), expected.size());
    // levels[k] is the colour expected for Stk_Nivelk; index 0 is never read, since colour is only
    // checked when the level is above 0.
    const QList<QColor> levels{QColor(), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 0), QColor(255, 0, 0)};
    for (int r = 0; r < expected.size(); ++r) {
        // Each cell of a row must carry the row's bold and colour, not just the first cell.
        for (int c = 0; c < rows(*w)->columnCount(); ++c) {
            const QModelIndex cell = rows(*w)->index(r, c);
            const bool bold = cell.data(Qt::FontRole).value<QFont>().bold();
            const QVariant colour = cell.data(Qt::ForegroundRole);
            QCOMPARE(bold, expected[r] >= 0);
            QCOMPARE(colour.isValid(), expected[r] > 0);
            if (expected[r] > 0)
                QCOMPARE(colour.value<QBrush>().color(), levels[expected[r]]);
        }
    }
}

void TestListWindow::readingErrors_data()
{
    TestDatabases::addBackendColumn();
    // Answers are queued for the error reports, in order; what each answer does is given by the
    // row names.
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<int>("reports");
    for (const QString &b : TestDatabases::backends()) {
        // B's stock "mucho" is not a number; going on keeps B listed, with no marking, and C is
        // read after it.
        TestDatabases::newRow(b, "go on: the row stays, without colour") << QList<int>{5} << QStringList{"A", "B", "C"} << 1;
        // Retrying reads B again, fails again and is reported a second time; giving up then leaves
        // only A, the row read before B.
        TestDatabases::newRow(b, "retry, then give up: the rows before it") << QList<int>{4, 3} << QStringList{"A"} << 2;
    }
}

// A stock that is not a number fails the reading of that row; the reading reports it and
// never starts over, so no row is listed twice.
void TestListWindow::readingErrors()
{
    QFETCH(QString, backend);
    QFETCH(QList<int>, answers);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(R"(
CREATE TABLE MAL_ARTICULOS (CODIGO VARCHAR(10), PUNTOPEDIDO VARCHAR(10), Stock VARCHAR(10));
INSERT INTO MAL_ARTICULOS VALUES ('A', '0', '5');
INSERT INTO MAL_ARTICULOS VALUES ('B', '0', 'mucho');
INSERT INTO MAL_ARTICULOS VALUES ('C', '0', '5');
)");
    // Each queued answer is used by one error report, in order.
    for (int a : answers)
        m_dialogs->errorAnswers.enqueue(a);
    auto w = openWindow(QStringLiteral("SELECT CODIGO, PUNTOPEDIDO, Stock FROM MAL_ARTICULOS ORDER BY CODIGO"));
    QTEST(column(*w, 0), "codes");
    QTEST(int(m_dialogs->errors().size()), "reports");
    QCOMPARE(m_dialogs->errors().first().title, QStringLiteral("FORM_LOAD"));
    // Row A, read before the failure, still carries its marking.
    QVERIFY(rows(*w)->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
    if (rows(*w)->rowCount() == 3)
        QVERIFY(!rows(*w)->index(1, 0).data(Qt::FontRole).value<QFont>().bold());
}

void TestListWindow::priceCaptions_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("expected");
    for (const QString &b : TestDatabases::backends()) {
        TestDatabases::newRow(b, "article view takes the price class names")
            << "SELECT CODIGO, precio3, PRECIO1 FROM V_MA_ARTICULOS ORDER BY CODIGO" << QStringList{"CODIGO", "Contado", "Público"};
        TestDatabases::newRow(b, "stock view too") << "SELECT CODIGO, PRECIO8 FROM STK_MA_ARTICULOS" << QStringList{"CODIGO", "Costo"};
        // From the table, not the view, an alias keeps its own name.
        TestDatabases::newRow(b, "other query keeps the field name")
            << "SELECT CODIGO, PRECIO3 AS precio3 FROM MA_ARTICULOS" << QStringList{"CODIGO", "precio3"};
    }
}

void TestListWindow::priceCaptions()
{
    QFETCH(QString, backend);
    QFETCH(QString, sql);
    TARVELO_OPEN_TEST_DATABASE(backend);
    // No fixture here: the article views and tables come from the test database itself.
    auto w = openWindow(sql);
    QVERIFY2(m_dialogs->errors().isEmpty(), qPrintable(m_dialogs->errors().value(0).text));
    QFETCH(QStringList, expected);
    QCOMPARE(headings(*w).size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(headings(*w)[i].toLower(), expected[i].toLower());
    if (sql.contains("V_MA"))
        QCOMPARE(w->IndiceColumna(QStringLiteral(" contado ")), qint16(2));
}

void TestListWindow::sortingByHeader_data()
{
    // The rows come from addBackendRows; this test fetches only the backend.
    TestDatabases::addBackendRows("clicks on the headers");
}

void TestListWindow::sortingByHeader()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    auto w = openWindow(ListSql);
    QHeaderView *header = list(*w)->header();
    QVERIFY(!header->isSortIndicatorShown());
    // The first click on a column sorts it descending.
    clickHeader(*w, 2); // third column, from ascending
    QVERIFY(header->isSortIndicatorShown());
    QCOMPARE(header->sortIndicatorSection(), 2);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // Sorting is by number: as text, "9" would come first in a descending sort.
    QCOMPARE(column(*w, 2), (QStringList{"100", "20", "10", "9", "5"})); // numerically
    clickHeader(*w, 2);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(column(*w, 2), (QStringList{"5", "9", "10", "20", "100"}));
    // The order flips again: column 0 descending gives xab, O'Higgins, ÑANDÚ, Árbol, ABC. This is
    // not code-point order, in which Ñ and Á would come before xab.
    clickHeader(*w, 0); // another column flips the order again
    QCOMPARE(header->sortIndicatorSection(), 0);
    QCOMPARE(column(*w, 0), (QStringList{"xab", "O'Higgins", "ÑANDÚ", "Árbol", "ABC"}));
    // Sorting stays on across a load, and positioning follows the order shown.
    w->Form_Load();
    QCOMPARE(column(*w, 0).first(), QStringLiteral("xab"));
    box(*w, 0)->setFocus();
    // Positioning follows the order shown: "a" skips Árbol (an accented letter is a letter of its
    // own) and finds ABC, now on row 4.
    KeyPresses::typeInFocus("a");
    QCOMPARE(selectedRow(*w), 4);
}

void TestListWindow::loadingLine_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("localeName");
    QTest::addColumn<QString>("text");
    // With no rows read yet, the line shows no count.
    QTest::newRow("waiting for the first row") << 0 << "es_ES" << "Cargando…";
    // es_ES groups thousands with a dot: 12345 becomes 12.345.
    QTest::newRow("rows read, Spanish digits") << 12345 << "es_ES" << "Cargando… 12.345 filas";
    // es_ES groups only from five digits, so 4096 has no separator.
    QTest::newRow("one block read") << 4096 << "es_ES" << "Cargando… 4096 filas";
    // The locale given, not the default one, formats the count: en_US gives 1,000,000.
    QTest::newRow("a million, another locale") << 1000000 << "en_US" << "Cargando… 1,000,000 filas";
}

void TestListWindow::loadingLine()
{
    QFETCH(int, rows);
    QFETCH(QString, localeName);
    // loadingText takes a row count and a locale and builds the line shown while loading.
    QTEST(loadingText(rows, QLocale(localeName)), "text");
}

void TestListWindow::slowLoadShowsIt_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("sql");
    // "counted" is whether the line should ever show a row count while it is visible.
    QTest::addColumn<bool>("counted"); // whether rows arrive while the line is on show
    // SQLite counts to four million before its one row comes, so the wait shows with no count at
    // all.
    TestDatabases::newRow(QStringLiteral("sqlite"), "the database works before the first row")
        << "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 4000000) "
           "SELECT COUNT(*) AS FILAS FROM n" << false;
    // The server sleeps 0.6 s on the first row, beyond the 0.3 s limit, then sends 300000 rows, so
    // counts appear while the line is visible.
    TestDatabases::newRow(QStringLiteral("psql"), "the server waits, then many rows")
        << "SELECT g AS CODIGO FROM generate_series(1, 300000) AS g "
           "WHERE pg_sleep(CASE WHEN g = 1 THEN 0.6 ELSE 0 END) IS NOT NULL" << true;
}

// A load that takes time says so: from 0.3 s on, the wait cursor and "Cargando…" (with the
// rows read once they come), the window painted meanwhile; both gone when the list is there.
void TestListWindow::slowLoadShowsIt()
{
    QFETCH(QString, backend);
    QFETCH(QString, sql);
    QFETCH(bool, counted);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    // A quick first load: the line must be hidden before the slow one starts.
    auto w = openWindow(ListSql);
    auto *line = w->findChild<QLabel *>(QStringLiteral("lblCargando"));
    QVERIFY(line && !line->isVisible());
    QStringList seen;
    bool waitCursor = false;
    QTimer watch;
    // The timer fires only if the event loop runs during Form_Load, so what it sees shows that the
    // window keeps processing events while loading.
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, [&] {
        if (line->isVisible() && !seen.contains(line->text()))
            seen.append(line->text());
        // The flag stays true once any tick has seen a wait cursor.
        waitCursor = waitCursor || (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
    });
    watch.start();
    w->Sql = sql;
    // The slow statement is loaded on the window that is already open.
    w->Form_Load();
    watch.stop();
    QVERIFY2(m_dialogs->errors().isEmpty(), qPrintable(m_dialogs->errors().value(0).text));
    QVERIFY2(seen.contains(QStringLiteral("Cargando…")), qPrintable(seen.join(" | ")));
    static const QRegularExpression rowsRead(QStringLiteral("^Cargando… [0-9.,]+ filas$"));
    QCOMPARE(std::any_of(seen.cbegin(), seen.cend(), [](const QString &text) { return rowsRead.match(text).hasMatch(); }),
             counted);
    QVERIFY(waitCursor);
    // After the load, the line is hidden and no override cursor is left.
    QVERIFY(!line->isVisible());
    QVERIFY(!QApplication::overrideCursor());
    // SQLite's count gives one row; the generated series gives 300000.
    QCOMPARE(rows(*w)->rowCount(), counted ? 300000 : 1);
}

void TestListWindow::sortKeepsTheRowInView_data()
{
    // The rows come from addBackendRows; this test fetches only the backend.
    TestDatabases::addBackendRows("a long list sorted by a header click");
}

// The highlighted row is the one Enter picks: after a header click it is still in sight.
void TestListWindow::sortKeepsTheRowInView()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    QString fixture = QStringLiteral("CREATE TABLE T_LARGA (CODIGO VARCHAR(10), N INTEGER);");
    // Codes are padded to three digits, L001 to L200, so text order equals number order.
    for (int i = 1; i <= 200; ++i)
        fixture += QStringLiteral("INSERT INTO T_LARGA VALUES ('L%1', %2);").arg(i, 3, 10, QLatin1Char('0')).arg(i);
    TARVELO_EXEC_TEST_SQL(fixture);
    auto w = openWindow(QStringLiteral("SELECT CODIGO, N FROM T_LARGA ORDER BY CODIGO"),
                        [](Lib_FrmCons3 &f) { f.CampoDevuelto = QStringLiteral("CODIGO"); });
    QTreeView *view = list(*w);
    box(*w, 0)->setFocus();
    KeyPresses::typeInFocus(QStringLiteral("L150"));
    // Typing L150 positions on row 149.
    QCOMPARE(selectedRow(*w), 149);
    // Sorting N descending moves L150 to row 200 - 150 = 50, where the current index must follow
    // it.
    clickHeader(*w, 1);
    QCOMPARE(view->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    const QModelIndex current = view->currentIndex();
    QCOMPARE(current.siblingAtColumn(0).data().toString(), QStringLiteral("L150"));
    QCOMPARE(current.row(), 50);
    // The current row, the one Enter picks, must be inside the viewport.
    QVERIFY(view->viewport()->rect().contains(view->visualRect(current)));
    KeyPresses::keyInFocus(Qt::Key_Return);
    QCOMPARE(w->ValorDevuelto.toString(), QStringLiteral("L150"));
}

void TestListWindow::sizeKeptAcrossLoads_data()
{
    // The rows come from addBackendRows; this test fetches only the backend.
    TestDatabases::addBackendRows("F5 then Nueva Busqueda in a narrowed window");
}

// The operator's size of the window stays through F5 and Nueva Busqueda, and the window's
// sideways bar still reaches the last column.
void TestListWindow::sizeKeptAcrossLoads()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    auto w = openWindow(ListSql);
    // The window is made half as wide and 40 pixels taller, so its columns no longer fit.
    w->resize(w->width() / 2, w->height() + 40);
    // picFields follows the window's width less 120 twips (8 pixels at 96 dpi); QTRY waits for the
    // resize to be handled.
    QTRY_COMPARE(w->findChild<QWidget *>(QStringLiteral("picFields"))->width(), w->width() - qRound(120 * w->logicalDpiX() / 1440.0));
    const QSize size = w->size();
    QTreeView *view = list(*w);
    auto *scroll = w->findChild<QScrollBar *>(QStringLiteral("HScroll1"));
    // Scrolls the window's bar to its end and checks that there is something to scroll and that
    // the last column's right edge is inside the viewport.
    const auto lastColumnReached = [&] {
        scroll->triggerAction(QAbstractSlider::SliderToMaximum);
        QCoreApplication::processEvents();
        const int last = view->header()->count() - 1;
        return scroll->maximum() > 0
               && view->header()->sectionViewportPosition(last) + view->header()->sectionSize(last) <= view->viewport()->width();
    };
    QVERIFY(lastColumnReached());
    // Scrolled back to the start, so each check begins from the left.
    scroll->triggerAction(QAbstractSlider::SliderToMinimum);
    box(*w, 0)->setFocus();
    KeyPresses::typeInFocus(QStringLiteral("a"));
    // F5 after "a" in box 0 filters NOMBRE; the window's size must not change.
    KeyPresses::keyInFocus(Qt::Key_F5);
    QCOMPARE(w->size(), size);
    QVERIFY(lastColumnReached());
    QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("CmdNueva")), Qt::LeftButton);
    QCOMPARE(rows(*w)->rowCount(), 5);
    QCOMPARE(w->size(), size);
    QVERIFY(lastColumnReached());
}

void TestListWindow::scrollResizeMenuUnload_data()
{
    // The rows come from addBackendRows; this test fetches only the backend.
    TestDatabases::addBackendRows("small handlers");
}

void TestListWindow::scrollResizeMenuUnload()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    auto w = openWindow(ListSql);
    // Label edits are refused: F2 opens no editor.
    selectInList(*w, 1);
    QTest::keyClick(list(*w), Qt::Key_F2);
    // No line edit appears in the viewport, so no editor was opened.
    QVERIFY(!list(*w)->viewport()->findChild<QLineEdit *>());
    // Twips as pixels at the window's resolution; a place may be a pixel off by rounding.
    const double dpi = w->logicalDpiX();
    // At 96 dpi, 1440 twips make 96 pixels, so 9000 twips are 600 pixels.
    const auto px = [dpi](double twips) { return qRound(twips * dpi / 1440); };
    const auto near = [](int a, int b) { return qAbs(a - b) <= 1; };
    QWidget *picFields = w->findChild<QWidget *>(QStringLiteral("picFields"));
    auto *scroll = w->findChild<QScrollBar *>(QStringLiteral("HScroll1"));
    auto *frame = w->findChild<QWidget *>(QStringLiteral("Frame1"));
    // At 9000 by 6000 twips, the sizes below follow: picFields is 9000 - 120 = 8880 wide and the
    // frame's top is 6000 - 700 - 420 = 4880.
    w->resize(px(9000), px(6000));
    QTRY_VERIFY(near(picFields->height(), px(4820)));
    QVERIFY(near(picFields->width(), px(8880)));
    QVERIFY(near(list(*w)->height(), px(3520)));
    QVERIFY(near(list(*w)->width(), px(8860)));
    QVERIFY(near(frame->y(), px(4880)));
    QVERIFY(near(frame->height(), px(700)));
    // The frame's left edge is half the window's width less half of 5430 twips: 4500 - 2715 =
    // 1785.
    QVERIFY(near(frame->x(), px(4500 - 5430 / 2)));
    QVERIFY(near(scroll->width(), px(8880)));
    // At 300 twips, picFields is 300 - 120 = 180 wide and the frame's top is 300 - 700 - 420 =
    // -820, but picFields keeps its 4820 height.
    w->resize(px(300), px(300)); // too small: the refused sizes stay
    QTRY_VERIFY(near(frame->y(), px(300 - 700 - 420)));
    QVERIFY(near(picFields->width(), px(180)));
    QVERIFY(near(picFields->height(), px(4820)));

    // The popup menu opens on a right click; its fill command changes nothing.
    auto *menu = w->findChild<QMenu *>(QStringLiteral("MNU_Emergente"));
    QVERIFY(menu);
    // Entry 1 is a separator, so the two commands are entries 0 and 2.
    const QStringList entries{menu->actions()[0]->text(), menu->actions()[2]->text()};
    QCOMPARE(entries, (QStringList{"Llenar Con Posibles Valores", "Cancelar"}));
    QVERIFY(menu->actions()[1]->isSeparator());
    // The view's signal is emitted directly instead of sending a real right click.
    emit list(*w)->customContextMenuRequested(QPoint(5, 5));
    QTRY_VERIFY(menu->isVisible());
    const QStringList before = column(*w, 0);
    // The fill command runs; column 0 must not change.
    menu->actions()[0]->trigger();
    menu->hide();
    QCOMPARE(column(*w, 0), before);
    QVERIFY(w->isVisible());

    // Closing the hidden window unloads it: the list is emptied, the members stay.
    w->Valores->append(QStringLiteral("v"));
    // The window is hidden first, so the close goes to a window that is not visible.
    w->hide();
    w->close();
    // Closing empties the list, but Valores keeps the entry added just before.
    QCOMPARE(rows(*w)->rowCount(), 0);
    QCOMPARE(w->Valores->size(), 1);
}

void TestListWindow::wideQuery_data()
{
    // The rows come from addBackendRows; this test fetches only the backend.
    TestDatabases::addBackendRows("200 columns");
}

void TestListWindow::wideQuery()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    QStringList fields;
    // Two hundred copies of NOMBRE under the names C0 to C199.
    for (int i = 0; i < 200; ++i)
        fields.append(QStringLiteral("NOMBRE AS C%1").arg(i));
    auto w = openWindow(QStringLiteral("SELECT %1 FROM T_LISTA").arg(fields.join(u',')));
    QCOMPARE(rows(*w)->columnCount(), 200);
    QVERIFY(box(*w, 199) != nullptr);
    // Wider than the screen: the window takes the screen's width less 480 twips.
    const double screenTwips = w->screen()->geometry().width() * 1440.0 / w->logicalDpiX();
    QCOMPARE(w->width(), qRound((screenTwips - 480) * w->logicalDpiX() / 1440.0));
}

void TestListWindow::scrollRange_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<int>("columns");
    for (const QString &b : TestDatabases::backends()) {
        // Two CODIGO columns fit, so the bar has nothing to scroll.
        TestDatabases::newRow(b, "columns that fit: nothing to scroll") << 2;
        TestDatabases::newRow(b, "200 columns") << 200;
    }
}

// One sideways bar, the window's: it moves the list and the boxes together, and at its end
// the last column's right edge is at the list's right edge, never further.
void TestListWindow::scrollRange()
{
    QFETCH(QString, backend);
    QFETCH(int, columns);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    QStringList fields;
    // Every column is a copy of CODIGO, so any box searches codes.
    for (int i = 0; i < columns; ++i)
        fields.append(QStringLiteral("CODIGO AS C%1").arg(i));
    auto w = openWindow(QStringLiteral("SELECT %1 FROM T_LISTA ORDER BY CODIGO").arg(fields.join(u',')));
    QTreeView *view = list(*w);
    auto *scroll = w->findChild<QScrollBar *>(QStringLiteral("HScroll1"));
    // The view's own sideways bar is off; HScroll1 is the only one shown.
    QCOMPARE(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    QVERIFY(scroll->isVisible());
    QWidget *viewport = view->viewport();
    const int last = columns - 1;
    const auto columnLeft = [&](int k) { return viewport->mapTo(w.get(), QPoint(view->header()->sectionViewportPosition(k), 0)).x(); };
    const auto boxLeft = [&](int k) { return box(*w, k)->mapTo(w.get(), QPoint(0, 0)).x(); };
    const int listRight = viewport->mapTo(w.get(), QPoint(viewport->width(), 0)).x();
    // With two columns, the bar's maximum is 0 and the last column already ends inside the list.
    if (columns == 2) {
        QCOMPARE(scroll->maximum(), 0);
        QVERIFY(columnLeft(last) + view->header()->sectionSize(last) <= listRight);
        return;
    }
    QVERIFY(scroll->maximum() > 0);
    // Right in the list scrolls sideways: the window's bar and the boxes follow.
    view->setFocus();
    // Right in the list scrolls the view; the window's bar must move to the same value.
    KeyPresses::keyInFocus(Qt::Key_Right);
    QVERIFY(scroll->value() > 0);
    QCOMPARE(scroll->value(), view->horizontalScrollBar()->value());
    // Box 1 stays over column 1 after the scroll.
    QVERIFY(qAbs(boxLeft(1) - columnLeft(1)) <= 1);
    scroll->triggerAction(QAbstractSlider::SliderToMaximum);
    // The last column ends where the list ends, and its box is over it.
    QVERIFY2(qAbs(columnLeft(last) + view->header()->sectionSize(last) - listRight) <= 1,
             qPrintable(QStringLiteral("column ends at %1, list at %2").arg(columnLeft(last) + view->header()->sectionSize(last)).arg(listRight)));
    // The list's right edge is inside the window, so the last column can be seen.
    QVERIFY(listRight <= w->width());
    QVERIFY(qAbs(boxLeft(last) - columnLeft(last)) <= 1);
    QVERIFY(box(*w, last)->isVisibleTo(w.get()));
    // Halfway back, the boxes still sit over their columns.
    scroll->setValue(scroll->maximum() / 2);
    // k is the column at the middle of the viewport at the half-way point.
    const int k = view->header()->logicalIndexAt(viewport->width() / 2);
    QVERIFY(qAbs(boxLeft(k) - columnLeft(k)) <= 1);
    // Typing positions the rows without scrolling the columns away from the box in use,
    const int before = scroll->value();
    box(*w, k)->setFocus();
    // Box k is a CODIGO copy, so "a4" finds A4 on row 3 without moving the bar.
    KeyPresses::typeInFocus("a4");
    QCOMPARE(selectedRow(*w), 3);
    QCOMPARE(scroll->value(), before);
    // and so does moving through the rows.
    view->setFocus();
    // Moving down a row doesn't move the bar either.
    KeyPresses::keyInFocus(Qt::Key_Down);
    QCOMPARE(selectedRow(*w), 4);
    QCOMPARE(scroll->value(), before);
}

// --- Incremental search and F5 --------------------------------------------------------------

void TestListWindow::positioning_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<int>("boxIndex");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("selected");
    // Busqueda counts rows from 1 and gives 0 for no match: "ab" finds row 1, so it gives 2.
    QTest::addColumn<int>("found"); // what Busqueda gives: the 1-based row, 0 for none
    for (const QString &b : TestDatabases::backends()) {
        TestDatabases::newRow(b, "prefix in any letter case") << 0 << "ab" << 1 << 2;
        TestDatabases::newRow(b, "blanks around ignored") << 0 << "  ab  " << 1 << 2;
        // The selection stays on row 3, set by the test before typing.
        TestDatabases::newRow(b, "no match keeps the selection") << 0 << "zz" << 3 << 0;
        // A small ñ finds ÑANDÚ: letter case is ignored for Spanish letters too.
        TestDatabases::newRow(b, "spanish letter") << 0 << "ñ" << 2 << 3;
        // "á" finds Árbol on row 4, not ABC, because an accented letter is not its plain letter.
        TestDatabases::newRow(b, "accent is its own letter") << 0 << "á" << 4 << 5;
        TestDatabases::newRow(b, "second box searches its own column") << 1 << "a4" << 3 << 4;
        // IMPORTE is matched as text: "20" is a prefix only of A5's 20.
        TestDatabases::newRow(b, "numbers as text") << 2 << "20" << 4 << 5;
    }
}

void TestListWindow::positioning()
{
    QFETCH(QString, backend);
    QFETCH(int, boxIndex);
    QFETCH(QString, typed);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    auto w = openWindow(ListSql);
    // Row 3 is selected first, so a search that finds nothing leaves row 3 selected.
    selectInList(*w, 3);
    box(*w, boxIndex)->setFocus();
    KeyPresses::typeInFocus(typed);
    QTEST(selectedRow(*w), "selected");
    // Busqueda called directly with the same box and text must agree with what typing did.
    QTEST(int(w->Busqueda(boxIndex, typed)), "found");
    // Typing in the list goes on in the box used last.
    list(*w)->setFocus();
    // Backspace in the list removes the last character of the box used last and sends focus back
    // there; for "  ab  " this leaves "  ab ".
    KeyPresses::keyInFocus(Qt::Key_Backspace);
    QCOMPARE(box(*w, boxIndex)->currentText(), typed.chopped(1));
    QVERIFY(box(*w, boxIndex)->hasFocus());
    // Clearing the box goes back to the first row.
    box(*w, boxIndex)->lineEdit()->clear();
    QCOMPARE(selectedRow(*w), 0);
}

void TestListWindow::f5Filter_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("boxIndex");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expectedSql");
    QTest::addColumn<QStringList>("codes");
    // Built statements put " where <field> like '%<text>%' " before ORDER BY or at the end, or "
    // and ..." after an existing WHERE; the blank before ORDER BY stays, which gives two blanks.
    const QString plain = QStringLiteral("SELECT NOMBRE, CODIGO, IMPORTE, OBS FROM T_LISTA");
    for (const QString &b : TestDatabases::backends()) {
        TestDatabases::newRow(b, "neither where nor order by")
            << plain << 0 << "ab" << plain + " where NOMBRE like '%ab%' " << QStringList{"A1", "A2"};
        TestDatabases::newRow(b, "before the order by, blanks kept")
            << ListSql << 0 << " ab" << plain + "  where NOMBRE like '% ab%' ORDER BY CODIGO" << QStringList{};
        // ORDERED contains "ORDER" but not "order by", so the condition goes at the end.
        TestDatabases::newRow(b, "order without order by")
            << "SELECT NOMBRE, CODIGO AS ORDERED FROM T_LISTA" << 0 << "AB"
            << "SELECT NOMBRE, CODIGO AS ORDERED FROM T_LISTA where NOMBRE like '%AB%' " << QStringList{"A1", "A2"};
        // Box 3 searches OBS; uno, dos, cuatro and cinco all hold an "o", and A3 has a NULL OBS.
        TestDatabases::newRow(b, "where joins with and")
            << plain + " WHERE IMPORTE < 50 ORDER BY CODIGO" << 3 << "o"
            << plain + " WHERE IMPORTE < 50  and OBS like '%o%' ORDER BY CODIGO" << QStringList{"A1", "A2", "A4", "A5"};
        TestDatabases::newRow(b, "empty box drops only nulls")
            << ListSql << 3 << "" << plain + "  where OBS like '%%' ORDER BY CODIGO" << QStringList{"A1", "A2", "A4", "A5"};
        // Through ODBC, SQLite keeps its own LIKE, which folds ASCII letters only.
        TestDatabases::newRow(b, "spanish letters in any case")
            << ListSql << 0 << "ñand" << plain + "  where NOMBRE like '%ñand%' ORDER BY CODIGO"
            << (b == "odbc-sqlite" ? QStringList{} : QStringList{"A3"});
        TestDatabases::newRow(b, "apostrophe is searched for")
            << ListSql << 0 << "o'h" << plain + "  where NOMBRE like '%o''h%' ORDER BY CODIGO" << QStringList{"A4"};
        TestDatabases::newRow(b, "statement breaker only searched for")
            << ListSql << 0 << "'; DROP TABLE T_LISTA; --"
            << plain + "  where NOMBRE like '%''; DROP TABLE T_LISTA; --%' ORDER BY CODIGO" << QStringList{};
        TestDatabases::newRow(b, "always-true condition only searched for")
            << ListSql << 0 << "' OR '1'='1" << plain + "  where NOMBRE like '%'' OR ''1''=''1%' ORDER BY CODIGO" << QStringList{};
        TestDatabases::newRow(b, "a column the statement names")
            << "SELECT NOMBRE AS ARTICULO, CODIGO FROM T_LISTA ORDER BY NOMBRE" << 0 << "ab"
            << "SELECT NOMBRE AS ARTICULO, CODIGO FROM T_LISTA  where (NOMBRE) like '%ab%' ORDER BY NOMBRE"
            << QStringList{"A2", "A1"};
        TestDatabases::newRow(b, "a column the statement computes")
            << "SELECT IMPORTE * 1.21 AS PVP, CODIGO FROM T_LISTA ORDER BY CODIGO" << 0 << "12.1"
            << "SELECT IMPORTE * 1.21 AS PVP, CODIGO FROM T_LISTA  where (IMPORTE * 1.21) like '%12.1%' ORDER BY CODIGO"
            << QStringList{"A1"};
        TestDatabases::newRow(b, "a quoted column named xorder by, a literal holding order by")
            << "SELECT \"xorder by\", CODIGO FROM T_ORDEN WHERE \"xorder by\" <> 'order by' ORDER BY CODIGO" << 0 << "o"
            << "SELECT \"xorder by\", CODIGO FROM T_ORDEN WHERE \"xorder by\" <> 'order by'  and \"xorder by\" like '%o%' ORDER BY CODIGO"
            << QStringList{"B1", "B3"};
    }
}

void TestListWindow::f5Filter()
{
    QFETCH(QString, backend);
    QFETCH(QString, sql);
    QFETCH(int, boxIndex);
    QFETCH(QString, typed);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    auto w = openWindow(sql);
    box(*w, boxIndex)->setFocus();
    // setEditText sets the text without key presses, so no positioning runs before F5.
    box(*w, boxIndex)->setEditText(typed);
    const int rowsBefore = rows(*w)->rowCount();
    // F5 goes to whatever widget inside the box has focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    QVERIFY2(m_dialogs->errors().isEmpty(), qPrintable(m_dialogs->errors().value(0).text));
    QFETCH(QString, expectedSql);
    // PostgreSQL names the fields in small letters; the statement is otherwise the same.
    QCOMPARE(w->Sql.compare(expectedSql, backend == "sqlite" ? Qt::CaseSensitive : Qt::CaseInsensitive), 0);
    // After a successful F5, the box is empty again.
    QCOMPARE(box(*w, boxIndex)->currentText(), QString());
    QTEST(column(*w, 1), "codes");
    // New search brings the first statement and every row back: nothing was dropped.
    QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("CmdNueva")), Qt::LeftButton);
    // Nueva Busqueda brings back the first statement and every row, and focus returns to box 0.
    QCOMPARE(w->Sql, sql);
    QCOMPARE(rows(*w)->rowCount(), rowsBefore);
    QVERIFY(box(*w, 0)->hasFocus());
}

void TestListWindow::refusedF5LeavesTheList_data()
{
    // The rows come from addBackendRows; this test fetches only the backend.
    TestDatabases::addBackendRows("a condition on a count");
}

// A condition the database refuses is reported once; the rows, the statement and the typed
// text stay, and the list still works.
void TestListWindow::refusedF5LeavesTheList()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    // Grouping by OBS gives five groups: four texts and NULL. Box 0 sits over COUNT(*), which a
    // WHERE condition cannot use.
    const QString sql = QStringLiteral("SELECT COUNT(*) AS VECES, OBS FROM T_LISTA GROUP BY OBS ORDER BY OBS");
    auto w = openWindow(sql, [](Lib_FrmCons3 &f) { f.CampoDevuelto = QStringLiteral("OBS"); });
    const QStringList before = column(*w, 1);
    QCOMPARE(before.size(), 5);
    box(*w, 0)->setFocus();
    KeyPresses::typeInFocus(QStringLiteral("1"));
    QTest::keyClick(box(*w, 0), Qt::Key_F5);
    // The refusal is reported once, and the statement, the rows and the typed "1" all stay.
    QCOMPARE(m_dialogs->errors().size(), 1);
    QCOMPARE(w->Sql, sql);
    QCOMPARE(column(*w, 1), before);
    QCOMPARE(box(*w, 0)->currentText(), QStringLiteral("1"));
    // Return after the refusal still accepts the selected row.
    KeyPresses::keyInFocus(Qt::Key_Return);
    QVERIFY(!w->isVisible());
    QVERIFY(w->picked());
}

void TestListWindow::f5TypedTextIsOnlyText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("codes");
    // After the backslash and quote come statements that would delete the rows; no row matches,
    // and the count below must still be 6.
    QTest::newRow("backslash-quote then statements")
        << "x\\'; COMMIT; BEGIN READ WRITE; DELETE FROM T_LISTA; COMMIT; SELECT 1 --" << QStringList{};
    // In C++ this is ":\d", which is found in A6's "C:\datos": one backslash, searched as one
    // character.
    QTest::newRow("a backslash finds a backslash") << ":\\d" << QStringList{"A6"};
}

// A database whose strings take backslash escapes by default (standard_conforming_strings off),
// and a lookup role that may itself delete: a typed backslash is still one character, and the
// table keeps its rows.
void TestListWindow::f5TypedTextIsOnlyText()
{
    QFETCH(QString, typed);
    // PostgreSQL only, since the setting under test is a PostgreSQL one.
    TARVELO_OPEN_TEST_DATABASE(QStringLiteral("psql"));
    TARVELO_EXEC_TEST_SQL(ListFixture);
    const QString role = QUrl(TestDatabases::connectionText()).userName();
    const QString database = parseConnectionText(TestDatabases::connectionText()).databaseName;
    // The insert and the grant run before the setting takes effect, so A6 is stored with one
    // backslash. With DELETE granted, a typed text run as statements would be able to empty the
    // table.
    TARVELO_EXEC_TEST_SQL(QStringLiteral("INSERT INTO T_LISTA VALUES ('A6', 'C:\\datos', 1, NULL);"
                                         "GRANT DELETE ON T_LISTA TO %1;"
                                         "ALTER DATABASE %2 SET standard_conforming_strings = off")
                              .arg(role, database));
    DataServices::instance().setStatementDeadline(std::chrono::seconds(30)); // a new session, with the new default
    auto w = openWindow(ListSql);
    box(*w, 0)->setFocus();
    KeyPresses::typeInFocus(typed);
    // The box holds exactly the typed text, backslash included.
    QCOMPARE(box(*w, 0)->currentText(), typed);
    QTest::keyClick(box(*w, 0), Qt::Key_F5);
    QVERIFY2(m_dialogs->errors().isEmpty(), qPrintable(m_dialogs->errors().value(0).text));
    QTEST(column(*w, 1), "codes");
    QSqlQuery count(TestDatabases::connection());
    QVERIFY(count.exec(QStringLiteral("SELECT COUNT(*) FROM T_LISTA")) && count.next());
    // Five rows from ListFixture plus A6: nothing was deleted.
    QCOMPARE(count.value(0).toInt(), 6);
}

void TestListWindow::f5Twice_data()
{
    // The rows come from addBackendRows; this test fetches only the backend.
    TestDatabases::addBackendRows("two boxes, then new search");
}

void TestListWindow::f5Twice()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    auto w = openWindow(ListSql);
    box(*w, 0)->setFocus();
    KeyPresses::typeInFocus("ab");
    // The first F5 keeps A1 and A2.
    QTest::keyClick(box(*w, 0), Qt::Key_F5);
    box(*w, 3)->setFocus();
    KeyPresses::typeInFocus("un");
    // Shift+F5 works as F5 does: it adds " and OBS like '%un%'", which keeps only A1, whose OBS is
    // "uno".
    QTest::keyClick(box(*w, 3), Qt::Key_F5, Qt::ShiftModifier);
    // Upper case on both sides, so the field names' letter case doesn't matter.
    QCOMPARE(w->Sql.toUpper(), QStringLiteral("SELECT NOMBRE, CODIGO, IMPORTE, OBS FROM T_LISTA  where NOMBRE like '%ab%'  and OBS like '%un%' ORDER BY CODIGO").toUpper());
    QCOMPARE(column(*w, 1), QStringList{"A1"});
    // Space on the focused button presses it, as a click does.
    QTest::keyClick(w->findChild<QPushButton *>(QStringLiteral("CmdNueva")), Qt::Key_Space);
    QCOMPARE(w->Sql, ListSql);
    QCOMPARE(rows(*w)->rowCount(), 5);
}

void TestListWindow::handOver_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<int>("key");
    for (const QString &b : TestDatabases::backends()) {
        // Each key, the first Up included, moves focus from box 0 to the list and leaves the
        // selection on row 0.
        TestDatabases::newRow(b, "up on the first row") << int(Qt::Key_Up);
        TestDatabases::newRow(b, "down") << int(Qt::Key_Down);
        TestDatabases::newRow(b, "page down") << int(Qt::Key_PageDown);
        TestDatabases::newRow(b, "page up") << int(Qt::Key_PageUp);
    }
}

void TestListWindow::handOver()
{
    QFETCH(QString, backend);
    QFETCH(int, key);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    auto w = openWindow(ListSql);
    QVERIFY(box(*w, 0)->hasFocus());
    // "o" positions on O'Higgins, row 3.
    KeyPresses::typeInFocus("o");
    QCOMPARE(selectedRow(*w), 3);
    KeyPresses::keyInFocus(Qt::Key_Backspace); // clearing the box positions on the first row
    QCOMPARE(selectedRow(*w), 0);
    KeyPresses::keyInFocus(Qt::Key(key));
    // The first key only moves focus to the list; row 0 stays selected.
    QVERIFY(list(*w)->hasFocus());
    QCOMPARE(selectedRow(*w), 0);
    KeyPresses::keyInFocus(Qt::Key_Down); // now the list moves
    QCOMPARE(selectedRow(*w), 1);
}

void TestListWindow::typingInList_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("selected");
    for (const QString &b : TestDatabases::backends()) {
        // "a" goes to box 0 and positions on ABC, row 1.
        TestDatabases::newRow(b, "letter goes to box 0 keeping its case") << "" << int(Qt::Key_A) << "a" << "a" << 1;
        TestDatabases::newRow(b, "spanish letter") << "" << int(Qt::Key_Ntilde) << "ñ" << "ñ" << 2;
        TestDatabases::newRow(b, "appended to what the box holds") << "O" << int(Qt::Key_Apostrophe) << "'" << "O'" << 3;
        // The trailing blank is ignored when positioning, so "O " still finds O'Higgins.
        TestDatabases::newRow(b, "space without check boxes goes to the box") << "O" << int(Qt::Key_Space) << " " << "O " << 3;
        // "x" is left, which finds xab on row 0.
        TestDatabases::newRow(b, "backspace removes the last character") << "xa" << int(Qt::Key_Backspace) << "" << "x" << 0;
        // F3 changes nothing: the selection cleared by the test stays empty and focus stays in the
        // list.
        TestDatabases::newRow(b, "function key types nothing") << "ab" << int(Qt::Key_F3) << "" << "ab" << -1;
        // "1" goes to the box, but no name starts with it, so nothing is selected.
        TestDatabases::newRow(b, "keypad digit") << "" << int(Qt::Key_1) << "1" << "1" << -1;
    }
}

void TestListWindow::typingInList()
{
    QFETCH(QString, backend);
    QFETCH(QString, before);
    QFETCH(int, key);
    QFETCH(QString, text);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    auto w = openWindow(ListSql);
    box(*w, 0)->setEditText(before);
    QTreeView *view = list(*w);
    view->setFocus();
    // The selection is cleared so that -1 shows that nothing was positioned.
    view->selectionModel()->clearSelection();
    // The key with the text the keyboard gives it (a keypad digit carries its modifier).
    const Qt::KeyboardModifiers modifiers = text == "1" ? Qt::KeypadModifier : Qt::NoModifier;
    // The event is built by hand so it carries the text and, for the keypad digit, the keypad
    // modifier.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(view, &press);
    QTEST(box(*w, 0)->currentText(), "after");
    QTEST(selectedRow(*w), "selected");
    // Focus goes to box 0 for every key but F3.
    QCOMPARE(box(*w, 0)->hasFocus(), key != Qt::Key_F3);
}

// --- Acceptance, cancellation, quantities ---------------------------------------------------

void TestListWindow::acceptance_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<bool>("checkBoxes");
    QTest::addColumn<QString>("campo");
    QTest::addColumn<QStringList>("cmps");
    QTest::addColumn<QList<int>>("checkedRows");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("valor");
    QTest::addColumn<QStringList>("valores");
    QTest::addColumn<QString>("campoAfter");
    for (const QString &b : TestDatabases::backends()) {
        // Row 1 is A2: IMPORTE gives "9", and names in CmpsDevueltos are matched with any letter
        // case and surrounding blanks.
        TestDatabases::newRow(b, "single row, third column, values by name")
            << false << "IMPORTE" << QStringList{"codigo", " OBS ", "NOMBRE"} << QList<int>{} << 1 << "9"
            << QStringList{"A2", "dos", "ABC"} << "IMPORTE";
        // With no field, ValorDevuelto takes the value read last, OBS of row 4: "cinco".
        TestDatabases::newRow(b, "single row without a field: value read last")
            << false << "" << QStringList{"OBS"} << QList<int>{} << 4 << "cinco" << QStringList{"cinco"} << "";
        // Without a click, Return takes the row selected at opening, row 0: xab and A1.
        TestDatabases::newRow(b, "no click: the row highlighted at opening")
            << false << "NOMBRE" << QStringList{"CODIGO"} << QList<int>{} << -1 << "xab" << QStringList{"A1"} << "NOMBRE";
        // With check boxes and nothing checked, ValorDevuelto keeps "antes" and Valores is empty.
        TestDatabases::newRow(b, "check boxes, none checked") << true << "CODIGO" << QStringList{} << QList<int>{} << 1
                                                              << "antes" << QStringList{} << "CODIGO";
        // Rows 4 then 1 are checked, but the values come in row order, and the empty field becomes
        // the first column, NOMBRE.
        TestDatabases::newRow(b, "check boxes, empty field is the first column")
            << true << "" << QStringList{} << QList<int>{4, 1} << 0 << "antes" << QStringList{"ABC", "Árbol"} << "NOMBRE";
        // With check boxes, the checked row 2 gives A3 whatever row is selected.
        TestDatabases::newRow(b, "check boxes by field, whatever is selected")
            << true << "codigo" << QStringList{} << QList<int>{2} << 0 << "antes" << QStringList{"A3"} << "codigo";
    }
}

void TestListWindow::acceptance()
{
    QFETCH(QString, backend);
    QFETCH(bool, checkBoxes);
    QFETCH(QString, campo);
    QFETCH(QStringList, cmps);
    QFETCH(QList<int>, checkedRows);
    QFETCH(int, selected);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    // ValorDevuelto is set to "antes" beforehand, so the rows where it stays "antes" show that
    // acceptance did not write it.
    auto w = openWindow(ListSql, [&](Lib_FrmCons3 &f) {
        f.CheckBoxes = checkBoxes;
        f.CampoDevuelto = campo;
        f.ValorDevuelto = QStringLiteral("antes");
        if (!cmps.isEmpty()) {
            f.CmpsDevueltos = newCollection();
            for (const QString &c : cmps)
                f.CmpsDevueltos->append(c);
        }
    });
    for (int row : checkedRows) {
        QTreeView *view = list(*w);
        // Even rows are checked by selecting them and pressing Space, odd rows by a click 10
        // pixels into the check column.
        if (row % 2 == 0) { // the space bar on the selected row
            selectInList(*w, row);
            KeyPresses::keyInFocus(Qt::Key_Space);
        } else { // a click on the check mark of the row
            const QRect cell = view->visualRect(rows(*w)->index(row, 0));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 10, cell.center().y()));
        }
        QVERIFY2(isChecked(*w, row), "the row was not checked");
        // With check boxes on, Space checks the row and types nothing into box 0.
        QCOMPARE(box(*w, 0)->currentText(), QString());
    }
    if (selected >= 0)
        selectInList(*w, selected);
    else
        list(*w)->setFocus();
    KeyPresses::keyInFocus(Qt::Key_Return);
    QVERIFY(!w->isVisible());
    QVERIFY(m_dialogs->errors().isEmpty());
    QTEST(w->ValorDevuelto.toString(), "valor");
    QTEST(texts(w->Valores), "valores");
    QFETCH(QString, campoAfter);
    QCOMPARE(w->CampoDevuelto.toUpper(), campoAfter.toUpper());
    // Without UsaCantidades, Cantidades is handed back empty.
    QCOMPARE(w->Cantidades->size(), 0);
}

void TestListWindow::doubleClick_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<bool>("checkBoxes");
    // Row -1 means a point 10 pixels below the last row, in the empty part of the list.
    QTest::addColumn<int>("clickedRow"); // -1: the blank part of the list below the rows
    QTest::addColumn<QString>("valor");
    QTest::addColumn<QStringList>("valores");
    for (const QString &b : TestDatabases::backends()) {
        TestDatabases::newRow(b, "on a row") << false << 2 << "A3" << QStringList{};
        // Row 1 was checked with Space, so the checked A2 is handed back while ValorDevuelto keeps
        // "antes".
        TestDatabases::newRow(b, "below the rows, checked rows handed back") << true << -1 << "antes" << QStringList{"A2"};
    }
}

// A double-click anywhere in the list accepts, as the accept button does.
void TestListWindow::doubleClick()
{
    QFETCH(QString, backend);
    QFETCH(bool, checkBoxes);
    QFETCH(int, clickedRow);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    auto w = openWindow(ListSql, [&](Lib_FrmCons3 &f) {
        f.CheckBoxes = checkBoxes;
        f.CampoDevuelto = QStringLiteral("CODIGO");
        f.ValorDevuelto = QStringLiteral("antes");
    });
    if (checkBoxes) {
        selectInList(*w, 1);
        KeyPresses::keyInFocus(Qt::Key_Space);
    }
    QTreeView *view = list(*w);
    const QRect lastRow = view->visualRect(rows(*w)->index(rows(*w)->rowCount() - 1, 1));
    // Five rows leave room below the last one, which the -1 row needs.
    QVERIFY(lastRow.bottom() + 10 < view->viewport()->height());
    const QPoint at = clickedRow >= 0 ? view->visualRect(rows(*w)->index(clickedRow, 1)).center()
                                      : QPoint(lastRow.center().x(), lastRow.bottom() + 10);
    // What the platform sends for a double-click: press, release, double-click, release.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(!w->isVisible());
    QVERIFY(m_dialogs->errors().isEmpty());
    QTEST(w->ValorDevuelto.toString(), "valor");
    QTEST(texts(w->Valores), "valores");
}

void TestListWindow::cancellation_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("how");
    for (const QString &b : TestDatabases::backends()) {
        TestDatabases::newRow(b, "escape in a box") << "escape";
        TestDatabases::newRow(b, "cancel button") << "button";
        TestDatabases::newRow(b, "close box") << "close";
    }
}

void TestListWindow::cancellation()
{
    QFETCH(QString, backend);
    QFETCH(QString, how);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    // ValorDevuelto and CmpsDevueltos are set beforehand, so the checks below show that cancelling
    // clears them.
    auto w = openWindow(ListSql, [](Lib_FrmCons3 &f) {
        f.ValorDevuelto = QStringLiteral("antes");
        f.CmpsDevueltos = newCollection();
    });
    selectInList(*w, 1);
    if (how == "escape") {
        box(*w, 0)->setFocus();
        KeyPresses::keyInFocus(Qt::Key_Escape);
    } else if (how == "button") {
        QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("CmdCancelar")), Qt::LeftButton);
    } else {
        w->close();
    }
    QVERIFY(!w->isVisible());
    // Cancelling leaves an empty QString, not a null QVariant; Valores and CmpsDevueltos end up
    // null while Cantidades still exists.
    QCOMPARE(w->ValorDevuelto.typeId(), QMetaType::QString);
    QCOMPARE(w->ValorDevuelto.toString(), QString());
    QVERIFY(!w->Valores);
    QVERIFY(!w->CmpsDevueltos);
    QVERIFY(w->Cantidades);
}

void TestListWindow::quantities_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // The answers are for the prompt that Shift+Insert opens; "<cancel>" closes it without a
    // value.
    QTest::addColumn<QStringList>("answers"); // "<cancel>" cancels the prompt
    QTest::addColumn<QString>("cell");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("prompted");
    QTest::addColumn<QVariantList>("cantidades"); // handed back with the row's code
    const QVariantList none;
    for (const QString &b : TestDatabases::backends()) {
        // Row 0 (C1) starts empty: Insert makes it 1.0, checks the row, and hands back 1.0.
        TestDatabases::newRow(b, "up on an empty cell") << 0 << int(Qt::Key_Insert) << 0 << QStringList{} << "1.0" << true << false << QVariantList{1.0};
        // Delete on C2's 1 gives 0.00 and leaves the row unchecked.
        TestDatabases::newRow(b, "down from 1") << 1 << int(Qt::Key_Delete) << 0 << QStringList{} << "0.00" << false << false << none;
        // Delete on C3's 3 gives 2.0; the row was unchecked and stays so, so nothing is handed
        // back.
        TestDatabases::newRow(b, "down from 3 keeps the check") << 2 << int(Qt::Key_Delete) << 0 << QStringList{} << "2.0" << false << false << none;
        // Shift+Insert prompts, and the typed 3 shows with two decimals and checks the row.
        TestDatabases::newRow(b, "entry of 3") << 1 << int(Qt::Key_Insert) << int(Qt::ShiftModifier) << QStringList{"3"} << "3.00" << true << true << QVariantList{3.0};
        TestDatabases::newRow(b, "entry of 2.5") << 0 << int(Qt::Key_Insert) << int(Qt::ShiftModifier) << QStringList{"2.5"} << "2.50" << true << true << QVariantList{2.5};
        // A cancelled prompt leaves C3's 3 as it was.
        TestDatabases::newRow(b, "entry cancelled changes nothing") << 2 << int(Qt::Key_Insert) << int(Qt::ShiftModifier) << QStringList{"<cancel>"} << "3" << false << true << none;
        // Entering 0 shows 0.00 and leaves the row unchecked.
        TestDatabases::newRow(b, "entry of 0 clears") << 2 << int(Qt::Key_Insert) << int(Qt::ShiftModifier) << QStringList{"0"} << "0.00" << false << true << none;
        // Ctrl+Insert neither adds nor prompts.
        TestDatabases::newRow(b, "ctrl+insert does nothing") << 1 << int(Qt::Key_Insert) << int(Qt::ControlModifier) << QStringList{} << "1" << false << false << none;
        TestDatabases::newRow(b, "keypad insert is insert") << 0 << int(Qt::Key_Insert) << int(Qt::KeypadModifier) << QStringList{} << "1.0" << true << false << QVariantList{1.0};
    }
}

void TestListWindow::quantities()
{
    QFETCH(QString, backend);
    QFETCH(int, row);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QStringList, answers);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    for (const QString &a : answers)
        m_dialogs->textAnswers.enqueue(a == "<cancel>" ? std::nullopt : std::optional<QString>(a));
    auto w = openWindow(QuantitySql, [](Lib_FrmCons3 &f) {
        f.UsaCantidades = true;
        f.CheckBoxes = true;
    });
    // IndiceColumna counts from 1, so the third column, index 2 in the model, gives 3.
    const int q = w->IndiceColumna(QStringLiteral("**Cantidad**")) - 1;
    QCOMPARE(q, 2);
    selectInList(*w, row);
    KeyPresses::keyInFocus(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(m_dialogs->errors().isEmpty());
    QTEST(cell(*w, row, q), "cell");
    QTEST(isChecked(*w, row), "checked");
    QFETCH(bool, prompted);
    QCOMPARE(m_dialogs->shown.size(), prompted ? 1 : 0);
    if (prompted) {
        QCOMPARE(m_dialogs->shown[0].text, QStringLiteral("Ingrese la Cantidad del Articulo..."));
        QCOMPARE(m_dialogs->shown[0].title, QStringLiteral("Carga de Datos"));
        // The prompt proposes the cell's current text: "", "1" and "3" for rows 0, 1 and 2.
        QCOMPARE(m_dialogs->shown[0].proposed, QStringList({"", "1", "3"})[row]);
    }

    // Acceptance hands the quantities back beside the values of the checked rows.
    KeyPresses::keyInFocus(Qt::Key_Return);
    QVERIFY(!w->isVisible());
    QFETCH(QVariantList, cantidades);
    QCOMPARE(*w->Cantidades, cantidades);
    const QStringList codes{"C1", "C2", "C3"};
    // No CampoDevuelto is set, so Valores gets the first column, CODIGO, of the row that holds a
    // quantity.
    QCOMPARE(texts(w->Valores), cantidades.isEmpty() ? QStringList() : QStringList{codes[row]});
}

void TestListWindow::demoQuantityLookup_data()
{
    // The rows come from addBackendRows; this test fetches only the backend.
    TestDatabases::addBackendRows("the demo database's quantity view");
}

void TestListWindow::demoQuantityLookup()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    auto w = openWindow(QStringLiteral("SELECT * FROM V_CARGA_CANTIDADES ORDER BY CODIGO"), [](Lib_FrmCons3 &f) {
        f.UsaCantidades = true;
        f.CheckBoxes = true;
        f.CampoDevuelto = QStringLiteral("CODIGO");
    });
    // The demo view's quantity column must be found and must not be its first column.
    const int q = w->IndiceColumna(QStringLiteral("**Cantidad**")) - 1;
    QVERIFY(q > 0);
    QVERIFY(rows(*w)->rowCount() > 2);
    selectInList(*w, 2);
    KeyPresses::keyInFocus(Qt::Key_Insert);
    KeyPresses::keyInFocus(Qt::Key_Insert);
    // Two Inserts on row 2 give 2.0 in its quantity cell.
    QCOMPARE(cell(*w, 2, q), QStringLiteral("2.0"));
    KeyPresses::keyInFocus(Qt::Key_Return);
    QVERIFY(m_dialogs->errors().isEmpty());
    QCOMPARE(w->Valores->size(), 1);
    // CampoDevuelto is CODIGO, compared with column 0 of row 2.
    QCOMPARE(w->Valores->value(0).toString(), cell(*w, 2, 0));
    QCOMPARE(*w->Cantidades, QVariantList{2.0});
}

void TestListWindow::quantityInCommaLocale_data()
{
    // The rows come from addBackendRows; this test fetches only the backend.
    TestDatabases::addBackendRows("decimal comma");
}

// A quantity written with the locale's decimal comma is read back with it: 2,5 and one more
// make 3,5, not 3.
void TestListWindow::quantityInCommaLocale()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    // The scope guard puts the previous default locale back even when a check fails and returns
    // early.
    const auto restore = qScopeGuard([&] { QLocale::setDefault(previous); });
    m_dialogs->textAnswers.enqueue(QStringLiteral("2,5"));
    auto w = openWindow(QuantitySql, [](Lib_FrmCons3 &f) { f.UsaCantidades = true; });
    selectInList(*w, 0);
    KeyPresses::keyInFocus(Qt::Key_Insert, Qt::ShiftModifier);
    // The typed "2,5" is read with the decimal comma and written back as 2,50.
    QCOMPARE(cell(*w, 0, 2), QStringLiteral("2,50"));
    KeyPresses::keyInFocus(Qt::Key_Insert);
    // If "2,50" were misread, the step would not give 3,5.
    QCOMPARE(cell(*w, 0, 2), QStringLiteral("3,5"));
    KeyPresses::keyInFocus(Qt::Key_Return);
    QCOMPARE(w->Cantidades->value(0).toDouble(), 3.5);
    QCOMPARE(w->ValorDevuelto.toString(), QString()); // no field named: nothing read
}

void TestListWindow::negativeQuantity_data()
{
    // The rows come from addBackendRows; this test fetches only the backend.
    TestDatabases::addBackendRows("minus two typed");
}

// A negative quantity is refused with a word to the operator; the cell and its mark stay.
void TestListWindow::negativeQuantity()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    m_dialogs->textAnswers.enqueue(QStringLiteral("-2"));
    auto w = openWindow(QuantitySql, [](Lib_FrmCons3 &f) {
        f.UsaCantidades = true;
        f.CheckBoxes = true;
        f.CampoDevuelto = QStringLiteral("CODIGO");
    });
    selectInList(*w, 2);
    KeyPresses::keyInFocus(Qt::Key_Insert); // 3 becomes 4.0 and checks the row
    KeyPresses::keyInFocus(Qt::Key_Insert, Qt::ShiftModifier);
    QVERIFY(m_dialogs->errors().isEmpty());
    // Two dialogs: the prompt, then the warning about the negative value; no error report.
    QCOMPARE(m_dialogs->shown.size(), 2);
    QCOMPARE(m_dialogs->shown[0].kind, QStringLiteral("prompt"));
    QCOMPARE(m_dialogs->shown[1].kind, QStringLiteral("message"));
    QCOMPARE(m_dialogs->shown[1].title, QStringLiteral("Carga de Datos"));
    QCOMPARE(m_dialogs->shown[1].text, QStringLiteral("La cantidad no puede ser negativa."));
    QCOMPARE(m_dialogs->shown[1].icon, OperatorDialogs::Icon::Warning);
    // The refused -2 leaves 4.0 and the check in place, and the window stays open.
    QCOMPARE(cell(*w, 2, 2), QStringLiteral("4.0"));
    QVERIFY(isChecked(*w, 2));
    QVERIFY(w->isVisible());
    KeyPresses::keyInFocus(Qt::Key_Return);
    QCOMPARE(texts(w->Valores), QStringList{"C3"});
    QCOMPARE(*w->Cantidades, QVariantList{4.0});
}

void TestListWindow::quantityErrors_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("selectFirst");
    QTest::addColumn<int>("key");
    // Only this one answer is queued, for the first report.
    QTest::addColumn<int>("answer"); // to the first report; the next one gives up
    for (const QString &b : TestDatabases::backends()) {
        // Insert with no selected row; the answer's effect is given by the row name.
        TestDatabases::newRow(b, "no selected row, retried") << QuantitySql << false << int(Qt::Key_Insert) << 4;
        // ListSql has no quantity column, so the key finds nothing to change.
        TestDatabases::newRow(b, "no quantity column, retried") << ListSql << true << int(Qt::Key_Insert) << 4;
        TestDatabases::newRow(b, "no selected row, ignored") << QuantitySql << false << int(Qt::Key_Insert) << 5;
        TestDatabases::newRow(b, "no quantity column, ignored") << ListSql << true << int(Qt::Key_Delete) << 5;
    }
}

void TestListWindow::quantityErrors()
{
    QFETCH(QString, backend);
    QFETCH(QString, sql);
    QFETCH(bool, selectFirst);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    auto w = openWindow(sql, [](Lib_FrmCons3 &f) { f.UsaCantidades = true; });
    selectInList(*w, 0);
    // Ctrl+click on the selected row deselects it.
    if (!selectFirst) { // Ctrl+click takes the mark off the highlighted row
        const QRect cell = list(*w)->visualRect(rows(*w)->index(0, 1));
        QTest::mouseClick(list(*w)->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
        QCOMPARE(selectedRow(*w), -1);
    }
    QFETCH(int, key);
    QFETCH(int, answer);
    // Columns 0 and 1 are kept so the check after the key shows that nothing was written.
    const QStringList before = column(*w, 0) + column(*w, 1);
    m_dialogs->errorAnswers.enqueue(answer);
    KeyPresses::keyInFocus(Qt::Key(key));
    // Ignoring the failed read leaves nothing to write to: that is reported too.
    QCOMPARE(m_dialogs->errors().size(), 2);
    QCOMPARE(m_dialogs->errors()[0].title, QStringLiteral("ListView1_KeyDown"));
    QCOMPARE(m_dialogs->errors()[1].title, QStringLiteral("ListView1_KeyDown"));
    QCOMPARE(column(*w, 0) + column(*w, 1), before);
    QVERIFY(w->isVisible());
}

void TestListWindow::unknownReturnFields_data()
{
    TestDatabases::addBackendColumn();
    QTest::addColumn<bool>("checkBoxes");
    QTest::addColumn<QString>("campo");
    QTest::addColumn<QStringList>("cmps");
    QTest::addColumn<QString>("named");
    for (const QString &b : TestDatabases::backends()) {
        // NO_EXISTE is not a column.
        TestDatabases::newRow(b, "single row, CampoDevuelto") << false << "NO_EXISTE" << QStringList{"CODIGO"} << "NO_EXISTE";
        // NOMBRES is not a column, though NOMBRE is, so it is not matched to NOMBRE.
        TestDatabases::newRow(b, "single row, a name of CmpsDevueltos")
            << false << "NOMBRE" << QStringList{"CODIGO", "NOMBRES"} << "NOMBRES";
        // PRECIO is not a column of ListSql.
        TestDatabases::newRow(b, "check boxes, CampoDevuelto") << true << "PRECIO" << QStringList{} << "PRECIO";
    }
}

// A field to hand back that names no column: the operator is told which, nothing is handed
// back (not another column's value), and the window stays open for Escape.
void TestListWindow::unknownReturnFields()
{
    QFETCH(QString, backend);
    QFETCH(bool, checkBoxes);
    QFETCH(QString, campo);
    QFETCH(QStringList, cmps);
    QFETCH(QString, named);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    auto w = openWindow(ListSql, [&](Lib_FrmCons3 &f) {
        f.CheckBoxes = checkBoxes;
        f.CampoDevuelto = campo;
        f.ValorDevuelto = QStringLiteral("antes");
        f.CmpsDevueltos = newCollection();
        for (const QString &c : cmps)
            f.CmpsDevueltos->append(c);
    });
    // Rows 1 and 3 are selected in turn, and checked when there are check boxes.
    for (int row : {1, 3}) {
        selectInList(*w, row);
        if (checkBoxes)
            KeyPresses::keyInFocus(Qt::Key_Space);
    }
    // Return and the accept button each try to accept, and each brings one report.
    KeyPresses::keyInFocus(Qt::Key_Return);
    QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("CmdAceptar")), Qt::LeftButton);

    QCOMPARE(m_dialogs->shown.size(), 2);
    for (const ScriptedDialogs::Shown &report : std::as_const(m_dialogs->shown)) {
        QCOMPARE(report.kind, QStringLiteral("message"));
        QVERIFY(report.icon == OperatorDialogs::Icon::Critical);
        QCOMPARE(report.title, QStringLiteral("HScroll1_Change"));
        // Each report names the missing field, as the data row gives it.
        QCOMPARE(report.text, QStringLiteral("El campo a devolver \"%1\" no es una columna de la consulta. No se devuelve ningún valor.").arg(named));
    }
    QVERIFY(w->isVisible());
    // A failed acceptance leaves ValorDevuelto at "antes", Valores with no texts, and
    // CampoDevuelto as it was.
    QCOMPARE(w->ValorDevuelto.toString(), QStringLiteral("antes"));
    QCOMPARE(texts(w->Valores), QStringList());
    QCOMPARE(w->CampoDevuelto, campo);

    box(*w, 0)->setFocus();
    // Escape then cancels as usual: nothing picked, and ValorDevuelto empty.
    KeyPresses::keyInFocus(Qt::Key_Escape);
    QVERIFY(!w->isVisible());
    QVERIFY(!w->picked());
    QCOMPARE(w->ValorDevuelto.toString(), QString());
}

void TestListWindow::modalRoundTrip_data()
{
    // The rows come from addBackendRows; this test fetches only the backend.
    TestDatabases::addBackendRows("lookup shows it modally");
}

void TestListWindow::modalRoundTrip()
{
    QFETCH(QString, backend);
    TARVELO_OPEN_TEST_DATABASE(backend);
    TARVELO_EXEC_TEST_SQL(ListFixture);
    // No openWindow here: showModal itself loads and shows the window.
    Lib_FrmCons3 w;
    w.Sql = ListSql;
    w.CampoDevuelto = QStringLiteral("CODIGO");
    // With OrdenarPorLwv set, the list opens sorted, as the sort indicator shows.
    w.OrdenarPorLwv = true;
    bool typed = false;
    // The zero-delay timer runs inside the event loop that showModal starts, where it types like
    // the operator. A failing QVERIFY in it returns only from the lambda.
    QTimer::singleShot(0, this, [&] {
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(box(w, 0)->hasFocus()); // the operator can type at once
        KeyPresses::typeInFocus("ñ");
        // Return accepts, which ends the modal loop with Accepted.
        KeyPresses::keyInFocus(Qt::Key_Return);
        typed = true;
    });
    QCOMPARE(w.showModal(), int(QDialog::Accepted));
    QVERIFY(typed);
    QVERIFY(list(w)->header()->isSortIndicatorShown());
    // "ñ" finds ÑANDÚ, whose CODIGO is A3.
    QCOMPARE(w.ValorDevuelto.toString(), QStringLiteral("A3"));
}

// QTEST_MAIN supplies main(), sets up the application object and runs every private slot for each
// of its data rows.
QTEST_MAIN(TestListWindow)
#include "tst_listwindow.moc"
