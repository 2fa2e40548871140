#pragma once

#include "ListLogic.h"
#include "LookupWindowMembers.h"

#include <QDialog>
#include <QList>
#include <QStringList>
#include <memory>
#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QScrollBar;
class QTreeView;
class Recordset;
class RowModel;

// The list lookup window: the rows of one query under a search box per column. The lookup
// class sets the public members, calls showModal() and reads ValorDevuelto, Valores and
// Cantidades once the window has hidden itself.
class Lib_FrmCons3 : public QDialog, public LookupWindowMembers
{
    Q_OBJECT
public:
    explicit Lib_FrmCons3(QWidget *parent = nullptr);
    ~Lib_FrmCons3() override;

    // Loads the window and shows it modally until acceptance or cancellation hides it;
    // QDialog::Accepted after an acceptance.
    int showModal();

    void Form_Load();
    void Encolumnar();
    void Leer();
    qint16 IndiceColumna(const QString &Columna) const;
    qint32 Busqueda(qint32 Clave, const QString &QueValor) const;

    void ListView1_ColumnClick(int column);
    void HScroll1_Change();
    void Form_Resize();
    void MNU_Llena_Click();
    void Form_Unload();

    void CmbSearch_GotFocus(int Index);
    void CmbSearch_Change(int Index);
    void CmbSearch_Click(int Index);
    // True when the key was taken here.
    bool CmbSearch_KeyDown(int Index, int key);
    bool ListView1_KeyDown(int key, Qt::KeyboardModifiers shift, const QString &text);
    void ListView1_DblClick();

    void CmdAceptar_Click();
    void CmdCancelar_Click();
    void CmdNueva_Click();

    // The window's own state, read by the tests.
    const QString &sqlInicial() const { return m_sqlInicial; }
    const QString &sqlCargada() const { return m_sqlCargada; }
    const QString &sqlOrden() const { return m_sqlOrden; }
    const QString &llenaValores() const { return m_llenaValores; }
    qint16 cmbActual() const { return m_cmbActual; }
    bool esArticulos() const { return m_esArticulos; }
    bool isSorted() const { return m_sorted; }
    int sortKey() const { return m_sortKey; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    int hScrollMax() const;
    const ListLogic::ResizeLayout &twipsLayout() const { return m_layout; }
    QList<ListLogic::Rect> searchBoxRects() const { return m_boxRects; }
    QList<double> columnWidths() const { return m_columnWidths; }
    RowModel &rows() const { return *m_model; }
    // The selected row (display order, from 0), -1 when none is.
    int selectedRow() const;

    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    QComboBox *loadSearchBox(int index);
    void applyLayout();
    void applyColumnLayout();
    void applySort();
    void selectRow(int row);
    void setSearchText(int Index, const QString &text);
    double twips(int pixels) const;
    int pixels(double twipsValue) const;
    double screenWidthTwips() const;
    void readRow(int qtyFields, std::vector<QString> &texts, std::vector<QString> &cells);
    QString quantityCellText(int row, int &column) const;
    // `checked` empty: the row's check mark stays as it is.
    void writeQuantity(int row, int column, const QString &text, std::optional<bool> checked);
    void quantityEntry();
    void quantityStep(int delta);
    void appendAccepted(int row, const QString &value);

    // Configuration and state of the last load.
    QString m_mostrarStock;
    QString m_stkNivel[4];
    bool m_esArticulos = false;
    std::shared_ptr<Recordset> m_rsConsulta;
    QString m_llenaValores;
    qint16 m_cmbActual = 0;
    QString m_sqlCargada;
    QString m_sqlInicial;
    QString m_sqlOrden;
    QStringList m_boxFields;

    bool m_sorted = false;
    int m_sortKey = 0;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    bool m_shownOnce = false;

    QList<double> m_columnWidths;
    QList<ListLogic::Rect> m_boxRects;
    ListLogic::ResizeLayout m_layout;
    double m_picFieldsLeft = 0;

    RowModel *m_model = nullptr;
    QWidget *m_picFields = nullptr;
    QList<QComboBox *> m_cmbSearch;
    QTreeView *m_listView = nullptr;
    QLabel *m_lblFieldName = nullptr;
    QScrollBar *m_hScroll = nullptr;
    QFrame *m_frame1 = nullptr;
    QPushButton *m_cmdAceptar = nullptr;
    QPushButton *m_cmdCancelar = nullptr;
    QPushButton *m_cmdNueva = nullptr;
    QMenu *m_menu = nullptr;
};
