/*
 * Tests the lookup class Lib_ClsCons3 on every backend that TestDatabases lists, in two ways.
 * First, buildStatement is called directly to check the SELECT it builds from a table name, a
 * masks file, a where clause and an optional statement. Second, ConsultaSearch is driven end to
 * end through its modal list or tree window. ConsultaSearch blocks until that window closes, so
 * each windowed test calls whenWindowShows before it; the polling timer then plays clicks and key
 * presses into the window. initTestCase writes the masks files once into a temporary directory
 * shared by all rows, and init installs ScriptedDialogs before each row so the messages shown can
 * be checked.
 */
#include "CollectionTexts.h"
#include "KeyPresses.h"
#include "Lib_ClsCons3.h"
#include "Lib_FrmCons3.h"
#include "Lib_FrmCons3Tree.h"
#include "MaskFile.h"
#include "MaskFixture.h"
#include "ScriptedDialogs.h"
#include "TestDatabases.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <sys/stat.h>

namespace {

// statement() runs this into each database before building. T_CUATRO and T_TRES give the default
// field list without ID. T_FECHAS has only ID and two timestamp columns, so its expected statement
// falls back to " * ". V_SELECCION is a plain table despite its prefix.
const char *TableFixture =
    "CREATE TABLE T_CUATRO (ID INTEGER, CODIGO VARCHAR(10), NOMBRE VARCHAR(40), PRECIO DOUBLE PRECISION);"
    "CREATE TABLE T_TRES (ID INTEGER, CODIGO VARCHAR(10), PRECIO DOUBLE PRECISION);"
    "CREATE TABLE T_FECHAS (ID INTEGER, FECHAHORA_MODIFICACION TIMESTAMP, FECHAHORA_GRABACION TIMESTAMP);"
    "CREATE TABLE V_SELECCION (ID INTEGER, CODIGO VARCHAR(10), DETALLE VARCHAR(40));";

// Built once on first call and shared through the static. The order matters for the two
// VT_CLIENTES records: the expected statements use CODIGO|NOMBRE, the first one, and never
// NO|GANA.
const QList<MascaraConsulta> &testMasks()
{
    static const QList<MascaraConsulta> masks{
        mask(QStringLiteral("VT_CLIENTES"), QStringLiteral("CODIGO|NOMBRE")),
        mask(QStringLiteral("T_COMAS"), QStringLiteral(",A|B,")),
        mask(QStringLiteral("T_BLANCO"), QString()),
        mask(QStringLiteral("T_UNO"), QStringLiteral("NOMBRE")),
        mask(QStringLiteral("V_TA_FAMILIAS"), QStringLiteral("IDFAMILIA|Descripcion")),
        mask(QStringLiteral("VT_CLIENTES"), QStringLiteral("NO|GANA")),
    };
    return masks;
}

} // namespace

class TestLookupRequest : public QObject
{
    Q_OBJECT

    ScriptedDialogs *m_dialogs = nullptr;
    // Holds every masks file and the FIFO for the whole run; the directory is removed with the
    // test object.
    QTemporaryDir m_dir;

    // The file initTestCase writes from testMasks; the rows name it "file".
    QString masksPath() const { return m_dir.filePath(QStringLiteral("mascaras.dat")); }
    // The masks file a row names: "file" the test masks, "padded" the same padded with NUL
    // bytes, "missing", "folder", "partial", "fifo" (no writer ever opens it), or a path.
    QString masksFile(const QString &name) const
    {
        if (name == QLatin1String("file"))
            return masksPath();
        if (name == QLatin1String("missing"))
            return m_dir.filePath(QStringLiteral("no_existe.dat"));
        if (name == QLatin1String("folder"))
            return m_dir.path();
        // These three are created in initTestCase under their own name plus ".dat".
        if (name == QLatin1String("partial") || name == QLatin1String("padded") || name == QLatin1String("fifo"))
            return m_dir.filePath(name + QStringLiteral(".dat"));
        // Any other name, such as "/dev/zero", is used as a path as it stands; "" gives an empty
        // path, which statement() pairs with masks turned off.
        return name;
    }

