#pragma once

#include "Collection.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QVariant>
#include <array>

class QAbstractItemView;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

// What the list and the tree lookup windows share: the members through which the lookup
// class talks to either window, the frame with Aceptar, Cancelar and Nueva Busqueda, the
// search boxes, their keys, cancelling, unloading and the modal show. Each window adds its
// rows, its search and its acceptance.
class LookupDialog : public QDialog
{
    Q_OBJECT
public:
    QString Sql;
    QString CampoDevuelto;
    Collection CmpsDevueltos;
    bool CheckBoxes = false;
    QVariant ValorDevuelto;
    QString FiltroInicial;
    QString CampoBusqueda;
    bool OrdenarPorLwv = false;
    Collection Valores;
    Collection Cantidades;
    bool UsaCantidades = false;

    // Loads the window and shows it modally until acceptance or cancellation hides it;
    // QDialog::Accepted after an acceptance.
    int showModal();

    virtual void Form_Load() = 0;
    virtual void CmdAceptar_Click() = 0;
    virtual void CmdNueva_Click() = 0;
    // Nothing is handed back: the value is "", the collections are released.
    void CmdCancelar_Click();

    // Escape cancels, as the cancel button does.
    void reject() override;

    // True after an acceptance that handed back a pick: a row of the list (at least one
    // checked row with check boxes) or a family of the tree.
    bool picked() const { return m_picked; }

protected:
    // Both windows report a failed acceptance under this label, as the suite's windows do.
    static inline const QString AcceptLabel = QStringLiteral("HScroll1_Change");

    // A control's place in twips: left, top, width, height.
    using TwipsPlace = std::array<double, 4>;

    LookupDialog(const QString &objectName, QWidget *parent);

    // The frame of the three buttons at `frame`; the buttons at their places inside it.
    void buildButtonFrame(const TwipsPlace &frame, const std::array<TwipsPlace, 3> &buttons);
    // The next search box, made in `parent` and named `objectName`.
    QComboBox *addSearchBox(QWidget *parent, const QString &objectName);
    // The view that Down, Up, Page Down and Page Up in a search box hand the focus to.
    void setRowsView(QAbstractItemView *view) { m_rowsView = view; }
    // Tab goes through the search boxes in order, then the rows, Aceptar, Cancelar and
    // Nueva Busqueda; Shift+Tab comes back the same way. Run again after adding a box.
    void chainTabOrder();
    void place(QWidget *widget, const TwipsPlace &twips) const;
    void acceptAndHide(bool picked);
    // A field to hand back that names no column of `source`: the operator is told, nothing
    // is handed back and the window stays open.
    void reportUnknownReturnField(const QString &field, const QString &source);

    // Typing in search box `Index` positions the rows.
    virtual void CmbSearch_Change(int Index) = 0;
    // F5 in search box `Index`: the rows narrowed by its text.
    virtual void filterBySearchBox(int Index) = 0;
    // Key presses on the rows view, for a window that has this dialog filter its events;
    // true when the key was taken.
    virtual bool rowsKeyPress(QKeyEvent *) { return false; }
    virtual void clearRows() = 0;

    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

    QWidget *m_picFields = nullptr;
    QLabel *m_lblFieldName = nullptr;
    // "Cargando…" across the rows while a load takes time (LoadingNotice).
    QLabel *m_lblCargando = nullptr;
    QList<QComboBox *> m_cmbSearch;
    // The search box used last (the one typing in the rows goes on in).
    int m_cmbActual = 0;
    QFrame *m_frame1 = nullptr;
    QPushButton *m_cmdAceptar = nullptr;
    QPushButton *m_cmdCancelar = nullptr;
    QPushButton *m_cmdNueva = nullptr;

private:
    int searchBoxOf(QObject *watched) const;

    QAbstractItemView *m_rowsView = nullptr;
    bool m_shownOnce = false;
    bool m_picked = false;
};
