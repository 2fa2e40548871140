// The list window's logic without a window: layout arithmetic, F5 statements, colours,
// quantities, the row store's search and sorting, and the row model's contract.
#include "ListAcceptance.h"
#include "ListLogic.h"
#include "RowModel.h"
#include "RowStore.h"
#include "SearchFilter.h"

#include <QAbstractItemModelTester>
#include <QtTest>

using namespace ListLogic;

namespace {
// The width of the store is taken from the first row, or 1 when there are no rows, so every row
// given must have that many cells.
RowStore storeOf(const QList<QStringList> &rows)
{
    RowStore store;
    store.reset(rows.isEmpty() ? 1 : int(rows.first().size()));
    for (const QStringList &row : rows) {
        const std::vector<QString> cells(row.begin(), row.end());
        store.appendRow(cells);
    }
    return store;
}

// Reads one column top to bottom in the store's current order, which is what sorting and searching
// change.
QStringList columnOf(const RowStore &store, int column)
{
    QStringList values;
    for (int r = 0; r < store.rowCount(); ++r)
        values.append(store.text(r, column));
    return values;
}
} // namespace

class TestListLogic : public QObject
{
    Q_OBJECT
private slots:
    void loadLayout_data();
    void loadLayout();
    void resize_data();
    void resize();
    void filter_data();
    void filter();
    void stock_data();
    void stock();
    void colour_data();
    void colour();
    void captionsAndColumns();
    void valueText_data();
    void valueText();
    void quantities_data();
    void quantities();
    void quantityKeys_data();
    void quantityKeys();
    void acceptance_data();
    void acceptance();
    void prefixSearch_data();
    void prefixSearch();
    void searchFollowsSortAndEdits();
    void sorting_data();
    void sorting();
    void modelContract();
};

void TestListLogic::loadLayout_data()
{
    QTest::addColumn<QList<double>>("widths");
    QTest::addColumn<double>("screen");
    QTest::addColumn<QList<double>>("boxLefts");
    QTest::addColumn<QList<double>>("boxWidths");
    QTest::addColumn<double>("listWidth");
    QTest::addColumn<double>("picWidth");
    QTest::addColumn<double>("hScrollWidth");
    QTest::addColumn<double>("windowWidth");

    // The lefts are the running sums (0, 1000). Each box is 50 narrower than its column. The list
    // is the sum 3000.5 plus 360, the window is the list plus 280, and the picture is the list
    // rounded half to even.
    QTest::newRow("two columns on a wide screen") << QList<double>{1000, 2000.5} << 19200.0 << QList<double>{0, 1000}
                                                  << QList<double>{950, 1950.5} << 3360.5 << 3360.0 << 3000.5 << 3640.5;
    // 2360.5 rounds to 2360, the even neighbour, while the list and window keep the half.
    QTest::newRow("half twip rounds to even") << QList<double>{1000.5, 1000} << 19200.0 << QList<double>{0, 1000.5}
                                              << QList<double>{950.5, 950} << 2360.5 << 2360.0 << 2000.5 << 2640.5;
    // With no columns, only the fixed margins remain: a list of 360 and a window of 640.
    QTest::newRow("no columns") << QList<double>{} << 19200.0 << QList<double>{} << QList<double>{} << 360.0 << 360.0
                                << 0.0 << 640.0;
    QTest::newRow("picFields 32700 wide") << QList<double>{32340} << 19200.0 << QList<double>{0}
                                          << QList<double>{32290} << 32700.0 << 32700.0 << 32340.0 << 18720.0;
    // boxLefts is left empty, so the check at the if compares only how many lefts there are, 200.
    QTest::newRow("200 columns") << QList<double>(200, 900) << 19200.0 << QList<double>{}
                                 << QList<double>{} << 180360.0 << 180360.0 << 180000.0 << 18720.0;
    // 18480 + 360 = 18840 = 19200 − 360. From this list width on, the window is held at 18720,
    // that is 19200 − 480.
    QTest::newRow("list as wide as the screen less 360") << QList<double>{18480} << 19200.0 << QList<double>{0}
                                                         << QList<double>{18430} << 18840.0 << 18840.0 << 18480.0 << 18720.0;
    // One twip narrower, the list 18839 is below the limit, so the window is still list + 280 =
    // 19119.
    QTest::newRow("list just narrower than that") << QList<double>{18479} << 19200.0 << QList<double>{0}
                                                  << QList<double>{18429} << 18839.0 << 18839.0 << 18479.0 << 19119.0;
}

void TestListLogic::loadLayout()
{
    QFETCH(QList<double>, widths);
    QFETCH(double, screen);
    const LoadLayout layout = ListLogic::loadLayout(widths, screen);
    QFETCH(QList<double>, boxLefts);
    QFETCH(QList<double>, boxWidths);
    // Compares whole lists only when the row gives them, or when there are no columns; the
    // 200-column row is checked by count alone.
    if (!boxLefts.isEmpty() || widths.isEmpty()) {
        QCOMPARE(layout.boxLefts, boxLefts);
        QCOMPARE(layout.boxWidths, boxWidths);
    }
    QCOMPARE(layout.boxLefts.size(), widths.size());
    QTEST(layout.listWidth, "listWidth");
    QTEST(layout.picFieldsWidth, "picWidth");
    QTEST(layout.hScrollWidth, "hScrollWidth");
    QTEST(layout.windowWidth, "windowWidth");
}

