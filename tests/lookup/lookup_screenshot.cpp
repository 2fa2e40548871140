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

bool save(QDialog &window, const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name);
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
    const QString folder = app.arguments().at(1);
    QTemporaryDir dir;
    DataServices::instance().setConnectionText(
        QStringLiteral("sqlite:") + DemoDatabase::ensureSqliteFile(dir.filePath(QStringLiteral("demo.sqlite"))));

    Lib_FrmCons3Tree tree;
    tree.Sql = QStringLiteral("SELECT TOP 1000 IDFAMILIA,DESCRIPCION FROM V_TA_FAMILIAS ORDER BY IDFAMILIA");
    tree.Form_Load();
    tree.show();
    if (!QTest::qWaitForWindowActive(&tree))
        return 1;
    tree.findChild<QComboBox *>(QStringLiteral("CmbSearch"))->setFocus();
    KeyPresses::typeInFocus(QStringLiteral("0302"));
    if (!save(tree, folder, QStringLiteral("tree_window.png")))
        return 1;
    tree.close();

    Lib_FrmCons3 list;
    list.Sql = QStringLiteral("SELECT CODIGO, DESCRIPCION, PRECIO1, PRECIO2, Stock, PUNTOPEDIDO FROM V_MA_ARTICULOS ORDER BY CODIGO");
    list.CheckBoxes = true;
    list.Form_Load();
    list.show();
    if (!QTest::qWaitForWindowActive(&list))
        return 1;
    list.findChild<QComboBox *>(QStringLiteral("CmbSearch_1"))->setFocus();
    KeyPresses::typeInFocus(QStringLiteral("a"));
    if (!save(list, folder, QStringLiteral("list_window.png")))
        return 1;
    DataServices::replaceInstance(nullptr); // its connection goes while Qt Sql is still there
    return 0;
}
