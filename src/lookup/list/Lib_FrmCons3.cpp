#include "Lib_FrmCons3.h"

#include "DataServices.h"
#include "ErrorSteps.h"
#include "Recordset.h"
#include "RowModel.h"
#include "LoadingNotice.h"
#include "SearchFilter.h"
#include "Twips.h"
#include "UiServices.h"
#include "VbError.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>

using namespace ListLogic;

namespace {

const QString QuantityHeading = QStringLiteral("**Cantidad**");
const QString KeyLabel = QStringLiteral("ListView1_KeyDown");

// Design-time geometry, in twips.
constexpr double DesignWidth = 9000;
constexpr double DesignHeight = 6000;
constexpr double BoxTop = 0;
constexpr double BoxHeight = 315;
constexpr double ListTop = 330;
constexpr double ButtonWidth = 1650;
constexpr double ButtonHeight = 375;
constexpr double ButtonGap = 120;
constexpr double FrameWidth = 3 * ButtonWidth + 4 * ButtonGap;

// Bringing a row into view moves the list up or down only: the columns the operator scrolled
// to stay in view while typing in their boxes or moving through the rows.
class RowsView : public QTreeView
{
public:
    using QTreeView::QTreeView;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override
    {
        const int left = horizontalScrollBar()->value();
        QTreeView::scrollTo(index, hint);
        horizontalScrollBar()->setValue(left);
    }
};

} // namespace

Lib_FrmCons3::Lib_FrmCons3(QWidget *parent)
    : LookupDialog(QStringLiteral("Lib_FrmCons3"), parent)
{
    m_model = new RowModel(this);

    m_listView = new RowsView(m_picFields);
    m_listView->setObjectName(QStringLiteral("ListView1"));
    m_listView->setModel(m_model);
    m_listView->setRootIsDecorated(false);
    m_listView->setItemsExpandable(false);
    m_listView->setUniformRowHeights(true);
    m_listView->setAllColumnsShowFocus(true);
    m_listView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_listView->header()->setStretchLastSection(false);
    m_listView->header()->setMinimumSectionSize(0);
    m_listView->header()->setSectionsMovable(false);
    m_listView->header()->setSectionsClickable(true);
    m_listView->installEventFilter(this);
    setRowsView(m_listView);
    connect(m_listView->header(), &QHeaderView::sectionClicked, this, &Lib_FrmCons3::ListView1_ColumnClick);
    // A double-click anywhere in the list accepts, also below its last row.
    m_listView->viewport()->installEventFilter(this);
    // The list scrolls sideways only through the window's bar, which moves the boxes with it.
    m_listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QScrollBar *listSideways = m_listView->horizontalScrollBar();
    connect(listSideways, &QScrollBar::valueChanged, this, &Lib_FrmCons3::applyColumnLayout);

    m_lblFieldName->hide();
    loadSearchBox(0);

    // The window's bar mirrors the list's hidden one: its range ends with the last column's
    // right edge at the list's right edge.
    m_hScroll = new QScrollBar(Qt::Horizontal, this);
    m_hScroll->setObjectName(QStringLiteral("HScroll1"));
    m_hScroll->setRange(0, 0);
    connect(listSideways, &QScrollBar::rangeChanged, m_hScroll, [this, listSideways](int min, int max) {
        m_hScroll->setRange(min, max);
        m_hScroll->setSingleStep(listSideways->singleStep());
        m_hScroll->setPageStep(listSideways->pageStep());
    });
    connect(listSideways, &QScrollBar::valueChanged, m_hScroll, &QScrollBar::setValue);
    connect(m_hScroll, &QScrollBar::valueChanged, this, &Lib_FrmCons3::HScroll1_Change);

    const auto button = [](int position) {
        return TwipsPlace{ButtonGap + position * (ButtonWidth + ButtonGap), 200, ButtonWidth, ButtonHeight};
    };
    buildButtonFrame({DesignWidth / 2 - FrameWidth / 2, 4880, FrameWidth, 700}, {button(0), button(1), button(2)});

    // The fill command of the suite's menu has nothing to fill here; the menu is kept as the
    // operators know it.
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("MNU_Emergente"));
    m_menu->addAction(QStringLiteral("Llenar Con Posibles Valores"))->setObjectName(QStringLiteral("MNU_Llena"));
    m_menu->addSeparator()->setObjectName(QStringLiteral("MNU_Separador"));
    m_menu->addAction(QStringLiteral("Cancelar"))->setObjectName(QStringLiteral("MNU_Cancelar"));
    connect(m_listView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { m_menu->popup(m_listView->viewport()->mapToGlobal(at)); });

    m_layout.picFields = {0, 0, DesignWidth - 120, 4820};
    m_layout.listView = {0, ListTop, DesignWidth - 140, 3520};
    m_layout.frame = {DesignWidth / 2 - FrameWidth / 2, 4880, FrameWidth, 700};
    m_layout.hScroll = {0, 4445, DesignWidth - 120, 255};
    resize(pixels(DesignWidth), pixels(DesignHeight));
    applyLayout();
}