void TestListLogic::resize_data()
{
    QTest::addColumn<double>("w");
    QTest::addColumn<double>("h");
    QTest::addColumn<ResizeLayout>("expected");

    ResizeLayout before;
    // The same starting layout is built again in resize, so each expected row only has to state
    // what changes.
    before.frame = {0, 0, 4800, 700};
    before.hScroll = {0, 0, 100, 255};
    before.picFields = {0, 0, 5000, 5000};
    before.listView = {0, 0, 4000, 4000};
    ResizeLayout normal = before;
    // With 9000 × 6000, picFields is 9000 − 120 wide and 6000 − 1180 high. The list is 20 narrower
    // and 700 + 600 shorter (3520). The frame is centred, left (9000 − 4800) / 2 = 2100, with top
    // 6000 − 700 − 420 = 4880.
    normal.picFields = {0, 0, 8880, 4820};
    normal.listView = {0, 0, 8860, 3520};
    normal.frame = {2100, 4880, 4800, 700};
    // The scroll bar sits 120 above picFields' bottom: 4820 − 255 − 120 = 4445.
    normal.hScroll = {0, 4820 - 255 - 120, 8880, 255};
    QTest::newRow("9000 x 6000 with a 700-high frame") << 9000.0 << 6000.0 << normal;

    ResizeLayout tiny = before;
    // The frame is still placed from the window size, left (100 − 4800) / 2 = −2350, even though
    // picFields refused to shrink.
    tiny.frame = {-2350, 100 - 700 - 420, 4800, 700};
    // The scroll bar follows the picFields height that was kept, 5000, and keeps its old width of
    // 100.
    tiny.hScroll = {0, 5000 - 255 - 120, 100, 255};
    tiny.listView = {0, 0, 4980, 5000 - 700 - 600}; // from the picFields width it kept
    QTest::newRow("too small: refused sizes stay") << 100.0 << 100.0 << tiny;
}

void TestListLogic::resize()
{
    QFETCH(double, w);
    QFETCH(double, h);
    QFETCH(ResizeLayout, expected);
    ResizeLayout before;
    before.frame = {0, 0, 4800, 700};
    before.hScroll = {0, 0, 100, 255};
    before.picFields = {0, 0, 5000, 5000};
    before.listView = {0, 0, 4000, 4000};
    const ResizeLayout after = resizeLayout(before, w, h);
    QCOMPARE(after.picFields.height, expected.picFields.height);
    QCOMPARE(after.picFields.width, expected.picFields.width);
    QCOMPARE(after.listView.height, expected.listView.height);
    QCOMPARE(after.listView.width, expected.listView.width);
    QCOMPARE(after.frame.top, expected.frame.top);
    QCOMPARE(after.frame.left, expected.frame.left);
    QCOMPARE(after.hScroll.top, expected.hScroll.top);
    QCOMPARE(after.hScroll.width, expected.hScroll.width);
}