    // Runs `script` on the lookup window once ConsultaSearch has shown it modally. A window
    // the script leaves open is cancelled after a while, so a failing test never hangs.
    void whenWindowShows(std::function<void(QDialog &)> script)
    {
        // Must be started before ConsultaSearch is called, since that call sits in the window's
        // modal loop; the timer's timeouts still fire inside that loop.
        auto *poll = new QTimer(this);
        poll->setInterval(10);
        connect(poll, &QTimer::timeout, this, [poll, script] {
            // activeModalWidget is null until the lookup window is shown, and a dialog not yet
            // visible is skipped until a later tick.
            auto *window = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!window || !window->isVisible())
                return;
            // Stopping first makes the script run once; deleteLater rather than delete because
            // this slot runs inside the timer's own timeout signal.
            poll->stop();
            poll->deleteLater();
            // The window is the context object, so if the window is destroyed first the guard
            // never fires. Hiding a dialog ends its exec() loop, which returns control to the
            // test.
            QTimer::singleShot(5000, window, [window] {
                if (window->isVisible())
                    window->hide();
            });
            // Keys go to the focused widget, so the script waits for activation. A failure only
            // warns, and the script still runs.
            if (!QTest::qWaitForWindowActive(window))
                qWarning("the lookup window did not become active");
            script(*window);
        });
        poll->start();
    }

    // Clicks column 0 of the given row of ListView1, 10 pixels in from the cell's left edge at mid
    // height. In checkBoxLookup this marks that row.
    static void clickCheckMark(Lib_FrmCons3 &window, int row)
    {
        auto *view = window.findChild<QTreeView *>(QStringLiteral("ListView1"));
        const QRect cell = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 10, cell.center().y()));
    }

