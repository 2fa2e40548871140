#include "Lib_FrmCons3.h"

#include "SearchFilter.h"

#include "DataServices.h"
#include "ErrorSteps.h"
#include "ModGlobal.h"
#include "Numbers.h"
#include "Recordset.h"
#include "RowModel.h"
#include "SearchFilter.h"
#include "Twips.h"
#include "UiServices.h"
#include "VbError.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>

using namespace ListLogic;

namespace {

const QString QuantityHeading = QStringLiteral("**Cantidad**");

// Design-time geometry, in twips.
constexpr double DesignWidth = 9000;
constexpr double DesignHeight = 6000;
constexpr double BoxTop = 0;
constexpr double BoxHeight = 315;
constexpr double ListTop = 330;
constexpr double ButtonWidth = 1650;
constexpr double ButtonHeight = 375;
constexpr double ButtonGap = 120;

// No selected row, no collection, no recordset: the suite's error for a missing object.
VbError objectNotSet()
{
    return VbError(91, QStringLiteral("Variable de tipo Object o la variable de bloque With no está establecida"));
}

VbError outOfBounds()
{
    return VbError(35600, QStringLiteral("Índice fuera de los límites"));
}

// A field's value as the suite's currency: four decimals; NULL reads as 0.
double currencyValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    bool ok = false;
    const double number = value.typeId() == QMetaType::QString ? QLocale::c().toDouble(value.toString().trimmed(), &ok)
                                                               : value.toDouble(&ok);
    if (!ok)
        throw VbError(13, QStringLiteral("No coinciden los tipos"));
    return roundHalfEven(number * 10000) / 10000;
}

} // namespace

Lib_FrmCons3::Lib_FrmCons3(QWidget *parent)
    : QDialog(parent)
{
    buildControls();
}

Lib_FrmCons3::~Lib_FrmCons3() = default;

void Lib_FrmCons3::buildControls()
{
    setObjectName(QStringLiteral("Lib_FrmCons3"));
    setWindowTitle(QStringLiteral("Consulta..."));

    m_model = new RowModel(this);

    m_picFields = new QWidget(this);
    m_picFields->setObjectName(QStringLiteral("picFields"));

    m_listView = new QTreeView(m_picFields);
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
    connect(m_listView->header(), &QHeaderView::sectionClicked, this, &Lib_FrmCons3::ListView1_ColumnClick);
    // A double-click anywhere in the list accepts, also below its last row.
    m_listView->viewport()->installEventFilter(this);
    connect(m_listView->horizontalScrollBar(), &QScrollBar::valueChanged, this, &Lib_FrmCons3::applyColumnLayout);

    m_lblFieldName = new QLabel(m_picFields);
    m_lblFieldName->setObjectName(QStringLiteral("lblFieldName"));
    m_lblFieldName->setFont(QFont(QStringLiteral("Tahoma")));
    m_lblFieldName->hide();

    loadSearchBox(0);

    m_hScroll = new QScrollBar(Qt::Horizontal, this);
    m_hScroll->setObjectName(QStringLiteral("HScroll1"));
    m_hScroll->setSingleStep(150);
    m_hScroll->setPageStep(1500);
    connect(m_hScroll, &QScrollBar::valueChanged, this, &Lib_FrmCons3::HScroll1_Change);

    m_frame1 = new QFrame(this);
    m_frame1->setObjectName(QStringLiteral("Frame1"));
    auto makeButton = [&](const char *name, const QString &caption, int position) {
        auto *button = new QPushButton(caption, m_frame1);
        button->setObjectName(QLatin1String(name));
        const double left = ButtonGap + position * (ButtonWidth + ButtonGap);
        button->setGeometry(twipsRect(left, 200, ButtonWidth, ButtonHeight, logicalDpiX()));
        return button;
    };
    m_cmdAceptar = makeButton("CmdAceptar", QStringLiteral("&Aceptar"), 0);
    m_cmdCancelar = makeButton("CmdCancelar", QStringLiteral("&Cancelar"), 1);
    m_cmdNueva = makeButton("CmdNueva", QStringLiteral("&Nueva Busqueda"), 2);
    m_cmdAceptar->setDefault(true);
    connect(m_cmdAceptar, &QPushButton::clicked, this, &Lib_FrmCons3::CmdAceptar_Click);
    connect(m_cmdCancelar, &QPushButton::clicked, this, &Lib_FrmCons3::CmdCancelar_Click);
    connect(m_cmdNueva, &QPushButton::clicked, this, &Lib_FrmCons3::CmdNueva_Click);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("MNU_Emergente"));
    QAction *llena = m_menu->addAction(QStringLiteral("Llenar Con Posibles Valores"));
    llena->setObjectName(QStringLiteral("MNU_Llena"));
    m_menu->addSeparator()->setObjectName(QStringLiteral("MNU_Separador"));
    m_menu->addAction(QStringLiteral("Cancelar"))->setObjectName(QStringLiteral("MNU_Cancelar"));
    connect(llena, &QAction::triggered, this, &Lib_FrmCons3::MNU_Llena_Click);
    connect(m_listView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { m_menu->popup(m_listView->viewport()->mapToGlobal(at)); });

    const double frameWidth = 3 * ButtonWidth + 4 * ButtonGap;
    m_layout.picFields = {0, 0, DesignWidth - 120, 4820};
    m_layout.listView = {0, ListTop, DesignWidth - 140, 3520};
    m_layout.frame = {DesignWidth / 2 - frameWidth / 2, 4880, frameWidth, 700};
    m_layout.hScroll = {0, 4445, DesignWidth - 120, 255};
    resize(pixels(DesignWidth), pixels(DesignHeight));
    applyLayout();
}