// A box once loaded stays loaded, also when a later query has fewer fields.
void Lib_FrmCons3::loadSearchBox(int index)
{
    if (index < m_cmbSearch.size())
        return;
    addSearchBox(m_picFields, QStringLiteral("CmbSearch_%1").arg(index));
    m_boxFields.append(QString());
    m_boxRects.append({0, BoxTop, 1200, BoxHeight});
}

// --- Load ---------------------------------------------------------------------------------

void Lib_FrmCons3::Form_Load()
{
    loadRows();
}

bool Lib_FrmCons3::loadRows()
{
    if (m_sqlInicial.isEmpty())
        m_sqlInicial = Sql;
    if (!Valores)
        Valores = newCollection();
    if (!Cantidades)
        Cantidades = newCollection();
    // The statement runs first: one the database refuses leaves the list as it was.
    Recordset recordset;
    bool read = false;
    LoadingNotice notice(m_listView, m_lblCargando);
    runReportingFailure(ListLoader::LoadLabel, [&] {
        recordset = DataServices::instance().query(Sql, {}, notice.progress());
        read = true;
    });
    if (!read)
        return false;
    m_stock = ListLoader::readStockSettings();
    m_esArticulos = isArticleQuery(Sql);
    Valores = newCollection();
    Cantidades = newCollection();
    m_model->removeAllRows();
    m_model->setCheckable(CheckBoxes);
    const StepsOutcome built = runReportingFailures(ListLoader::LoadLabel, {
        [&] { Encolumnar(recordset); },
        [&] { Leer(recordset); },
    });
    if (built == StepsOutcome::Abandoned)
        return true;
    applyLoadLayout();
    if (OrdenarPorLwv) {
        m_sorted = true;
        applySort();
    }
    UiServices::instance().PrepareWindow(this);
    // Enter picks a row from the start, as in the suite's list control.
    if (m_model->rowCount() > 0)
        selectRow(0);
    if (!FiltroInicial.trimmed().isEmpty())
        setSearchText(0, FiltroInicial);
    return true;
}

void Lib_FrmCons3::Encolumnar(const Recordset &recordset)
{
    m_columns = ListLoader::columns(recordset, Sql);
    QStringList headings;
    for (int c = 0; c < m_columns.size(); ++c) {
        loadSearchBox(c);
        m_boxFields[c] = m_columns[c].field;
        m_cmbSearch[c]->setVisible(true);
        headings.append(m_columns[c].heading);
    }
    chainTabOrder();
    m_model->setHeadings(headings);
    applyColumnWidths();
}

void Lib_FrmCons3::Leer(Recordset &recordset)
{
    ListLoader::widenToValues(m_columns, ListLoader::readRows(recordset, m_model->store(), m_stock, m_esArticulos));
    m_model->publishRows();
    applyColumnWidths();
    if (m_sorted)
        applySort();
}