void TestListLogic::filter_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("neither where nor order by") << "SELECT A FROM T" << "A" << "ab"
                                                << "SELECT A FROM T where A like '%ab%' ";
    // The condition is put before ORDER BY; the blank before "where" and the one the original
    // statement had before ORDER BY make two blanks.
    QTest::newRow("order by stays last, two blanks at the joint")
        << "SELECT A FROM T ORDER BY A" << "A" << "ab" << "SELECT A FROM T  where A like '%ab%' ORDER BY A";
    // An existing WHERE is extended with "and", and the new condition comes before the order
    // clause.
    QTest::newRow("where joins with and") << "SELECT A FROM T WHERE B = 1 order by A" << "C" << "x"
                                          << "SELECT A FROM T WHERE B = 1  and C like '%x%' order by A";
    // ORDEN is not ORDER BY, so nothing is cut and the condition goes at the end.
    QTest::newRow("order without order by appends at the end") << "SELECT ORDEN FROM T" << "ORDEN" << "7"
                                                               << "SELECT ORDEN FROM T where ORDEN like '%7%' ";
    QTest::newRow("blanks around the text kept") << "SELECT A FROM T" << "A" << " ab "
                                                 << "SELECT A FROM T where A like '% ab %' ";
    QTest::newRow("empty text accepts any value") << "SELECT A FROM T" << "A" << ""
                                                  << "SELECT A FROM T where A like '%%' ";
    // Only apostrophes are doubled; that alone keeps the text inside the quoted pattern in the
    // three rows that follow.
    QTest::newRow("apostrophe doubled") << "SELECT A FROM T" << "A" << "O'Higgins"
                                        << "SELECT A FROM T where A like '%O''Higgins%' ";
    QTest::newRow("statement breaker stays inside the pattern")
        << "SELECT A FROM T" << "A" << "'; DROP TABLE x; --" << "SELECT A FROM T where A like '%''; DROP TABLE x; --%' ";
    QTest::newRow("always-true condition stays inside the pattern")
        << "SELECT A FROM T" << "A" << "' OR '1'='1" << "SELECT A FROM T where A like '%'' OR ''1''=''1%' ";
    // % and _ are not escaped, so they keep their LIKE meaning inside the pattern.
    QTest::newRow("pattern characters stay") << "SELECT A FROM T" << "A" << "5%_"
                                             << "SELECT A FROM T where A like '%5%_%' ";
    // A field named by its alias, in any letter case, is tested through its expression in
    // parentheses, since an alias cannot be used in WHERE.
    QTest::newRow("aliased column tested by its value")
        << "SELECT CODIGO, DESCRIPCION AS ARTICULO FROM T ORDER BY DESCRIPCION" << "articulo" << "ac"
        << "SELECT CODIGO, DESCRIPCION AS ARTICULO FROM T  where (DESCRIPCION) like '%ac%' ORDER BY DESCRIPCION";
    QTest::newRow("computed column tested by its value")
        << "SELECT TOP 10 CODIGO, PRECIO1 * 1.21 AS PVP FROM T WHERE SUSPENDIDO = 0" << "PVP" << "3001"
        << "SELECT TOP 10 CODIGO, PRECIO1 * 1.21 AS PVP FROM T WHERE SUSPENDIDO = 0 and (PRECIO1 * 1.21) like '%3001%' ";
    QTest::newRow("alias without AS, function with commas")
        << "SELECT CODIGO, COALESCE(NOMBRE, 'x, y') NOMBRE_O_X FROM T" << "NOMBRE_O_X" << "a"
        << "SELECT CODIGO, COALESCE(NOMBRE, 'x, y') NOMBRE_O_X FROM T where (COALESCE(NOMBRE, 'x, y')) like '%a%' ";
    // A plain column that is matched by its unqualified name is tested by that name.
    QTest::newRow("qualified plain column") << "SELECT T.CODIGO FROM T" << "CODIGO" << "1"
                                            << "SELECT T.CODIGO FROM T where CODIGO like '%1%' ";
    QTest::newRow("a column named like a keyword") << "SELECT xorder, xwhere FROM T" << "xorder" << "1"
                                                   << "SELECT xorder, xwhere FROM T where xorder like '%1%' ";
    // WHERE and ORDER BY inside quoted literals are not taken as clauses. Here the real WHERE is
    // found and extended with "and".
    QTest::newRow("keywords inside a literal") << "SELECT A FROM T WHERE B <> 'order by where'" << "A" << "1"
                                               << "SELECT A FROM T WHERE B <> 'order by where' and A like '%1%' ";
    QTest::newRow("a quoted column named xorder by")
        << "SELECT \"xorder by\", B FROM T ORDER BY \"xorder by\"" << "xorder by" << "1"
        << "SELECT \"xorder by\", B FROM T  where \"xorder by\" like '%1%' ORDER BY \"xorder by\"";
    QTest::newRow("a literal holding order by before the order by")
        << "SELECT A FROM T WHERE B <> 'x order by y' ORDER BY A" << "A" << "1"
        << "SELECT A FROM T WHERE B <> 'x order by y'  and A like '%1%' ORDER BY A";
    // A bracketed name keeps its qualifier and brackets in the condition.
    QTest::newRow("a qualified name in brackets")
        << "SELECT T.[xorder by] FROM T" << "xorder by" << "1" << "SELECT T.[xorder by] FROM T where T.[xorder by] like '%1%' ";
    // Clauses inside the parenthesised subquery are skipped, so the outer statement gets its first
    // WHERE.
    QTest::newRow("where and order by inside a subquery")
        << "SELECT A, (SELECT MAX(C) FROM U WHERE U.A = T.A ORDER BY 1) AS M FROM T" << "A" << "1"
        << "SELECT A, (SELECT MAX(C) FROM U WHERE U.A = T.A ORDER BY 1) AS M FROM T where A like '%1%' ";
}

void TestListLogic::filter()
{
    QFETCH(QString, sql);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QTEST(addSearchCondition(sql, field, text), "expected");
}

void TestListLogic::stock_data()
{
    QTest::addColumn<double>("reorderPoint");
    QTest::addColumn<double>("stock");
    QTest::addColumn<int>("level");
    // The levels as these rows give them: no reorder point with stock is 1, above the point is 2,
    // below is 3. At the point, with nothing at all, or with a negative point, the level is 4.
    QTest::newRow("no reorder point, stock") << 0.0 << 5.0 << 1;
    QTest::newRow("above the reorder point") << 10.0 << 12.0 << 2;
    QTest::newRow("below the reorder point") << 10.0 << 4.0 << 3;
    QTest::newRow("at the reorder point") << 10.0 << 10.0 << 4;
    QTest::newRow("nothing at all") << 0.0 << 0.0 << 4;
    QTest::newRow("negative reorder point") << -1.0 << 5.0 << 4;
}