QComboBox *Lib_FrmCons3::loadSearchBox(int index)
{
    if (index < m_cmbSearch.size())
        throw VbError(VbError::ControlAlreadyLoaded, QStringLiteral("El objeto ya está cargado"));
    auto *box = new QComboBox(m_picFields);
    box->setObjectName(QStringLiteral("CmbSearch_%1").arg(index));
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setToolTip(QStringLiteral("F5 realiza nueva busqueda"));
    box->installEventFilter(this);
    connect(box, &QComboBox::editTextChanged, this, [this, index] { CmbSearch_Change(index); });
    connect(box, &QComboBox::activated, this, [this, index] { CmbSearch_Click(index); });
    m_cmbSearch.append(box);
    m_boxFields.append(QString());
    m_boxRects.append({0, BoxTop, 1200, BoxHeight});
    return box;
}

int Lib_FrmCons3::showModal()
{
    Form_Load();
    return exec();
}

// --- Load ---------------------------------------------------------------------------------

void Lib_FrmCons3::Form_Load()
{
    LoadLayout layout;
    runReportingFailures(QStringLiteral("FORM_LOAD"), {
        [&] { m_mostrarStock = Cfg(QStringLiteral("MostrarStockenConsultas")); },
        [&] { m_stkNivel[0] = Cfg(QStringLiteral("Stk_Nivel1")); },
        [&] { m_stkNivel[1] = Cfg(QStringLiteral("Stk_Nivel2")); },
        [&] { m_stkNivel[2] = Cfg(QStringLiteral("Stk_Nivel3")); },
        [&] { m_stkNivel[3] = Cfg(QStringLiteral("Stk_Nivel4")); },
        [&] { m_esArticulos = isArticleQuery(Sql); },
        [&] { Valores = newCollection(); Cantidades = newCollection(); },
        [&] { m_model->removeAllRows(); },
        [&] { if (m_sqlInicial.isEmpty()) m_sqlInicial = Sql; },
        [&] { m_sqlCargada = Sql; },
        [&] { DataServices::instance().OpenRecordset(Sql, m_rsConsulta, std::nullopt, 0, 1, -1); },
        [&] { m_model->setCheckable(CheckBoxes); },
        [&] { Encolumnar(); },
        [&] { Leer(); },
        [&] {
            layout = loadLayout(m_columnWidths, screenWidthTwips());
            for (int i = 0; i < layout.boxLefts.size() && i < m_boxRects.size(); ++i) {
                m_boxRects[i].left = layout.boxLefts[i];
                m_boxRects[i].width = qMax(0.0, layout.boxWidths[i]);
            }
            applyColumnLayout();
        },
        [&] { m_layout.listView.width = layout.listWidth; },
        [&] { m_layout.picFields.width = layout.picFieldsWidth; },
        [&] { m_layout.hScroll.width = layout.hScrollWidth; applyLayout(); },
        [&] { m_hScroll->setMaximum(layout.hScrollMax); },
        [&] { resize(pixels(layout.windowWidth), height()); },
        [&] { if (OrdenarPorLwv) { m_sorted = true; applySort(); } },
        [&] { UiServices::instance().PrepareWindow(this, false); },
        [&] { if (!FiltroInicial.trimmed().isEmpty()) setSearchText(0, FiltroInicial); },
        [&] { DataServices::instance().CloseRecordset(m_rsConsulta); m_rsConsulta.reset(); },
    });
}

