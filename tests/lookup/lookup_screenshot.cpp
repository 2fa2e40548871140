// Renders the two lookup windows offscreen over the demo database, to tree_window.png and
// list_window.png in the folder named by its argument (scripts/screenshot.sh).
#include "DataServices.h"
#include "DemoDatabase.h"
#include "KeyPresses.h"
#include "Lib_FrmCons3.h"
#include "Lib_FrmCons3Tree.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Shows the loaded window, types `typed` in search box `box` and saves the picture.
bool render(LookupDialog &window, const char *box, const QString &typed, const QString &path)
{
    window.Form_Load();
    window.show();
    if (!QTest::qWaitForWindowActive(&window))
        return false;
    window.findChild<QComboBox *>(QLatin1String(box))->setFocus();
    KeyPresses::typeInFocus(typed);
    if (!window.grab().save(path))
        return false;
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "uso: lookup_screenshot CARPETA\n");
        return 2;
    }
    QTemporaryDir dir;
    DataServices::instance().setConnectionText(
        QStringLiteral("sqlite:") + DemoDatabase::ensureSqliteFile(dir.filePath(QStringLiteral("demo.sqlite"))));

    const QDir folder(app.arguments().at(1));
    Lib_FrmCons3Tree tree;
    tree.Sql = QStringLiteral("SELECT TOP 1000 IDFAMILIA,DESCRIPCION FROM V_TA_FAMILIAS ORDER BY IDFAMILIA");
    if (!render(tree, "CmbSearch", QStringLiteral("0302"), folder.filePath(QStringLiteral("tree_window.png"))))
        return 1;
    tree.close();

    Lib_FrmCons3 list;
    list.Sql = QStringLiteral("SELECT CODIGO, DESCRIPCION, PRECIO1, PRECIO2, Stock, PUNTOPEDIDO FROM V_MA_ARTICULOS ORDER BY CODIGO");
    list.CheckBoxes = true;
    if (!render(list, "CmbSearch_1", QStringLiteral("a"), folder.filePath(QStringLiteral("list_window.png"))))
        return 1;
    DataServices::replaceInstance(nullptr); // its connection goes while Qt Sql is still there
    return 0;
}
