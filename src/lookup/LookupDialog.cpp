/*
 * Holds what the list and tree lookup windows share. The constructor and buildButtonFrame place
 * the widgets, converting twips to pixels, and addSearchBox registers each search box with this
 * dialog's event filter. showModal runs the subclass's Form_Load and then exec. Acceptance
 * (acceptAndHide) and cancellation (CmdCancelar_Click) set the result and hide the window, which
 * ends exec. The event filter routes keys on the rows view to rowsKeyPress, turns F5 in a search
 * box into filterBySearchBox, and sends arrow and page keys to the rows view.
 */
#include "LookupDialog.h"

#include "ReturnField.h"
#include "Twips.h"
#include "UiServices.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

LookupDialog::LookupDialog(const QString &objectName, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(objectName);
    setWindowTitle(QStringLiteral("Consulta..."));

    m_picFields = new QWidget(this);
    m_picFields->setObjectName(QStringLiteral("picFields"));

    m_lblFieldName = new QLabel(m_picFields);
    m_lblFieldName->setObjectName(QStringLiteral("lblFieldName"));
    m_lblFieldName->setFont(QFont(QStringLiteral("Tahoma")));

    // The loading label starts hidden. A LoadingNotice later places it over the rows and shows it
    // while a load takes time.
    m_lblCargando = new QLabel(m_picFields);
    m_lblCargando->setObjectName(QStringLiteral("lblCargando"));
    m_lblCargando->setAlignment(Qt::AlignCenter);
    m_lblCargando->setFrameShape(QFrame::Box);
    m_lblCargando->setBackgroundRole(QPalette::ToolTipBase);
    m_lblCargando->setForegroundRole(QPalette::ToolTipText);
    m_lblCargando->setAutoFillBackground(true);
    m_lblCargando->hide();
}

void LookupDialog::place(QWidget *widget, const TwipsPlace &twips) const
{
    // Twips are converted to pixels at the dialog's horizontal logical DPI, so the layout scales
    // with the screen.
    widget->setGeometry(twipsRect(twips[0], twips[1], twips[2], twips[3], logicalDpiX()));
}

void LookupDialog::buildButtonFrame(const TwipsPlace &frame, const std::array<TwipsPlace, 3> &buttons)
{
    m_frame1 = new QFrame(this);
    m_frame1->setObjectName(QStringLiteral("Frame1"));
    place(m_frame1, frame);
    auto makeButton = [&](const char *name, const QString &caption, const TwipsPlace &where) {
        auto *button = new QPushButton(caption, m_frame1);
        button->setObjectName(QLatin1String(name));
        place(button, where);
        return button;
    };
    m_cmdAceptar = makeButton("CmdAceptar", QStringLiteral("&Aceptar"), buttons[0]);
    m_cmdCancelar = makeButton("CmdCancelar", QStringLiteral("&Cancelar"), buttons[1]);
    m_cmdNueva = makeButton("CmdNueva", QStringLiteral("&Nueva Busqueda"), buttons[2]);
    // As the default button, Aceptar is triggered by Enter in the dialog.
    m_cmdAceptar->setDefault(true);
    connect(m_cmdAceptar, &QPushButton::clicked, this, &LookupDialog::CmdAceptar_Click);
    connect(m_cmdCancelar, &QPushButton::clicked, this, &LookupDialog::CmdCancelar_Click);
    connect(m_cmdNueva, &QPushButton::clicked, this, &LookupDialog::CmdNueva_Click);
}

QComboBox *LookupDialog::addSearchBox(QWidget *parent, const QString &objectName)
{
    // The index is taken before the box is appended, so it equals the box's position in
    // m_cmbSearch. The change lambdas capture it to know which box fired.
    const int index = int(m_cmbSearch.size());
    auto *box = new QComboBox(parent);
    box->setObjectName(objectName);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setToolTip(QStringLiteral("F5 realiza nueva busqueda"));
    box->installEventFilter(this);
    // The filter is also installed on the editable box's line edit, because key presses and focus
    // go to the line edit while the operator types.
    box->lineEdit()->installEventFilter(this);
    connect(box, &QComboBox::editTextChanged, this, [this, index] { CmbSearch_Change(index); });
    connect(box, &QComboBox::activated, this, [this, index] { CmbSearch_Change(index); });
    m_cmbSearch.append(box);
    return box;
}

void LookupDialog::chainTabOrder()
{
    QList<QWidget *> chain(m_cmbSearch.begin(), m_cmbSearch.end());
    chain << m_rowsView << m_cmdAceptar << m_cmdCancelar << m_cmdNueva;
    // Each control is linked to the next one. For example, with two search boxes the order is box
    // 0, box 1, rows, Aceptar, Cancelar, Nueva Busqueda.
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

int LookupDialog::showModal()
{
    // Form_Load runs before exec, so the rows are loaded before the window appears.
    Form_Load();
    return exec();
}

void LookupDialog::acceptAndHide(bool picked)
{
    m_picked = picked;
    // Setting the result and then hiding ends exec with Accepted, while the window itself stays
    // loaded until it is closed.
    setResult(QDialog::Accepted);
    hide();
}

void LookupDialog::reportUnknownReturnField(const QString &field, const QString &source)
{
    UiServices::dialogs().showMessage(OperatorDialogs::Icon::Critical, AcceptLabel, ReturnField::unknownText(field, source));
}

void LookupDialog::CmdCancelar_Click()
{
    m_picked = false;
    // The value handed back is an empty string, not a null QVariant, and both collections become
    // null pointers.
    ValorDevuelto = QString();
    CmpsDevueltos.reset();
    Valores.reset();
    setResult(QDialog::Rejected);
    hide();
}

void LookupDialog::reject()
{
    CmdCancelar_Click();
}

int LookupDialog::searchBoxOf(QObject *watched) const
{
    for (int i = 0; i < m_cmbSearch.size(); ++i) {
        if (watched == m_cmbSearch[i] || watched == m_cmbSearch[i]->lineEdit())
            return i;
    }
    return -1;
}

bool LookupDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Key presses on the rows view are handled before the search-box lookup, because the rows view
    // is not one of the search boxes.
    if (event->type() == QEvent::KeyPress && m_rowsView && watched == m_rowsView)
        return rowsKeyPress(static_cast<QKeyEvent *>(event));
    const int index = searchBoxOf(watched);
    if (index < 0)
        return QDialog::eventFilter(watched, event);
    // The focused box is recorded as the current one, and the event still goes on to the base
    // filter.
    if (event->type() == QEvent::FocusIn)
        m_cmbActual = index;
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    switch (static_cast<QKeyEvent *>(event)->key()) {
    case Qt::Key_F5:
        filterBySearchBox(index);
        return true;
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_PageDown:
    // These keys are taken here so the combo box does not change its item. Without this, Up and
    // Down would select a different entry in the box.
    case Qt::Key_PageUp:
        // The rows take no action of their own for these keys: only the focus moves.
        if (m_rowsView)
            m_rowsView->setFocus(Qt::OtherFocusReason);
        return true;
    default:
        return QDialog::eventFilter(watched, event);
    }
}

void LookupDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        // Only the first show moves the focus to the first search box. This needs at least one box
        // to have been added, because first() on an empty list is undefined.
        m_cmbSearch.first()->setFocus(Qt::OtherFocusReason);
    }
}

// The close box cancels, as Escape does; closing a hidden window only unloads it, which
// empties its rows.
void LookupDialog::closeEvent(QCloseEvent *event)
{
    // The rows are emptied before the base close handling. The event is then accepted, so closing
    // is never refused.
    clearRows();
    QDialog::closeEvent(event);
    event->accept();
}