void Lib_FrmCons3::Encolumnar()
{
    if (!m_rsConsulta)
        throw objectNotSet();
    const Recordset &rs = *m_rsConsulta;
    const bool priceQuery = isPriceQuery(Sql);
    const QFontMetricsF metrics(font());
    QStringList headings;
    QList<double> widths;
    try {
        for (int c = 0; c < rs.fieldCount(); ++c) {
            const FieldInfo &field = rs.field(c);
            try {
                if (c != 0)
                    loadSearchBox(c);
            } catch (const VbError &error) {
                if (error.number() != VbError::ControlAlreadyLoaded)
                    throw;
            }
            m_boxFields[c] = field.name;
            m_cmbSearch[c]->setVisible(true);
            const int letters = columnLetters(field.definedSize);
            QString caption = field.name;
            if (priceQuery) {
                if (const int priceClassNumber = priceClass(field.name))
                    caption = Cfg(QStringLiteral("NOM_PCLASE%1").arg(priceClassNumber));
            }
            headings.append(caption);
            widths.append(pixelsToTwips(1, logicalDpiX()) * metrics.horizontalAdvance(QString(letters, u'X')));
        }
    } catch (...) {
        const VbError error = VbError::fromCurrentException();
        UiServices::dialogs().showMessage(OperatorDialogs::Icon::Information, QCoreApplication::applicationName(),
                                          error.description());
    }
    m_columnWidths = widths;
    m_model->setHeadings(headings);
    applyColumnLayout();
}

// `texts` keeps its room from row to row: a number's text is written over the last one.
void Lib_FrmCons3::readRow(int qtyFields, std::vector<QString> &texts, std::vector<QString> &cells)
{
    const Recordset &rs = *m_rsConsulta;
    const UiServices &ui = UiServices::instance();
    writeValueText(ui.FieldValue(rs, 0), texts[0]);
    cells[0] = texts[0].trimmed();
    for (int i = 1; i < qtyFields; ++i) {
        writeValueText(ui.FieldValue(rs, i), texts[size_t(i)]);
        cells[size_t(i)] = ui.FormatValue(texts[size_t(i)]);
    }
}

// Every record from the current one to the end. The reading keeps its own error handling to
// the end, so a failure never makes the load read the rows a second time.
void Lib_FrmCons3::Leer()
{
    if (!m_rsConsulta)
        throw objectNotSet();
    Recordset &rs = *m_rsConsulta;
    if (rs.isBOF())
        return;
    const UiServices &ui = UiServices::instance();
    const int fields = rs.fieldCount();
    const bool colours = showsStockColours(m_mostrarStock) && m_esArticulos && fields > 1;
    // The look of each stock level, read from its setting once for the whole reading.
    struct Look
    {
        bool applies = false;
        std::optional<QRgb> colour;
    };
    Look looks[4];
    for (int level = 0; level < 4; ++level) {
        looks[level].applies = colours && !m_stkNivel[level].trimmed().isEmpty();
        if (const auto colour = windowsColour(m_stkNivel[level]))
            looks[level].colour = colour->rgb();
    }

    int reorderField = -1;
    int stockField = -1;
    if (m_esArticulos) {
        try {
            reorderField = rs.fieldIndex(QStringLiteral("PUNTOPEDIDO"));
            stockField = rs.fieldIndex(QStringLiteral("Stock"));
        } catch (const VbError &) {
            reorderField = stockField = -1; // FaltaCampo: the rows go without colour
        }
    }

    RowStore &store = m_model->store();
    store.reserveRows(store.rowCount() + qMax(0, rs.recordCount() - rs.position()));
    std::vector<QString> cells(static_cast<size_t>(fields));
    std::vector<QString> texts(static_cast<size_t>(fields));
    const QString label = QStringLiteral("FORM_LOAD");
    bool goOn = true;
    while (goOn && !rs.isEOF()) {
        const Look *look = nullptr;
        if (m_esArticulos && reorderField >= 0) {
            const auto chooseLook = [&] {
                look = &looks[stockLevel(currencyValue(ui.FieldValue(rs, reorderField)), currencyValue(ui.FieldValue(rs, stockField))) - 1];
            };
            try {
                chooseLook();
            } catch (...) {
                if (!runReportingFailure(label, chooseLook))
                    break; // the operator gave up before this row was added
            }
        }
        try {
            readRow(fields, texts, cells);
        } catch (...) {
            // Cell by cell, so the operator can retry or skip the one that fails.
            std::fill(cells.begin(), cells.end(), QString());
            for (int i = 0; goOn && i < fields; ++i) {
                goOn = runReportingFailure(label, [&] {
                    const QString text = valueText(ui.FieldValue(rs, i));
                    cells[size_t(i)] = i == 0 ? text.trimmed() : ui.FormatValue(text);
                });
            }
        }
        store.appendRow(cells);
        for (QString &cell : cells)
            cell.clear(); // lets the next row write its numbers where these were
        if (look && look->applies)
            store.setLook(store.rowCount() - 1, true, look->colour);
        if (goOn)
            goOn = runReportingFailure(label, [&] { rs.moveNext(); });
    }
    m_model->publishRows();
    if (m_sorted)
        applySort();
}