// The columns as wide as their letters say, and never narrower than their headings.
void Lib_FrmCons3::applyColumnWidths()
{
    m_columnWidths = ListLoader::columnWidths(m_columns, font(), logicalDpiX());
    const QHeaderView *header = m_listView->header();
    for (int c = 0; c < m_columnWidths.size() && c < header->count(); ++c)
        m_columnWidths[c] = qMax(m_columnWidths[c], pixelsToTwips(header->sectionSizeHint(c), logicalDpiX()));
    applyColumnLayout();
}

qint16 Lib_FrmCons3::IndiceColumna(const QString &Columna) const
{
    return qint16(indiceColumna(m_model->headings(), Columna));
}

// --- Layout -------------------------------------------------------------------------------

int Lib_FrmCons3::pixels(double twipsValue) const
{
    return twipsToPixels(twipsValue, logicalDpiX());
}

double Lib_FrmCons3::screenWidthTwips() const
{
    const QScreen *where = screen() ? screen() : QGuiApplication::primaryScreen();
    return where ? pixelsToTwips(where->geometry().width(), logicalDpiX()) : DesignWidth;
}

// Once the columns are known: the boxes over them, the list, the scroll bar and the window
// as wide as they make it.
void Lib_FrmCons3::applyLoadLayout()
{
    const LoadLayout layout = loadLayout(m_columnWidths, screenWidthTwips());
    for (int i = 0; i < layout.boxLefts.size() && i < m_boxRects.size(); ++i) {
        m_boxRects[i].left = layout.boxLefts[i];
        m_boxRects[i].width = qMax(0.0, layout.boxWidths[i]);
    }
    applyColumnLayout();
    // Once shown, the window's size is the operator's: the controls follow it.
    if (isVisible()) {
        m_layout = resizeLayout(m_layout, pixelsToTwips(width(), logicalDpiX()), pixelsToTwips(height(), logicalDpiX()));
        applyLayout();
        return;
    }
    m_layout.listView.width = layout.listWidth;
    m_layout.picFields.width = layout.picFieldsWidth;
    m_layout.hScroll.width = layout.hScrollWidth;
    applyLayout();
    resize(pixels(layout.windowWidth), height());
}

void Lib_FrmCons3::applyLayout()
{
    const auto placeRect = [this](QWidget *widget, const Rect &r) { place(widget, {r.left, r.top, r.width, r.height}); };
    placeRect(m_picFields, m_layout.picFields);
    placeRect(m_listView, m_layout.listView);
    placeRect(m_frame1, m_layout.frame);
    placeRect(m_hScroll, m_layout.hScroll);
    m_hScroll->raise();
}

// Each column is as wide as its twips say, measured from the list's left edge, so the
// search box above it lines up with it whatever the rounding to pixels.
void Lib_FrmCons3::applyColumnLayout()
{
    QHeaderView *header = m_listView->header();
    double left = 0;
    for (int c = 0; c < m_columnWidths.size() && c < header->count(); ++c) {
        header->resizeSection(c, pixels(left + m_columnWidths[c]) - pixels(left));
        left += m_columnWidths[c];
    }
    const int origin = m_listView->x() + m_listView->frameWidth() - m_listView->horizontalScrollBar()->value();
    for (int i = 0; i < m_cmbSearch.size(); ++i) {
        const Rect &r = m_boxRects[i];
        m_cmbSearch[i]->setGeometry(origin + pixels(r.left), pixels(r.top), pixels(r.left + r.width) - pixels(r.left),
                                    pixels(r.height));
    }
}

void Lib_FrmCons3::resizeEvent(QResizeEvent *event)
{
    LookupDialog::resizeEvent(event);
    m_layout = resizeLayout(m_layout, pixelsToTwips(width(), logicalDpiX()), pixelsToTwips(height(), logicalDpiX()));
    applyLayout();
}

void Lib_FrmCons3::HScroll1_Change()
{
    m_listView->horizontalScrollBar()->setValue(m_hScroll->value());
}