void TestListLogic::stock()
{
    QFETCH(double, reorderPoint);
    QFETCH(double, stock);
    QTEST(stockLevel(reorderPoint, stock), "level");
}

void TestListLogic::colour_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QColor>("colour");
    // The number is read as a little-endian RGB word: 255 = 0x0000FF is red, 16711680 = 0xFF0000
    // is blue, and 32768 = 0x008000 is green 128.
    QTest::newRow("red is the low byte") << "255" << true << QColor(255, 0, 0);
    QTest::newRow("blue is the high byte") << "16711680" << true << QColor(0, 0, 255);
    QTest::newRow("blanks around") << " 32768 " << true << QColor(0, 128, 0);
    QTest::newRow("not a number") << "verde" << false << QColor();
    // The blank that Cfg gives for a missing key is no colour, so a missing setting leaves the
    // default.
    QTest::newRow("the missing key's blank") << " " << false << QColor();
    QTest::newRow("beyond 32 bits") << "99999999999" << false << QColor();
    // 16777215 = 0xFFFFFF. Anything above it, or any negative value, gives no colour.
    QTest::newRow("white is the highest") << "16777215" << true << QColor(255, 255, 255);
    QTest::newRow("above white: no colour") << "16777216" << false << QColor();
    QTest::newRow("negative: no colour") << "-1" << false << QColor();
}

void TestListLogic::colour()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const auto colour = windowsColour(text);
    QCOMPARE(colour.has_value(), valid);
    if (valid)
        QTEST(*colour, "colour");
}

void TestListLogic::captionsAndColumns()
{
    // 200 columns give 60 letters, while 4 and 0 give themselves.
    QCOMPARE(columnLetters(200), 60);
    QCOMPARE(columnLetters(4), 4);
    QCOMPARE(columnLetters(0), 0);
    QVERIFY(isPriceQuery("select * from v_ma_articulos"));
    QVERIFY(isPriceQuery("SELECT * FROM STK_MA_ARTICULOS"));
    QVERIFY(!isPriceQuery("SELECT * FROM ARTICULOS"));
    QCOMPARE(priceClass("precio3"), 3);
    QCOMPARE(priceClass("PRECIO8"), 8);
    // Only these rows are shown: 3 and 8 are read, while 9 and 10 give 0, as does a name that is
    // not a price.
    QCOMPARE(priceClass("PRECIO9"), 0);
    QCOMPARE(priceClass("PRECIO10"), 0);
    QVERIFY(isArticleQuery("select * from MIS_ARTICULOS_X"));
    QVERIFY(!isArticleQuery("select * from ARTICULO"));
    QVERIFY(showsStockColours("si"));
    QVERIFY(!showsStockColours("SI "));
    const QStringList headings{"CODIGO", "Descripción", "**Cantidad**"};
    // The index is 1-based, with 0 for no match. The name is trimmed and compared without regard
    // to letter case, so "  descripción " finds "Descripción" at 2.
    QCOMPARE(indiceColumna(headings, "  descripción "), 2);
    QCOMPARE(indiceColumna(headings, "**cantidad**"), 3);
    QCOMPARE(indiceColumna(headings, "PRECIO"), 0);
}

void TestListLogic::valueText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("text") << QVariant(QStringLiteral(" Ñandú ")) << " Ñandú ";
    QTest::newRow("null") << QVariant() << "";
    QTest::newRow("integer") << QVariant(42) << "42";
    // 9007199254740993 is 2^53 + 1, which no double can hold, so the text shows that integers are
    // not passed through a double.
    QTest::newRow("big integer") << QVariant(qlonglong(9007199254740993)) << "9007199254740993";
    QTest::newRow("numeric read as text keeps every digit") << QVariant(QStringLiteral("12345678901234567.89"))
                                                             << "12345678901234567.89";
    QTest::newRow("zero") << QVariant(0.0) << "0";
    // The sign of negative zero is kept.
    QTest::newRow("negative zero") << QVariant(-0.0) << "-0";
    QTest::newRow("price") << QVariant(7877.77) << "7877.77";
    QTest::newRow("negative price") << QVariant(-2143.98) << "-2143.98";
    // The product is not exactly 3001.7196 in binary, but the expected text is that rounded to 15
    // significant digits. 0.1 + 0.2 gives 0.3 in the same way.
    QTest::newRow("computed price, its last bit off") << QVariant(2480.76 * 1.21) << "3001.7196";
    QTest::newRow("a tenth and two") << QVariant(0.1 + 0.2) << "0.3";
    QTest::newRow("ten thousandth") << QVariant(1e-4) << "0.0001";
    // From 1e-5 down, and from 1e15 up, the text switches to exponent form, as the neighbouring
    // rows show.
    QTest::newRow("small") << QVariant(1.5e-5) << "1.5e-05";
    QTest::newRow("a million and a half") << QVariant(1234567.5) << "1234567.5";
    QTest::newRow("fifteen digits") << QVariant(123456789012345.0) << "123456789012345";
    QTest::newRow("sixteen digits") << QVariant(1e15) << "1e+15";
    QTest::newRow("huge") << QVariant(2.5e17) << "2.5e+17";
    QTest::newRow("smallest") << QVariant(5e-324) << "4.94065645841247e-324";
    QTest::newRow("not a number") << QVariant(std::nan("")) << "nan";
}