qint16 Lib_FrmCons3::IndiceColumna(const QString &Columna) const
{
    return qint16(indiceColumna(m_model->headings(), Columna));
}

// --- Layout -------------------------------------------------------------------------------

double Lib_FrmCons3::twips(int pixelCount) const
{
    return pixelsToTwips(pixelCount, logicalDpiX());
}

int Lib_FrmCons3::pixels(double twipsValue) const
{
    return twipsToPixels(twipsValue, logicalDpiX());
}

double Lib_FrmCons3::screenWidthTwips() const
{
    const QScreen *where = screen() ? screen() : QGuiApplication::primaryScreen();
    return where ? twips(where->geometry().width()) : DesignWidth;
}

int Lib_FrmCons3::hScrollMax() const
{
    return m_hScroll->maximum();
}

void Lib_FrmCons3::applyLayout()
{
    const auto place = [this](QWidget *widget, const Rect &r, double leftOffset = 0) {
        widget->setGeometry(twipsRect(r.left + leftOffset, r.top, r.width, r.height, logicalDpiX()));
    };
    place(m_picFields, m_layout.picFields, m_picFieldsLeft - m_layout.picFields.left);
    place(m_listView, m_layout.listView);
    place(m_frame1, m_layout.frame);
    place(m_hScroll, m_layout.hScroll);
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

void Lib_FrmCons3::Form_Resize()
{
    runSkippingFailures({[&] {
        m_layout = resizeLayout(m_layout, twips(width()), twips(height()));
        applyLayout();
    }});
}

void Lib_FrmCons3::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    Form_Resize();
}

void Lib_FrmCons3::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_cmbSearch[0]->setFocus();
    }
}

void Lib_FrmCons3::HScroll1_Change()
{
    m_picFieldsLeft = -m_hScroll->value();
    applyLayout();
}

// --- Sorting, menu, closing ---------------------------------------------------------------

void Lib_FrmCons3::applySort()
{
    m_model->sort(m_sortKey, m_sortOrder);
    m_listView->header()->setSortIndicatorShown(true);
    m_listView->header()->setSortIndicator(m_sortKey, m_sortOrder);
}

void Lib_FrmCons3::ListView1_ColumnClick(int column)
{
    runSkippingFailures({
        [&] { m_sorted = true; },
        [&] { m_sortKey = column; },
        [&] { m_sortOrder = m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder; },
        [&] { applySort(); },
    });
}

void Lib_FrmCons3::MNU_Llena_Click()
{
    m_llenaValores = QStringLiteral("-1");
}

void Lib_FrmCons3::Form_Unload()
{
    try {
        m_model->removeAllRows();
    } catch (...) {
        UiServices::dialogs().showMessage(OperatorDialogs::Icon::Critical, QStringLiteral("Aviso al Operador"),
                                          VbError::fromCurrentException().description());
    }
}

void Lib_FrmCons3::closeEvent(QCloseEvent *event)
{
    // The close box cancels, as Escape does; closing a hidden window only unloads it.
    Form_Unload();
    QDialog::closeEvent(event);
    event->accept();
}

void Lib_FrmCons3::reject()
{
    CmdCancelar_Click();
}

// --- Incremental search -------------------------------------------------------------------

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

void Lib_FrmCons3::CmbSearch_GotFocus(int Index)
{
    m_cmbActual = qint16(Index);
}