// --- Sorting, unloading -------------------------------------------------------------------

void Lib_FrmCons3::applySort()
{
    m_model->sort(m_sortKey, m_sortOrder);
    m_listView->header()->setSortIndicatorShown(true);
    m_listView->header()->setSortIndicator(m_sortKey, m_sortOrder);
    // The highlighted row is the one Enter picks: it stays in sight wherever the order put it.
    if (const QModelIndex current = m_listView->currentIndex(); current.isValid())
        m_listView->scrollTo(current);
}

void Lib_FrmCons3::ListView1_ColumnClick(int column)
{
    m_sorted = true;
    m_sortKey = column;
    m_sortOrder = m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    applySort();
}

void Lib_FrmCons3::clearRows()
{
    m_model->removeAllRows();
}

// --- Incremental search and F5 -------------------------------------------------------------

qint32 Lib_FrmCons3::Busqueda(qint32 Clave, const QString &QueValor) const
{
    return qint32(m_model->store().findPrefix(qMax(0, Clave), QueValor) + 1);
}

void Lib_FrmCons3::selectRow(int row)
{
    const QModelIndex index = m_model->index(row, 0);
    m_listView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_listView->scrollTo(index);
}

int Lib_FrmCons3::selectedRow() const
{
    const QModelIndexList rows = m_listView->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void Lib_FrmCons3::CmbSearch_Change(int Index)
{
    const qint32 found = Busqueda(Index, m_cmbSearch[Index]->currentText().trimmed());
    if (found != 0)
        selectRow(found - 1);
}

// Setting a box's text always positions the list, also when the box held that text already
// (the reloaded list has no selection yet).
void Lib_FrmCons3::setSearchText(int Index, const QString &text)
{
    QComboBox *box = m_cmbSearch[Index];
    if (box->currentText() == text)
        CmbSearch_Change(Index);
    else
        box->setEditText(text);
}

void Lib_FrmCons3::filterBySearchBox(int Index)
{
    const QString previous = Sql;
    const QString typed = m_cmbSearch[Index]->currentText();
    Sql = addSearchCondition(Sql, m_boxFields[Index], typed);
    setSearchText(Index, QString());
    if (!loadRows()) {
        // Refused: the rows, the statement and the typed text stay, to be mended.
        Sql = previous;
        m_cmbSearch[Index]->setEditText(typed);
    }
}

void Lib_FrmCons3::CmdNueva_Click()
{
    Sql = m_sqlInicial;
    Form_Load();
    m_cmbSearch[0]->setFocus();
}

// --- Keys in the list: acceptance, quantities, check marks, typing ------------------------

bool Lib_FrmCons3::rowsKeyPress(QKeyEvent *event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers shift = event->modifiers() & ~Qt::KeypadModifier;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        CmdAceptar_Click();
        return true;
    }
    if (UsaCantidades && key == Qt::Key_Insert && (shift == Qt::ShiftModifier || shift == Qt::NoModifier)) {
        quantityKey(shift == Qt::ShiftModifier, +1);
        return true;
    }
    if (UsaCantidades && key == Qt::Key_Delete && shift == Qt::NoModifier) {
        quantityKey(false, -1);
        return true;
    }
    // With check boxes the space bar checks the selected row, as in any list with them.
    if (CheckBoxes && key == Qt::Key_Space && shift == Qt::NoModifier) {
        if (const int row = selectedRow(); row >= 0)
            m_model->setChecked(row, !m_model->store().isChecked(row));
        return true;
    }
    // Typing goes on in the active search box, by the text the key types.
    const QString text = event->text();
    const bool typing = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
    if (key != Qt::Key_Backspace && !typing)
        return false;
    typeInSearchBox(key, text);
    return true;
}

void Lib_FrmCons3::typeInSearchBox(int key, const QString &text)
{
    runReportingFailure(KeyLabel, [&] {
        QComboBox *box = m_cmbSearch.value(m_cmbActual);
        if (!box)
            throw VbError::indexOutOfBounds();
        QString boxText = box->currentText();
        if (key == Qt::Key_Backspace)
            boxText.chop(1);
        else
            boxText += text;
        box->setEditText(boxText);
        box->setFocus();
    });
}