void TestListLogic::valueText()
{
    QFETCH(QVariant, value);
    QTEST(ListLogic::valueText(value), "text");
}

void TestListLogic::quantities_data()
{
    QTest::addColumn<QString>("localeName");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("two decimals, full stop") << "C" << 3.0 << 2 << "3.00";
    QTest::newRow("one decimal") << "C" << 2.0 << 1 << "2.0";
    // en_US is used with no thousands separator.
    QTest::newRow("no grouping") << "en_US" << 1234567.5 << 2 << "1234567.50";
    QTest::newRow("comma locale") << "es_ES" << 2.5 << 1 << "2,5";
    QTest::newRow("comma locale, big") << "es_ES" << 12345.25 << 2 << "12345,25";
    QTest::newRow("negative") << "C" << -1.0 << 1 << "-1.0";
}

void TestListLogic::quantities()
{
    QFETCH(QString, localeName);
    QFETCH(double, value);
    QFETCH(int, decimals);
    const QLocale locale(localeName);
    const QString written = formatQuantity(value, decimals, locale);
    QTEST(written, "text");
    QCOMPARE(quantityValue(written, locale), value);
    // Runs for every row, es_ES included: a full stop is always accepted as the decimal mark.
    QCOMPARE(quantityValue("2.5", locale), 2.5); // as the database writes numbers
    QCOMPARE(quantityValue("", locale), 0.0);
    QCOMPARE(quantityValue("abc", locale), 0.0);
    // Reading stops at the first character that is not part of a number, so "7 cajas" is 7, while
    // empty text or text with no number is 0.
    QCOMPARE(quantityValue("7 cajas", locale), 7.0);
}

void TestListLogic::quantityKeys_data()
{
    QTest::addColumn<QString>("localeName");
    QTest::addColumn<QString>("key"); // "up", "down" or "entry"
    QTest::addColumn<QString>("given"); // the cell before a step, or the typed answer
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("checked"); // -1: the mark stays as it is
    // Stepping up adds 1 and writes one decimal; it always sets the mark (1).
    QTest::newRow("up on an empty cell") << "C" << "up" << "" << "1.0" << 1;
    QTest::newRow("up on 2.5") << "C" << "up" << "2.5" << "3.5" << 1;
    QTest::newRow("down from 3 keeps the mark") << "C" << "down" << "3" << "2.0" << -1;
    // Stepping down subtracts 1 but stops at 0. Reaching 0 writes two decimals and clears the
    // mark; above 0 the mark is left as it is (−1).
    QTest::newRow("down from 1 clears and unchecks") << "C" << "down" << "1" << "0.00" << 0;
    QTest::newRow("down from empty stays at 0") << "C" << "down" << "" << "0.00" << 0;
    QTest::newRow("down from 0.5 goes to 0") << "C" << "down" << "0.5" << "0.00" << 0;
    // An entry writes two decimals and sets the mark when the value is above 0 and clears it at 0.
    // A negative entry gives no change at all.
    QTest::newRow("entry of 3") << "C" << "entry" << "3" << "3.00" << 1;
    QTest::newRow("entry of 0 unchecks") << "C" << "entry" << "0" << "0.00" << 0;
    QTest::newRow("entry that is not a number is 0") << "C" << "entry" << "mucho" << "0.00" << 0;
    QTest::newRow("negative entry is refused") << "C" << "entry" << "-2" << "<refused>" << -1;
    QTest::newRow("negative entry with a comma is refused") << "es_ES" << "entry" << "-0,5" << "<refused>" << -1;
    QTest::newRow("comma locale: up on 2,5") << "es_ES" << "up" << "2,5" << "3,5" << 1;
    QTest::newRow("comma locale: entry of 2,5") << "es_ES" << "entry" << "2,5" << "2,50" << 1;
}

void TestListLogic::quantityKeys()
{
    QFETCH(QString, localeName);
    QFETCH(QString, key);
    QFETCH(QString, given);
    QFETCH(int, checked);
    const QLocale locale(localeName);
    // A typed answer goes to quantityEntered; "up" and "down" step by +1 and −1.
    const std::optional<QuantityChange> change = key == "entry" ? quantityEntered(given, locale)
                                                                : quantityStepped(given, key == "up" ? +1 : -1, locale);
    QTEST(change ? change->text : QStringLiteral("<refused>"), "text");
    if (!change)
        return;
    // −1 in the data stands for nullopt, meaning the change leaves the check mark as it is.
    QCOMPARE(change->checked, checked < 0 ? std::nullopt : std::optional<bool>(checked == 1));
}

