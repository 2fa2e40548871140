#pragma once

#include "ListAcceptance.h"
#include "ListLoader.h"
#include "ListLogic.h"
#include "LookupDialog.h"

#include <QList>
#include <QStringList>

class QMenu;
class QScrollBar;
class QTreeView;
class Recordset;
class RowModel;

// The list lookup window: the rows of one query under a search box per column. The lookup
// class sets the public members, calls showModal() and reads ValorDevuelto, Valores and
// Cantidades once the window has hidden itself.
class Lib_FrmCons3 : public LookupDialog
{
    Q_OBJECT
public:
    explicit Lib_FrmCons3(QWidget *parent = nullptr);

    void Form_Load() override;
    void CmdAceptar_Click() override;
    void CmdNueva_Click() override;

    // 1-based position of the column headed `Columna`, 0 when none is.
    qint16 IndiceColumna(const QString &Columna) const;
    // 1-based display row of the first row whose value in column `Clave` begins with `QueValor`.
    qint32 Busqueda(qint32 Clave, const QString &QueValor) const;

protected:
    void CmbSearch_Change(int Index) override;
    void filterBySearchBox(int Index) override;
    bool rowsKeyPress(QKeyEvent *event) override;
    void clearRows() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Form_Load's work: false when the statement was refused, the list then left as it was.
    bool loadRows();
    void loadSearchBox(int index);
    void Encolumnar(const Recordset &recordset);
    void Leer(Recordset &recordset);
    void applyLoadLayout();
    void applyLayout();
    void applyColumnWidths();
    void applyColumnLayout();
    void applySort();
    void ListView1_ColumnClick(int column);
    void HScroll1_Change();
    void selectRow(int row);
    int selectedRow() const;
    void setSearchText(int Index, const QString &text);
    int pixels(double twipsValue) const;
    double screenWidthTwips() const;
    void typeInSearchBox(int key, const QString &text);
    void quantityKey(bool entry, int delta);
    void applyAcceptStep(const ListAcceptance::Step &step);

    ListLoader::StockSettings m_stock;
    bool m_esArticulos = false;
    QString m_sqlInicial;
    QStringList m_boxFields;

    bool m_sorted = false;
    int m_sortKey = 0;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;

    QList<ListLoader::Column> m_columns;
    QList<double> m_columnWidths;
    QList<ListLogic::Rect> m_boxRects;
    ListLogic::ResizeLayout m_layout;

    RowModel *m_model = nullptr;
    QTreeView *m_listView = nullptr;
    QScrollBar *m_hScroll = nullptr;
    QMenu *m_menu = nullptr;
};