// Insert and Delete step the selected row's quantity, Shift+Insert asks for it. Finding the
// cell and writing it are two steps: an ignored failure to find it fails the write too.
void Lib_FrmCons3::quantityKey(bool entry, int delta)
{
    int row = -1;
    int column = -1;
    QString cell;
    runReportingFailures(KeyLabel, {
        [&] {
            row = selectedRow();
            if (row < 0)
                throw VbError::objectNotSet();
            column = IndiceColumna(QuantityHeading) - 1;
            if (column < 0)
                throw VbError::indexOutOfBounds();
            cell = m_model->store().text(row, column);
        },
        [&] {
            QuantityChange change;
            if (entry) {
                const std::optional<QString> answer = UiServices::dialogs().askText(
                    QStringLiteral("Ingrese la Cantidad del Articulo..."), QStringLiteral("Carga de Datos"), cell);
                if (!answer)
                    return; // cancelled: nothing changes
                const std::optional<QuantityChange> entered = quantityEntered(*answer);
                if (!entered) {
                    UiServices::dialogs().showMessage(OperatorDialogs::Icon::Warning, QStringLiteral("Carga de Datos"),
                                                      QStringLiteral("La cantidad no puede ser negativa."));
                    return;
                }
                change = *entered;
            } else {
                change = quantityStepped(cell, delta);
            }
            if (row < 0)
                throw VbError::objectNotSet();
            if (row >= m_model->rowCount() || column < 0 || column >= m_model->columnCount())
                throw VbError::indexOutOfBounds();
            m_model->setCellText(row, column, change.text);
            if (change.checked)
                m_model->setChecked(row, *change.checked);
        },
    });
}

bool Lib_FrmCons3::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_listView->viewport() && event->type() == QEvent::MouseButtonDblClick
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        CmdAceptar_Click();
        return false;
    }
    return LookupDialog::eventFilter(watched, event);
}

// --- Acceptance ---------------------------------------------------------------------------

void Lib_FrmCons3::applyAcceptStep(const ListAcceptance::Step &step)
{
    using Kind = ListAcceptance::Step::Kind;
    if (step.failure)
        throw *step.failure;
    switch (step.kind) {
    case Kind::ChooseField:
        CampoDevuelto = step.value;
        break;
    case Kind::AddValue:
        if (!Valores)
            throw VbError::objectNotSet();
        Valores->append(step.value);
        // Quantities typed by the operator go back beside the values they belong to.
        if (step.quantity) {
            if (!Cantidades)
                throw VbError::objectNotSet();
            Cantidades->append(*step.quantity);
        }
        break;
    case Kind::SetValue:
        ValorDevuelto = step.value;
        if (step.quantity && Cantidades)
            Cantidades->append(*step.quantity);
        break;
    }
}

void Lib_FrmCons3::CmdAceptar_Click()
{
    ListAcceptance::Request request;
    request.checkBoxes = CheckBoxes;
    request.campoDevuelto = CampoDevuelto;
    if (CmpsDevueltos) {
        QStringList names;
        for (const QVariant &name : std::as_const(*CmpsDevueltos))
            names.append(name.toString());
        request.cmpsDevueltos = names;
    }
    request.usaCantidades = UsaCantidades;
    request.selectedRow = selectedRow();
    const ListAcceptance::Plan plan = ListAcceptance::plan(m_model->store(), m_model->headings(), request);
    if (plan.unknownField) {
        reportUnknownReturnField(*plan.unknownField, QStringLiteral("la consulta"));
        return;
    }
    for (const ListAcceptance::Step &step : plan.steps) {
        if (!runReportingFailure(AcceptLabel, [&] { applyAcceptStep(step); }))
            return;
    }
    acceptAndHide(plan.picksARow);
}