private slots:
    void initTestCase()
    {
        // Every file below is written into m_dir.
        QVERIFY(m_dir.isValid());
        writeMaskFile(masksPath(), testMasks());
        // Only the first 1000 bytes of a full record, so the "partial record is ignored" row
        // expects the default statement, as if no mask matched.
        QFile partial(masksFile(QStringLiteral("partial")));
        QVERIFY(partial.open(QIODevice::WriteOnly));
        partial.write(mask(QStringLiteral("VT_CLIENTES"), QStringLiteral("CODIGO|NOMBRE")).toRecord().left(1000));
        partial.close();
        // Every blank of every field written as NUL, as older writers of the suite did.
        QFile padded(masksFile(QStringLiteral("padded")));
        QVERIFY(padded.open(QIODevice::WriteOnly));
        // Each record is cut to its first 1200 bytes, its blanks are replaced by NUL, and two NUL
        // bytes are appended. The "padded" rows expect the same result as the blank-padded file.
        for (const MascaraConsulta &m : testMasks())
            padded.write(m.toRecord().left(1200).replace(' ', '\0') + QByteArray(2, '\0'));
        padded.close();
        // mkfifo returns 0 on success. Opening a FIFO for reading blocks until a writer appears,
        // so the FIFO row finishes only if the lookup does not wait on it.
        QCOMPARE(::mkfifo(QFile::encodeName(masksFile(QStringLiteral("fifo"))).constData(), 0600), 0);
    }
    // Runs before each row; every test ends by checking which messages this recorded.
    void init() { m_dialogs = &ScriptedDialogs::install(); }

    // The statement handed to the window, from the same request on both databases.
    void statement_data()
    {
        // Adds the backend column that each newRow(b, ...) fills. Each case below is repeated for
        // every backend.
        TestDatabases::addBackendColumn();
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("masks"); // "" no masks, a path, or "file", "missing", "folder", "partial", "fifo", "padded", "fifo", "padded", or a path
        // campo is passed in and may be rewritten; statement() compares it afterwards with
        // expectedCampo.
        QTest::addColumn<QString>("campo");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("sentencia");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("expectedCampo");
        for (const QString &b : TestDatabases::backends()) {
            // A single word that is not a table comes back unchanged, with campo kept and
            // sentencia ignored.
            TestDatabases::newRow(b, "MISSELECTOS counts as a complete statement") << "MISSELECTOS" << "" << "X" << "" << "OTRA"
                                                                                   << "MISSELECTOS" << "X";
            TestDatabases::newRow(b, "V_SELECCION is a table name") << "V_SELECCION" << "" << "" << "" << ""
                                                                    << "SELECT TOP 500 DETALLE,CODIGO FROM V_SELECCION ORDER BY DETALLE" << "DETALLE";
            TestDatabases::newRow(b, "ID, CODIGO, NOMBRE, PRECIO") << "T_CUATRO" << "" << "X" << "" << ""
                                                                   << "SELECT TOP 500 PRECIO,NOMBRE,CODIGO FROM T_CUATRO ORDER BY NOMBRE" << "NOMBRE";
            TestDatabases::newRow(b, "ID, CODIGO, PRECIO") << "T_TRES" << "" << "" << "" << ""
                                                           << "SELECT TOP 500 PRECIO,CODIGO FROM T_TRES ORDER BY CODIGO" << "CODIGO";
            // No listable column is left after ID and the two timestamps, so the field list is " *
            // " and the order uses the campo passed in.
            TestDatabases::newRow(b, "only ID and the two dates") << "T_FECHAS" << "" << "X" << "" << ""
                                                                  << "SELECT TOP 500  *  FROM T_FECHAS ORDER BY X" << "X";
            TestDatabases::newRow(b, "probe of a missing table") << "NO_EXISTE" << "" << "X" << "" << ""
                                                                 << "SELECT TOP 500  *  FROM NO_EXISTE ORDER BY X" << "X";
            TestDatabases::newRow(b, "mask with commas and bars") << "T_COMAS" << "file" << "" << "" << ""
                                                                  << "SELECT TOP 500 A,B FROM T_COMAS ORDER BY A" << "A";
            TestDatabases::newRow(b, "mask with a blank field list") << "T_BLANCO" << "file" << "X" << "" << ""
                                                                     << "SELECT TOP 500 * FROM T_BLANCO ORDER BY X" << "X";
            // The lower-case name still matches the T_UNO mask, and the statement uses the mask's
            // upper-case table name.
            TestDatabases::newRow(b, "mask of one field and no search field") << "t_uno" << "file" << "" << "" << ""
                                                                              << "SELECT TOP 500 NOMBRE FROM T_UNO ORDER BY NOMBRE" << "NOMBRE";
            // With no where, the VT_CLIENTES statement gets the Dada_De_Baja = 0 filter; the next
            // row's where replaces it.
            TestDatabases::newRow(b, "mask for VT_CLIENTES without where")
                << "VT_CLIENTES" << "file" << "" << "" << ""
                << "SELECT TOP 500 CODIGO,NOMBRE FROM VT_CLIENTES WHERE Dada_De_Baja = 0 ORDER BY CODIGO" << "CODIGO";
            TestDatabases::newRow(b, "mask for VT_CLIENTES with where")
                << "VT_CLIENTES" << "file" << "" << "ZONA = 3" << ""
                << "SELECT TOP 500 CODIGO,NOMBRE FROM VT_CLIENTES WHERE ZONA = 3 ORDER BY CODIGO" << "CODIGO";
            // sentencia is used only when no mask applies and the request is a bare table name;
            // the next two rows show it ignored.
            TestDatabases::newRow(b, "optional statement without a mask") << "T_TRES" << "" << "X" << "" << "SELECT 1 AS UNO"
                                                                          << "SELECT 1 AS UNO" << "X";
            TestDatabases::newRow(b, "optional statement ignored with a mask")
                << "T_COMAS" << "file" << "" << "" << "SELECT 1 AS UNO" << "SELECT TOP 500 A,B FROM T_COMAS ORDER BY A" << "A";
            TestDatabases::newRow(b, "optional statement ignored with a select")
                << "select CODIGO from T_TRES" << "" << "" << "" << "SELECT 1 AS UNO" << "select CODIGO from T_TRES" << "";
            // Masks are on but T_TRES has no record, so sentencia wins and campo is emptied.
            // Without a sentencia, the next row builds the default list.
            TestDatabases::newRow(b, "optional statement when no record matches") << "T_TRES" << "file" << "" << "" << "SELECT 1 AS UNO"
                                                                                  << "SELECT 1 AS UNO" << "";
            TestDatabases::newRow(b, "no record for the table") << "T_TRES" << "file" << "" << "" << ""
                                                                << "SELECT TOP 500 PRECIO,CODIGO FROM T_TRES ORDER BY CODIGO" << "CODIGO";
            // VT_CLIENTES is not in TableFixture, so this default list comes from the demo
            // database's own columns and has no Dada_De_Baja filter.
            TestDatabases::newRow(b, "masks file missing builds the default")
                << "VT_CLIENTES" << "missing" << "" << "" << ""
                << "SELECT TOP 500 DADA_DE_BAJA,ZONA,TELEFONO,LOCALIDAD,DOMICILIO,CUIT,NOMBRE,CODIGO FROM VT_CLIENTES ORDER BY NOMBRE"
                << "NOMBRE";
            TestDatabases::newRow(b, "masks file unreadable builds the default")
                << "T_TRES" << "folder" << "" << "" << "" << "SELECT TOP 500 PRECIO,CODIGO FROM T_TRES ORDER BY CODIGO" << "CODIGO";
            TestDatabases::newRow(b, "masks FIFO is not waited on") << "T_TRES" << "fifo" << "" << "" << ""
                                                                    << "SELECT TOP 500 PRECIO,CODIGO FROM T_TRES ORDER BY CODIGO" << "CODIGO";
            // /dev/zero never ends, so this row finishes only if the lookup does not read it
            // through.
            TestDatabases::newRow(b, "/dev/zero is not read") << "T_TRES" << "/dev/zero" << "" << "" << ""
                                                              << "SELECT TOP 500 PRECIO,CODIGO FROM T_TRES ORDER BY CODIGO" << "CODIGO";
            TestDatabases::newRow(b, "mask padded with NUL bytes")
                << "VT_CLIENTES" << "padded" << "" << "" << ""
                << "SELECT TOP 500 CODIGO,NOMBRE FROM VT_CLIENTES WHERE Dada_De_Baja = 0 ORDER BY CODIGO" << "CODIGO";
            TestDatabases::newRow(b, "partial record is ignored") << "VT_CLIENTES" << "partial" << "" << "" << ""
                                                                  << "SELECT TOP 500 DADA_DE_BAJA,ZONA,TELEFONO,LOCALIDAD,DOMICILIO,CUIT,NOMBRE,CODIGO "
                                                                     "FROM VT_CLIENTES ORDER BY NOMBRE"
                                                                  << "NOMBRE";
        }
    }
    void statement()
    {
        QFETCH(QString, backend);
        QFETCH(QString, sql);
        QFETCH(QString, masks);
        QFETCH(QString, campo);
        QFETCH(QString, where);
        QFETCH(QString, sentencia);
        QFETCH(QString, expected);
        QFETCH(QString, expectedCampo);
        TARVELO_OPEN_TEST_DATABASE(backend);
        TARVELO_EXEC_TEST_SQL(TableFixture);
        Lib_ClsCons3 lookup;
        // Masks are on only when the row names a masks file; masksFile("") gives an empty path.
        lookup.gUsarMascarasConsultas = !masks.isEmpty();
        lookup.gRutaMascaraConsultas = masksFile(masks);
        // Column names come back in the database's own letter case.
        QCOMPARE(lookup.buildStatement(sql, campo, where, sentencia).toUpper(), expected.toUpper());
        // Case-folded for the same reason as the statement.
        QCOMPARE(campo.toUpper(), expectedCampo.toUpper());
        // None of these cases may show a message.
        QVERIFY(m_dialogs->shown.isEmpty());
    }

    void rowCap_data()
    {
        TestDatabases::addBackendColumn();
        QTest::addColumn<QString>("setting"); // the fixture for the key
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("reports"); // Cfg's own reports, answered "Anular"
        // Each row rewrites or removes the TopConsArt value before the statement is built from
        // V_TA_FAMILIAS.
        const QString set = QStringLiteral("UPDATE TA_CONFIGURACION SET VALOR = '%1' WHERE CLAVE = 'TopConsArt'");
        for (const QString &b : TestDatabases::backends()) {
            TestDatabases::newRow(b, "250") << set.arg("250") << "SELECT TOP 250 " << 0;
            TestDatabases::newRow(b, "abc") << set.arg("abc") << "SELECT TOP 1000 " << 0;
            TestDatabases::newRow(b, "0") << set.arg("0") << "SELECT TOP 1000 " << 0;
            TestDatabases::newRow(b, "blank") << set.arg("  ") << "SELECT TOP 1000 " << 0;
            // 250.5 rounds to the even 250 and 1.5 to 2, while 0.5 rounds to 0. Like 0, -5 and
            // 0.4, it then gives the default of 1000.
            TestDatabases::newRow(b, "half to even") << set.arg("250.5") << "SELECT TOP 250 " << 0;
            // Above the int range, the cap is clamped to 2147483647.
            TestDatabases::newRow(b, "beyond a whole number's range") << set.arg("99999999999") << "SELECT TOP 2147483647 " << 0;
            TestDatabases::newRow(b, "negative") << set.arg("-5") << "SELECT TOP 1000 " << 0;
            TestDatabases::newRow(b, "below a half") << set.arg("0.4") << "SELECT TOP 1000 " << 0;
            TestDatabases::newRow(b, "a half rounds to none") << set.arg("0.5") << "SELECT TOP 1000 " << 0;
            TestDatabases::newRow(b, "one and a half rounds to 2") << set.arg("1.5") << "SELECT TOP 2 " << 0;
            TestDatabases::newRow(b, "far below a whole number's range") << set.arg("-99999999999") << "SELECT TOP 1000 " << 0;
            TestDatabases::newRow(b, "missing") << "DELETE FROM TA_CONFIGURACION WHERE CLAVE = 'TopConsArt'" << "SELECT TOP 1000 " << 0;
            // With the table missing, the default is used and no message is shown. A table without
            // VALOR, in the next row, gives two reports titled "Cfg".
            TestDatabases::newRow(b, "configuration table missing: the default, no report")
                << "DROP TABLE TA_CONFIGURACION" << "SELECT TOP 1000 " << 0;
            TestDatabases::newRow(b, "configuration table unreadable: each read reports")
                << "DROP TABLE TA_CONFIGURACION; CREATE TABLE TA_CONFIGURACION (CLAVE VARCHAR(50))" << "SELECT TOP 1000 " << 2;
        }
    }
    void rowCap()
    {
        QFETCH(QString, backend);
        QFETCH(QString, setting);
        QFETCH(QString, expected);
        QFETCH(int, reports);
        TARVELO_OPEN_TEST_DATABASE(backend);
        // The row's fixture runs before the lookup object is built.
        TARVELO_EXEC_TEST_SQL(setting);
        Lib_ClsCons3 lookup;
        QString campo;
        const QString statement = lookup.buildStatement(QStringLiteral("V_TA_FAMILIAS"), campo, {}, {});
        // Only the TOP clause is checked; the full statement is printed on failure.
        QVERIFY2(statement.startsWith(expected), qPrintable(statement));
        // Each report is answered by ScriptedDialogs, and their count must match the row.
        QCOMPARE(m_dialogs->errors().size(), reports);
        for (const auto &report : m_dialogs->errors())
            QCOMPARE(report.title, QStringLiteral("Cfg"));
    }

    // --- End to end, through the real windows --------------------------------------------

    void listLookup_data()
    {
        TestDatabases::addBackendColumn();
        QTest::addColumn<QString>("masks");
        for (const QString &b : TestDatabases::backends()) {
            TestDatabases::newRow(b, "masks padded with blanks") << "file";
            TestDatabases::newRow(b, "masks padded with NUL bytes") << "padded";
        }
    }
    void listLookup()
    {
        QFETCH(QString, backend);
        QFETCH(QString, masks);
        TARVELO_OPEN_TEST_DATABASE(backend);
        Lib_ClsCons3 lookup;
        lookup.gUsarMascarasConsultas = true;
        lookup.gRutaMascaraConsultas = masksFile(masks);
        // Names the column handed back in ValorDevuelto; the lookup clears it afterwards.
        lookup.CampoDevuelto = QStringLiteral("NOMBRE");
        Collection cmps = newCollection();
        *cmps << QStringLiteral("CODIGO") << QStringLiteral("NOMBRE");
        // A second handle to the same collection, so the test can see that the lookup emptied it
        // after cmps itself is reset.
        const Collection held = cmps;
        // C0003 is the key of the row the window starts on, so Enter picks that client.
        QString clave = QStringLiteral("C0003"), campo, where, sentencia;
        bool tree = false;
        // Armed before the blocking call below.
        whenWindowShows([](QDialog &) { KeyPresses::keyInFocus(Qt::Key_Return); });
        lookup.ConsultaSearch(QStringLiteral("VT_CLIENTES"), cmps, clave, campo, where, sentencia, tree);

        QVERIFY(lookup.accepted());
        QVERIFY(lookup.picked());
        QCOMPARE(lookup.ValorDevuelto.toString(), QStringLiteral("Giménez, Celia"));
        // Valores holds each field of the picked row in mask order: CODIGO, then NOMBRE.
        QCOMPARE(texts(lookup.Valores), (QStringList{"C0003", "Giménez, Celia"}));
        QVERIFY(lookup.Cantidades && lookup.Cantidades->isEmpty());
        // campo comes back as CODIGO, the first field of the VT_CLIENTES mask.
        QCOMPARE(campo, QStringLiteral("CODIGO"));
        QCOMPARE(lookup.CampoDevuelto, QString());
        QVERIFY(!cmps);
        QVERIFY(held->isEmpty());
        QVERIFY(m_dialogs->shown.isEmpty());
    }

    void withoutConfigurationTable_data() { backendRows(); }
    // A database that is not the suite's: the defaults (a cap of 1000), no report at all, and
    // Enter picks the first row.
    void withoutConfigurationTable()
    {
        QFETCH(QString, backend);
        TARVELO_OPEN_TEST_DATABASE(backend);
        // Drops the configuration table and adds a table of its own, inserting B2 before A1.
        TARVELO_EXEC_TEST_SQL("DROP TABLE TA_CONFIGURACION;"
                              "CREATE TABLE T_AJENA (CODIGO VARCHAR(10), NOMBRE VARCHAR(40));"
                              "INSERT INTO T_AJENA VALUES ('B2', 'Beta');"
                              "INSERT INTO T_AJENA VALUES ('A1', 'Alfa');");
        Lib_ClsCons3 lookup;
        QString campo;
        QCOMPARE(lookup.buildStatement(QStringLiteral("T_AJENA"), campo, {}, {}).toUpper(),
                 QStringLiteral("SELECT TOP 1000 NOMBRE,CODIGO FROM T_AJENA ORDER BY NOMBRE"));
        lookup.CampoDevuelto = QStringLiteral("CODIGO");
        Collection cmps;
        QString clave, where, sentencia;
        bool tree = false;
        // buildStatement set campo to NOMBRE; it is cleared so ConsultaSearch starts as a caller
        // would.
        campo.clear();
        whenWindowShows([](QDialog &) { KeyPresses::keyInFocus(Qt::Key_Return); });
        lookup.ConsultaSearch(QStringLiteral("T_AJENA"), cmps, clave, campo, where, sentencia, tree);
        QVERIFY(lookup.picked());
        // Enter picks the first row in NOMBRE order, Alfa, so CODIGO comes back as A1 although B2
        // was inserted first.
        QCOMPARE(lookup.ValorDevuelto.toString(), QStringLiteral("A1"));
        // On failure, prints the first message that was shown.
        QVERIFY2(m_dialogs->shown.isEmpty(), qPrintable(m_dialogs->shown.value(0).text));
    }

    void listSortsOnlyWithoutOrderBy_data()
    {
        TestDatabases::addBackendColumn();
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("listSorts");
        for (const QString &b : TestDatabases::backends()) {
            // A real ORDER BY keeps the list from sorting. The same words inside a string literal
            // or a quoted name do not count.
            TestDatabases::newRow(b, "the statement's own order")
                << "SELECT CODIGO, NOMBRE FROM VT_CLIENTES ORDER BY NOMBRE" << false;
            TestDatabases::newRow(b, "order by only inside a literal")
                << "SELECT CODIGO, NOMBRE FROM VT_CLIENTES WHERE NOMBRE <> 'order by'" << true;
            TestDatabases::newRow(b, "order by only inside a quoted name")
                << "SELECT CODIGO AS \"order by\", NOMBRE FROM VT_CLIENTES" << true;
        }
    }
    // The list sorts its rows itself only when the statement has no ORDER BY of its own.
    void listSortsOnlyWithoutOrderBy()
    {
        QFETCH(QString, backend);
        QFETCH(QString, sql);
        QFETCH(bool, listSorts);
        TARVELO_OPEN_TEST_DATABASE(backend);
        Lib_ClsCons3 lookup;
        Collection cmps;
        QString clave, campo, where, sentencia;
        bool tree = false;
        // Starts opposite to the expected value, so the comparison fails if the script never runs.
        bool sorted = !listSorts;
        whenWindowShows([&sorted](QDialog &window) {
            // A sort indicator on the header is taken as the list sorting its rows itself.
            sorted = window.findChild<QTreeView *>(QStringLiteral("ListView1"))->header()->isSortIndicatorShown();
            KeyPresses::keyInFocus(Qt::Key_Escape);
        });
        lookup.ConsultaSearch(sql, cmps, clave, campo, where, sentencia, tree);
        QCOMPARE(sorted, listSorts);
    }

    void checkBoxLookup_data() { backendRows(); }
    void checkBoxLookup()
    {
        QFETCH(QString, backend);
        TARVELO_OPEN_TEST_DATABASE(backend);
        Lib_ClsCons3 lookup;
        lookup.gUsarMascarasConsultas = true;
        lookup.gRutaMascaraConsultas = masksPath();
        lookup.Checks = true;
        Collection cmps;
        QString clave, campo, where, sentencia;
        bool tree = false;
        whenWindowShows([](QDialog &window) {
            // static_cast relies on the list window being a Lib_FrmCons3 when tree is false.
            auto &list = static_cast<Lib_FrmCons3 &>(window);
            // Rows 1 and 3 from the top, which the checks below show are C0002 and C0004.
            clickCheckMark(list, 1);
            clickCheckMark(list, 3);
            KeyPresses::keyInFocus(Qt::Key_Return);
        });
        lookup.ConsultaSearch(QStringLiteral("VT_CLIENTES"), cmps, clave, campo, where, sentencia, tree);
        QCOMPARE(texts(lookup.Valores), (QStringList{"C0002", "C0004"}));
        QVERIFY(lookup.picked());
        // The lookup turns Checks off once the window is done.
        QVERIFY(!lookup.Checks);
        QVERIFY(m_dialogs->shown.isEmpty());
    }

    void quantityLookup_data() { backendRows(); }
    void quantityLookup()
    {
        QFETCH(QString, backend);
        TARVELO_OPEN_TEST_DATABASE(backend);
        Lib_ClsCons3 lookup;
        lookup.UsaCantidades = true;
        lookup.Checks = true;
        Collection cmps;
        // The key places the current row on A01021, the row the Insert presses act on.
        QString clave = QStringLiteral("A01021"), campo, where, sentencia;
        bool tree = false;
        whenWindowShows([](QDialog &window) {
            // Focus goes to the list so the Insert presses reach it rather than the search box.
            window.findChild<QTreeView *>(QStringLiteral("ListView1"))->setFocus();
            // Two presses leave a quantity of 2 on the current row, as the checks below show.
            KeyPresses::keyInFocus(Qt::Key_Insert);
            KeyPresses::keyInFocus(Qt::Key_Insert);
            KeyPresses::keyInFocus(Qt::Key_Return);
        });
        lookup.ConsultaSearch(QStringLiteral("SELECT CODIGO, DESCRIPCION, \"**Cantidad**\" FROM V_CARGA_CANTIDADES ORDER BY CODIGO"),
                              cmps, clave, campo, where, sentencia, tree);
        QCOMPARE(texts(lookup.Valores), QStringList{"A01021"});
        QCOMPARE(texts(lookup.Cantidades).size(), 1);
        QCOMPARE(lookup.Cantidades->value(0).toDouble(), 2.0);
        QVERIFY(m_dialogs->shown.isEmpty());
    }

    void treeLookup_data() { backendRows(); }
    void treeLookup()
    {
        QFETCH(QString, backend);
        TARVELO_OPEN_TEST_DATABASE(backend);
        Lib_ClsCons3 lookup;
        lookup.gUsarMascarasConsultas = true;
        lookup.gRutaMascaraConsultas = masksPath();
        lookup.CampoDevuelto = QStringLiteral("Descripcion");
        // A copy taken before the call, to show the tree lookup does not replace Valores.
        const Collection valores = lookup.Valores;
        Collection cmps = newCollection();
        QString clave, campo, where, sentencia;
        bool tree = true;
        whenWindowShows([](QDialog &window) {
            // A failing QVERIFY here only returns from the script; the window is then cancelled
            // after five seconds.
            QVERIFY(qobject_cast<Lib_FrmCons3Tree *>(&window));
            // Typing 0302 moves to the family whose Descripcion is "Quesos", and Enter picks it.
            KeyPresses::typeInFocus(QStringLiteral("0302"));
            KeyPresses::keyInFocus(Qt::Key_Return);
        });
        lookup.ConsultaSearch(QStringLiteral("V_TA_FAMILIAS"), cmps, clave, campo, where, sentencia, tree);
        QVERIFY(lookup.accepted());
        QVERIFY(lookup.picked());
        QCOMPARE(lookup.ValorDevuelto.toString(), QStringLiteral("Quesos"));
        QCOMPARE(lookup.Valores, valores); // a tree lookup leaves them alone
        QVERIFY(!cmps);
        QVERIFY(m_dialogs->shown.isEmpty());
    }

    void cancellation_data()
    {
        TestDatabases::addBackendColumn();
        QTest::addColumn<bool>("tree");
        for (const QString &b : TestDatabases::backends()) {
            TestDatabases::newRow(b, "list window") << false;
            TestDatabases::newRow(b, "tree window") << true;
        }
    }
    void cancellation()
    {
        QFETCH(QString, backend);
        QFETCH(bool, tree);
        TARVELO_OPEN_TEST_DATABASE(backend);
        Lib_ClsCons3 lookup;
        lookup.gUsarMascarasConsultas = true;
        lookup.gRutaMascaraConsultas = masksPath();
        lookup.CampoDevuelto = QStringLiteral("CODIGO");
        // Preset so the test shows that cancelling clears it.
        lookup.ValorDevuelto = QStringLiteral("antes");
        Collection cmps = newCollection();
        *cmps << QStringLiteral("CODIGO");
        const Collection held = cmps;
        QString clave, campo, where, sentencia;
        whenWindowShows([](QDialog &) { KeyPresses::keyInFocus(Qt::Key_Escape); });
        // The tree case needs V_TA_FAMILIAS, which has a mask usable by the tree window; the list
        // case uses VT_CLIENTES.
        lookup.ConsultaSearch(tree ? QStringLiteral("V_TA_FAMILIAS") : QStringLiteral("VT_CLIENTES"), cmps, clave, campo, where,
                              sentencia, tree);
        QVERIFY(!lookup.accepted());
        QVERIFY(!lookup.picked());
        QCOMPARE(lookup.ValorDevuelto.toString(), QString());
        QVERIFY(!cmps);
        QVERIFY(held->isEmpty());
        // Only the list lookup resets Valores to null on cancel.
        if (!tree)
            QVERIFY(!lookup.Valores);
        QVERIFY(m_dialogs->shown.isEmpty());
    }

    // Accepted, yet nothing to hand back: the caller learns it from picked().
    void acceptedWithoutAPick_data()
    {
        TestDatabases::addBackendColumn();
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("checks");
        QTest::addColumn<bool>("tree");
        // Matches no client, so the list opens empty.
        const QString noRows = QStringLiteral("SELECT CODIGO, NOMBRE FROM VT_CLIENTES WHERE CODIGO = 'NINGUNO' ORDER BY CODIGO");
        for (const QString &b : TestDatabases::backends()) {
            TestDatabases::newRow(b, "empty list") << noRows << false << false;
            TestDatabases::newRow(b, "check boxes, none checked") << "VT_CLIENTES" << true << false;
            TestDatabases::newRow(b, "root of the tree") << "V_TA_FAMILIAS" << false << true;
        }
    }
    void acceptedWithoutAPick()
    {
        QFETCH(QString, backend);
        QFETCH(QString, sql);
        QFETCH(bool, checks);
        QFETCH(bool, tree);
        TARVELO_OPEN_TEST_DATABASE(backend);
        Lib_ClsCons3 lookup;
        lookup.gUsarMascarasConsultas = true;
        lookup.gRutaMascaraConsultas = masksPath();
        // Tree lookups return Descripcion, and list lookups return CODIGO.
        lookup.CampoDevuelto = tree ? QStringLiteral("Descripcion") : QStringLiteral("CODIGO");
        lookup.Checks = checks;
        Collection cmps;
        QString clave, campo, where, sentencia;
        whenWindowShows([tree](QDialog &) {
            if (tree)
                KeyPresses::typeInFocus(QStringLiteral("C")); // the root, "Consulta..."
            KeyPresses::keyInFocus(Qt::Key_Return);
        });
        lookup.ConsultaSearch(sql, cmps, clave, campo, where, sentencia, tree);
        QVERIFY(lookup.accepted());
        QVERIFY(!lookup.picked());
        QCOMPARE(lookup.ValorDevuelto.toString(), QString());
        // A list lookup hands back an empty Valores, not null, when accepted without a pick.
        if (!tree)
            QCOMPARE(texts(lookup.Valores), QStringList());
        QVERIFY(m_dialogs->shown.isEmpty());
    }

private:
    // One row per backend and no other column, for tests that need only the backend.
    void backendRows()
    {
        TestDatabases::addBackendColumn();
        for (const QString &b : TestDatabases::backends())
            TestDatabases::newRow(b, "demo database");
    }
};

// Creates the QApplication that the lookup windows need, then runs the slots in declaration order.
QTEST_MAIN(TestLookupRequest)
#include "tst_lookuprequest.moc"
