#pragma once

#include "LookupWindowMembers.h"
#include "TreeModel.h"

#include <QDialog>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QTreeView;

// The tree lookup window: the rows of `Sql` as a tree of coded groups under one root.
// The operator finds a node by typing its beginning, narrows the rows with F5 and hands
// back field `CampoDevuelto` of the picked family.
class Lib_FrmCons3Tree : public QDialog, public LookupWindowMembers
{
    Q_OBJECT

public:
    explicit Lib_FrmCons3Tree(QWidget *parent = nullptr);
    ~Lib_FrmCons3Tree() override;

    // Loads the tree and shows the window modally; returns when the window hides itself.
    int showModal();

    void Form_Load();
    void ArmarTreeVAutomatico();
    void Form_Resize();
    void Form_Unload();

    void CmbSearch_Change(int Index);
    void CmbSearch_Click(int Index);
    void CmbSearch_KeyDown(int Index, int KeyCode, int Shift);
    void CmdAceptar_Click();
    void TreeV_DblClick();
    void CmdCancelar_Click();
    void CmdNueva_Click();

    // What the window is showing, for the lookup class and the tests.
    const TreeShape &shape() const { return m_model->shape(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void reject() override;

private:
    void buildControls();
    void clearTree();
    void selectNode(qsizetype index);
    QString selectedCode() const;

    QString SqlCargada;
    QString SqlOrden;

    TreeModel *m_model = nullptr;

    QWidget *m_picFields = nullptr;
    QComboBox *m_cmbSearch = nullptr;
    QLabel *m_lblFieldName = nullptr;
    QTreeView *m_treeV = nullptr;
    QFrame *m_frame1 = nullptr;
    QPushButton *m_cmdAceptar = nullptr;
    QPushButton *m_cmdCancelar = nullptr;
    QPushButton *m_cmdNueva = nullptr;
};
