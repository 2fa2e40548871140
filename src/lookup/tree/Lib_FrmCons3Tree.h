#pragma once

#include "LookupDialog.h"
#include "TreeModel.h"

#include <QStringList>

class QTreeView;
class Recordset;

// The tree lookup window: the rows of `Sql` as a tree of coded groups under one root.
// The operator finds a node by typing its beginning, narrows the rows with F5 and hands
// back field `CampoDevuelto` of the picked family.
class Lib_FrmCons3Tree : public LookupDialog
{
    Q_OBJECT

public:
    // Where the picked code is looked up, by its column IDFAMILIA.
    static inline const QString FamiliesView = QStringLiteral("V_TA_FAMILIAS");
    // The names of a recordset's fields, in order.
    static QStringList fieldNames(const Recordset &recordset);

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