namespace {
// A plan written out: "unknown NO_EXISTE" alone, or its steps: "choose NOMBRE", "add A2",
// "add C2 x 1", "set 9", separated by "; ".
QString planText(const ListAcceptance::Plan &plan)
{
    // A plan with an unknown field has no steps worth showing, so only the name is written, with
    // its blanks.
    if (plan.unknownField)
        return QStringLiteral("unknown ") + *plan.unknownField;
    QStringList lines;
    for (const ListAcceptance::Step &step : plan.steps) {
        // Indexed by the step kind's integer value, so this order must follow the enumeration's
        // order.
        static const char *const names[] = {"choose", "add", "set"};
        QString line = QLatin1String(names[int(step.kind)]);
        // A failed step shows its failure number instead of the value; the quantity is added in
        // either case.
        if (step.failure)
            line += QStringLiteral(" failed %1").arg(step.failure->number());
        else if (!step.value.isEmpty())
            line += u' ' + step.value;
        if (step.quantity)
            line += QStringLiteral(" x %1").arg(*step.quantity);
        lines << line;
    }
    return lines.join(QLatin1String("; "));
}
} // namespace

void TestListLogic::acceptance_data()
{
    QTest::addColumn<bool>("checkBoxes");
    QTest::addColumn<QString>("campo");
    QTest::addColumn<QStringList>("cmps"); // {"<none>"}: no collection
    QTest::addColumn<bool>("cantidades");
    QTest::addColumn<QList<int>>("checkedRows");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("plan");
    QTest::addColumn<bool>("picks");
    const QStringList none{"<none>"};
    // Selected row 1 is ABC/A2/9/dos. The names are matched without regard to letter case or
    // blanks, codigo → A2, OBS → dos and NOMBRE → ABC, and the returned field IMPORTE sets 9.
    QTest::newRow("selected row, values by name in any case")
        << false << "IMPORTE" << QStringList{"codigo", " OBS ", "NOMBRE"} << false << QList<int>{} << 1
        << "add A2; add dos; add ABC; set 9" << true;
    QTest::newRow("unknown name of the collection: nothing at all")
        << false << "NOMBRE" << QStringList{"CODIGO", "NO_EXISTE"} << false << QList<int>{} << 3 << "unknown NO_EXISTE" << false;
    // With no field given, the value set is the last one the collection read, OBS of row 4
    // ("cinco").
    QTest::newRow("no field: the value read last") << false << "" << QStringList{"OBS"} << false << QList<int>{} << 4
                                                   << "add cinco; set cinco" << true;
    // A field made only of blanks, with no selection and no collection, gives a single bare "set"
    // and still picks a row.
    QTest::newRow("blank field: nothing read") << false << "  " << none << false << QList<int>{} << 0 << "set" << true;
    QTest::newRow("unknown field: nothing at all") << false << "NO_EXISTE" << QStringList{"CODIGO"} << false
                                                   << QList<int>{} << 2 << "unknown NO_EXISTE" << false;
    QTest::newRow("unknown field without a selected row") << false << " PRECIO " << none << false << QList<int>{} << -1
                                                          << "unknown  PRECIO " << false;
    QTest::newRow("no selected row: nothing") << false << "NOMBRE" << QStringList{"CODIGO"} << false << QList<int>{}
                                              << -1 << "" << false;
    // Row 2's quantity cell "3" goes with the value only when quantities are asked for; the next
    // row shows the same plan without it.
    QTest::newRow("selected row with its quantity") << false << "CODIGO" << none << true << QList<int>{} << 2
                                                    << "set A3 x 3" << true;
    QTest::newRow("quantities only when asked for") << false << "CODIGO" << none << false << QList<int>{} << 2
                                                    << "set A3" << true;
    QTest::newRow("check boxes, none checked") << true << "CODIGO" << none << false << QList<int>{} << 1 << "" << false;
    // An empty field means the first heading, NOMBRE, which is chosen once. The checked rows 4 and
    // 1 are then added in row order, 1 before 4.
    QTest::newRow("check boxes, empty field is the first column")
        << true << "" << none << false << QList<int>{4, 1} << 0 << "choose NOMBRE; add ABC; add Árbol" << true;
    // Check boxes ignore the selected row 3. Rows 0 and 2 are added in row order, each with its
    // quantity.
    QTest::newRow("check boxes by field, whatever is selected, quantities beside")
        << true << "codigo" << none << true << QList<int>{2, 0} << 3 << "add xab-1 x 1.5; add A3 x 3" << true;
    QTest::newRow("check boxes read no name of the collection")
        << true << "OBS" << QStringList{"NO_EXISTE"} << false << QList<int>{1} << 0 << "add dos" << true;
    QTest::newRow("check boxes, unknown field: nothing at all")
        << true << "NO_EXISTE" << none << false << QList<int>{1, 3} << 0 << "unknown NO_EXISTE" << false;
    // Unlike the blank field with no check boxes, here blanks are looked up as a name, match no
    // heading and stop the plan.
    QTest::newRow("check boxes, blank field names no column")
        << true << " " << none << false << QList<int>{1} << 0 << "unknown  " << false;
}