void Lib_FrmCons3::CmbSearch_Change(int Index)
{
    runSkippingFailures({[&] {
        const qint32 column = UiServices::instance().TextToLong(QString::number(Index));
        const qint32 found = Busqueda(column, m_cmbSearch[Index]->currentText().trimmed());
        if (found != 0)
            selectRow(found - 1);
    }});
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

void Lib_FrmCons3::CmbSearch_Click(int Index)
{
    CmbSearch_Change(Index);
}

bool Lib_FrmCons3::CmbSearch_KeyDown(int Index, int key)
{
    if (key == Qt::Key_F5) {
        QComboBox *box = m_cmbSearch[Index];
        runSkippingFailures({
            [&] {
                const SearchFilter filtered = addSearchCondition(Sql, m_boxFields[Index], box->currentText());
                m_sqlOrden = filtered.sqlOrden;
                Sql = filtered.sql;
                m_sqlCargada = filtered.sqlCargada;
            },
            [&] { setSearchText(Index, QString()); },
            [&] { Form_Load(); },
        });
        return true;
    }
    if (key == Qt::Key_Down || key == Qt::Key_Up || key == Qt::Key_PageDown || key == Qt::Key_PageUp) {
        // The list takes no action of its own for these keys: only the focus moves.
        m_listView->setFocus();
        return true;
    }
    return false;
}

// --- Keyboard in the list, quantities -----------------------------------------------------

QString Lib_FrmCons3::quantityCellText(int row, int &column) const
{
    if (row < 0)
        throw objectNotSet();
    column = IndiceColumna(QuantityHeading) - 1;
    if (column < 0)
        throw outOfBounds();
    return m_model->store().text(row, column);
}

// An ignored failure to find the row or the column leaves nothing to write to: that fails too.
void Lib_FrmCons3::writeQuantity(int row, int column, const QString &text, std::optional<bool> checked)
{
    if (row < 0)
        throw objectNotSet();
    if (row >= m_model->rowCount() || column < 0 || column >= m_model->columnCount())
        throw outOfBounds();
    m_model->setCellText(row, column, text);
    if (checked)
        m_model->setChecked(row, *checked);
}

void Lib_FrmCons3::quantityEntry()
{
    int row = -1;
    int column = -1;
    QString current;
    runReportingFailures(QStringLiteral("ListView1_KeyDown"), {
        [&] { row = selectedRow(); current = quantityCellText(row, column); },
        [&] {
            const std::optional<QString> answer = UiServices::dialogs().askText(
                QStringLiteral("Ingrese la Cantidad del Articulo..."), QStringLiteral("Carga de Datos"), current);
            if (!answer)
                return; // cancelled: nothing changes
            const double value = quantityValue(*answer);
            if (value == 0)
                writeQuantity(row, column, formatQuantity(0, 2), false);
            else
                writeQuantity(row, column, formatQuantity(value, 2), true);
        },
    });
}

void Lib_FrmCons3::quantityStep(int delta)
{
    int row = -1;
    int column = -1;
    double value = 0;
    runReportingFailures(QStringLiteral("ListView1_KeyDown"), {
        [&] { row = selectedRow(); value = quantityValue(quantityCellText(row, column)) + delta; },
        [&] {
            if (delta > 0)
                writeQuantity(row, column, formatQuantity(value, 1), true);
            else if (value <= 0)
                writeQuantity(row, column, formatQuantity(0, 2), false);
            else
                writeQuantity(row, column, formatQuantity(value, 1), std::nullopt);
        },
    });
}

bool Lib_FrmCons3::ListView1_KeyDown(int key, Qt::KeyboardModifiers shift, const QString &text)
{
    shift &= ~Qt::KeypadModifier;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        CmdAceptar_Click();
        return true;
    }
    if (UsaCantidades && key == Qt::Key_Insert && shift == Qt::ShiftModifier) {
        quantityEntry();
        return true;
    }
    if (UsaCantidades && key == Qt::Key_Insert && shift == Qt::NoModifier) {
        quantityStep(+1);
        return true;
    }
    if (UsaCantidades && key == Qt::Key_Delete && shift == Qt::NoModifier) {
        quantityStep(-1);
        return true;
    }
    // With check boxes the space bar checks the selected row, as in any list with them.
    if (CheckBoxes && key == Qt::Key_Space && shift == Qt::NoModifier) {
        if (const int row = selectedRow(); row >= 0)
            m_model->setChecked(row, !m_model->store().isChecked(row));
        return true;
    }
    // Typing goes on in the active search box, by the text the key types.
    const bool backspace = key == Qt::Key_Backspace;
    const bool typing = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
    if (!backspace && !typing)
        return false;
    runReportingFailures(QStringLiteral("ListView1_KeyDown"), {[&] {
        QComboBox *box = m_cmbSearch.value(m_cmbActual);
        if (!box)
            throw outOfBounds();
        QString boxText = box->currentText();
        if (backspace)
            boxText.chop(1);
        else
            boxText += text;
        box->setEditText(boxText);
        box->setFocus();
    }});
    return true;
}

