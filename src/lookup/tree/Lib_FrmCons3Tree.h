#pragma once

#include "LookupDialog.h"
#include "TreeModel.h"

class QTreeView;

// The tree lookup window: the rows of `Sql` as a tree of coded groups under one root.
// The operator finds a node by typing its beginning, narrows the rows with F5 and hands
// back field `CampoDevuelto` of the picked family.
class Lib_FrmCons3Tree : public LookupDialog
{
    Q_OBJECT

public:
    explicit Lib_FrmCons3Tree(QWidget *parent = nullptr);

    void Form_Load() override;
    void ArmarTreeVAutomatico();
    void CmdAceptar_Click() override;
    void CmdNueva_Click() override;

protected:
    void CmbSearch_Change(int Index) override;
    void filterBySearchBox(int Index) override;
    void clearRows() override;
    void showEvent(QShowEvent *event) override;

private:
    void selectNode(qsizetype index);
    QString selectedCode() const;

    TreeModel *m_model = nullptr;
    QTreeView *m_treeV = nullptr;
};