void TestListLogic::acceptance()
{
    QFETCH(bool, checkBoxes);
    QFETCH(QString, campo);
    QFETCH(QStringList, cmps);
    QFETCH(bool, cantidades);
    QFETCH(QList<int>, checkedRows);
    QFETCH(int, selected);
    // The last heading is the quantity column that the plans read their " x " values from.
    const QStringList headings{"NOMBRE", "CODIGO", "IMPORTE", "OBS", "**Cantidad**"};
    RowStore store = storeOf({{"xab", "xab-1", "10", "uno", "1.5"},
                              {"ABC", "A2", "9", "dos", ""},
                              {"ÑANDÚ", "A3", "100", "", "3"},
                              {"O'Higgins", "A4", "5", "cuatro", "0.00"},
                              {"Árbol", "A5", "20", "cinco", "2"}});
    for (int row : checkedRows)
        store.setChecked(row, true);
    ListAcceptance::Request request;
    request.checkBoxes = checkBoxes;
    request.campoDevuelto = campo;
    if (cmps != QStringList{"<none>"})
        request.cmpsDevueltos = cmps;
    request.usaCantidades = cantidades;
    request.selectedRow = selected;
    const ListAcceptance::Plan plan = ListAcceptance::plan(store, headings, request);
    QTEST(planText(plan), "plan");
    QTEST(plan.picksARow, "picks");
}

void TestListLogic::prefixSearch_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("found");
    const QStringList letters{"xab", "ABC", "abd"};
    // Each value sits in column 1 beside a filler "k", and the result is the first matching row in
    // store order, or −1.
    QTest::newRow("prefix, any letter case") << letters << "ab" << 1;
    QTest::newRow("blanks around the text ignored") << letters << "  aB " << 1;
    QTest::newRow("empty text finds the first row") << letters << "" << 0;
    QTest::newRow("nothing matches") << letters << "zz" << -1;
    // "ab" is shorter than the text and cannot match, so the first match is row 1.
    QTest::newRow("value shorter than the text") << QStringList{"ab", "abcdef"} << "abc" << 1;
    QTest::newRow("longer than four letters") << QStringList{"abcdx", "ABCDEF"} << "abcde" << 1;
    QTest::newRow("long text no match") << QStringList{"abcdx", "ABCDEF"} << "abcdeg" << -1;
    QTest::newRow("blanks before the value skipped") << QStringList{"x", "   Pera"} << "pe" << 1;
    // Ñ matches ñ by letter case, while N does not match it.
    QTest::newRow("spanish letters fold") << QStringList{"NANDU", "ÑANDÚ"} << "ñ" << 1;
    // Á is not folded to A, so "a" skips ÁRBOL and finds ARBOL at row 1.
    QTest::newRow("accents are letters of their own") << QStringList{"ÁRBOL", "ARBOL"} << "a" << 1;
    QTest::newRow("accented capital found by small") << QStringList{"ARBOL", "ÁRBOL"} << "á" << 1;
    // Only the ends of the text are trimmed; "de l" keeps its inner blank and matches "de la", not
    // "del".
    QTest::newRow("inner blank is part of the text") << QStringList{"de la", "del"} << "de l" << 0;
    QTest::newRow("mismatch in the third run of four") << QStringList{"abcdefghijkl", "ABCDEFGHIJKM"} << "abcdefghijkm" << 1;
    QTest::newRow("longer than sixteen letters") << QStringList{"abcdefghijklmnopqX", "ABCDEFGHIJKLMNOPQRS"}
                                                 << "abcdefghijklmnopqr" << 1;
    // Leading blanks in the value are skipped before a match longer than sixteen letters.
    QTest::newRow("blanks, then a long text") << QStringList{"  abcdefghijklmnopqr"} << "ABCDEFGHIJKLMNOPQR" << 0;
    // A character outside the basic plane must be compared as a whole, not half of it.
    QTest::newRow("outside the basic plane") << QStringList{"a", "\U0001D11Ex"} << "\U0001D11E" << 1;
}

void TestListLogic::prefixSearch()
{
    QFETCH(QStringList, values);
    QFETCH(QString, text);
    QList<QStringList> rows;
    for (const QString &v : values)
        rows.append({QStringLiteral("k"), v});
    const RowStore store = storeOf(rows);
    QTEST(store.findPrefix(1, text), "found");
    // The same answer from a plain trimmed, case-blind startsWith scan is required for every row,
    // as a check against the expected numbers.
    QCOMPARE(store.findPrefix(1, text), [&] {
        for (int i = 0; i < values.size(); ++i)
            if (values[i].trimmed().startsWith(text.trimmed(), Qt::CaseInsensitive))
                return i;
        return -1;
    }());
}