void Lib_FrmCons3::ListView1_DblClick()
{
    CmdAceptar_Click();
}

bool Lib_FrmCons3::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_listView && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        return ListView1_KeyDown(key->key(), key->modifiers(), key->text());
    }
    if (watched == m_listView->viewport() && event->type() == QEvent::MouseButtonDblClick
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        ListView1_DblClick();
        return false;
    }
    if (const int index = int(m_cmbSearch.indexOf(qobject_cast<QComboBox *>(watched))); index >= 0) {
        if (event->type() == QEvent::FocusIn)
            CmbSearch_GotFocus(index);
        else if (event->type() == QEvent::KeyPress)
            return CmbSearch_KeyDown(index, static_cast<QKeyEvent *>(event)->key());
    }
    return QDialog::eventFilter(watched, event);
}

// --- Acceptance ---------------------------------------------------------------------------

void Lib_FrmCons3::appendAccepted(int row, const QString &value)
{
    if (!Valores)
        throw objectNotSet();
    Valores->append(value);
    // Quantities typed by the operator go back beside the values they belong to.
    if (UsaCantidades) {
        if (const int column = IndiceColumna(QuantityHeading) - 1; column >= 0) {
            if (!Cantidades)
                throw objectNotSet();
            Cantidades->append(quantityValue(m_model->store().text(row, column)));
        }
    }
}

void Lib_FrmCons3::CmdAceptar_Click()
{
    const QString label = QStringLiteral("HScroll1_Change");
    QString working;
    const RowStore &store = m_model->store();
    auto cellAt = [&](int row, int c) {
        if (c < 1 || c > store.columnCount())
            throw outOfBounds();
        return store.text(row, c - 1);
    };

    if (CheckBoxes) {
        if (!runReportingFailure(label, [&] {
                if (CampoDevuelto.isEmpty()) {
                    if (m_model->headings().isEmpty())
                        throw outOfBounds();
                    CampoDevuelto = m_model->headings().first();
                }
            }))
            return;
        for (int row = 0; row < store.rowCount(); ++row) {
            if (!store.isChecked(row))
                continue;
            // Reading and adding are two steps: an ignored read still adds the value before.
            if (!runReportingFailure(label, [&] { working = cellAt(row, IndiceColumna(CampoDevuelto)); }))
                return;
            if (!runReportingFailure(label, [&] { appendAccepted(row, working); }))
                return;
        }
    } else if (const int row = selectedRow(); row >= 0) {
        if (CmpsDevueltos) {
            const QVariantList names = *CmpsDevueltos;
            for (const QVariant &name : names) {
                if (!runReportingFailure(label, [&] {
                        const int c = IndiceColumna(name.toString());
                        if (c >= 1)
                            working = cellAt(row, c);
                        if (!Valores)
                            throw objectNotSet();
                        Valores->append(working);
                    }))
                    return;
            }
        }
        if (!runReportingFailure(label, [&] {
                if (!CampoDevuelto.trimmed().isEmpty()) {
                    const int c = IndiceColumna(CampoDevuelto);
                    if (c >= 1)
                        working = cellAt(row, c);
                }
                ValorDevuelto = working;
                if (UsaCantidades) {
                    if (const int column = IndiceColumna(QuantityHeading) - 1; column >= 0 && Cantidades)
                        Cantidades->append(quantityValue(store.text(row, column)));
                }
            }))
            return;
    }
    setResult(QDialog::Accepted);
    hide();
}

void Lib_FrmCons3::CmdCancelar_Click()
{
    runSkippingFailures({
        [&] { ValorDevuelto = QString(); },
        [&] { CmpsDevueltos.reset(); },
        [&] { Valores.reset(); },
        [&] { setResult(QDialog::Rejected); hide(); },
    });
}

void Lib_FrmCons3::CmdNueva_Click()
{
    runSkippingFailures({
        [&] { Sql = m_sqlInicial; },
        [&] { Form_Load(); },
        [&] { m_cmbSearch[0]->setFocus(); },
    });
}