void TestListLogic::searchFollowsSortAndEdits()
{
    RowStore store = storeOf({{"3", "pera"}, {"1", "manzana"}, {"2", "melón"}});
    // Before sorting, "manzana" at row 1 is the first value starting with m.
    QCOMPARE(store.findPrefix(1, u"m"), 1);
    store.sort(0, false);
    QCOMPARE(columnOf(store, 1), (QStringList{"manzana", "melón", "pera"}));
    // After the ascending sort on column 0 (1, 2, 3), "manzana" is at row 0, so searches follow
    // the current order.
    QCOMPARE(store.findPrefix(1, u"m"), 0);
    QCOMPARE(store.findPrefix(1, u"pe"), 2);
    store.setText(2, 1, QStringLiteral("Uva"));
    // After the edit, "pe" no longer matches and "u" finds the edited row.
    QCOMPARE(store.findPrefix(1, u"pe"), -1);
    QCOMPARE(store.findPrefix(1, u"u"), 2);
    // The edit changed only column 1; row 2 still holds key "3", so the rows moved whole during
    // the sort.
    QCOMPARE(store.text(2, 0), QStringLiteral("3"));
    // An empty store gives −1 even for empty text, which on a store with rows finds row 0.
    QCOMPARE(RowStore().findPrefix(0, u""), -1);
}

void TestListLogic::sorting_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("expected");
    // When every value that is not blank is a number, the values are compared as numbers, so −1.5
    // < 9 < 10 < 100.
    QTest::newRow("numbers numerically") << QStringList{"10", "9", "100", "-1.5"} << false
                                         << QStringList{"-1.5", "9", "10", "100"};
    QTest::newRow("numbers descending") << QStringList{"10", "9", "100"} << true << QStringList{"100", "10", "9"};
    // A blank among numbers comes before them.
    QTest::newRow("blank among numbers first") << QStringList{"10", "", "9"} << false << QStringList{"", "9", "10"};
    // Letter case is ignored and the sort is stable, so A and a, and b and B, keep their input
    // order.
    QTest::newRow("text ignores letter case") << QStringList{"b", "A", "a", "B"} << false
                                              << QStringList{"A", "a", "b", "B"};
    // Á sorts with A and ñ after n, by Spanish rules.
    QTest::newRow("spanish collation") << QStringList{"ñu", "nube", "oso", "Ábaco", "zeta"} << false
                                       << QStringList{"Ábaco", "nube", "ñu", "oso", "zeta"};
    // One value that is not a number makes the whole column text, so "10" comes before "9".
    QTest::newRow("mixed text and numbers as text") << QStringList{"10", "9", "x"} << false
                                                    << QStringList{"10", "9", "x"};
    // In descending order, equal values still keep their input order: a before A.
    QTest::newRow("equal values keep their order descending") << QStringList{"a", "A", "b"} << true
                                                              << QStringList{"b", "a", "A"};
}

void TestListLogic::sorting()
{
    QFETCH(QStringList, values);
    QFETCH(bool, descending);
    QList<QStringList> rows;
    for (const QString &v : values)
        rows.append({v});
    RowStore store = storeOf(rows);
    store.sort(0, descending);
    QTEST(columnOf(store, 0), "expected");
}

void TestListLogic::modelContract()
{
    RowModel model;
    // The tester checks every signal and index the model emits during the steps below and fails
    // the test on a break of the model contract.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setHeadings({"CODIGO", "NOMBRE"});
    model.setCheckable(true);
    const std::vector<QString> a{"2", "Beta"}, b{"1", "alfa"};
    model.store().appendRow(a);
    model.store().appendRow(b);
    // Rows appended to the store are not seen through the model until publishRows is called.
    model.publishRows();
    QCOMPARE(model.rowCount(), 2);
    // Row 0's look is bold and red; the next checks show it on a cell of that row, while row 1 has
    // no foreground at all.
    model.store().setLook(0, true, qRgb(255, 0, 0));
    QCOMPARE(model.data(model.index(0, 1), Qt::FontRole).value<QFont>().bold(), true);
    QCOMPARE(model.data(model.index(0, 1), Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 0, 0));
    QVERIFY(!model.data(model.index(1, 1), Qt::ForegroundRole).isValid());
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
    // Only the check state can be set: cells are not editable, and an EditRole write is refused.
    QVERIFY(model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(!model.setData(model.index(1, 1), QStringLiteral("x"), Qt::EditRole));

    QPersistentModelIndex beta(model.index(0, 1));
    model.sort(1, Qt::AscendingOrder);
    QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("alfa"));
    // After sorting by NOMBRE, "Beta" moves from row 0 to row 1, and the persistent index follows
    // it.
    QCOMPARE(beta.row(), 1);
    // The check mark set on alfa's row moved with it to row 0.
    QCOMPARE(model.data(model.index(0, 0), Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    // The bold look set on Beta's row also followed the row.
    QCOMPARE(model.data(beta, Qt::FontRole).value<QFont>().bold(), true);
    model.setCellText(0, 1, QStringLiteral("ALFA"));
    QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("ALFA"));
    model.removeAllRows();
    QCOMPARE(model.rowCount(), 0);
    // Removing all rows keeps the two headed columns.
    QCOMPARE(model.columnCount(), 2);
}

QTEST_MAIN(TestListLogic)
#include "tst_listlogic.moc"
