#include "Lib_FrmCons3Tree.h"

#include "DataServices.h"
#include "ErrorSteps.h"
#include "Recordset.h"
#include "SearchFilter.h"
#include "Twips.h"
#include "UiServices.h"
#include "VbError.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

namespace {

const QString LoadLabel = QStringLiteral("FORM_LOAD");
const QString BuildLabel = QStringLiteral("ArmarTreeVAutomatico");
const QString AcceptLabel = QStringLiteral("HScroll1_Change");
const QString FilterField = QStringLiteral("Descripcion");

// The key codes the search box's key handler speaks in.
enum KeyCode : int { KeyPageUp = 33, KeyPageDown = 34, KeyUp = 38, KeyDown = 40, KeyF5 = 116 };

int keyCodeOf(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_PageUp: return KeyPageUp;
    case Qt::Key_PageDown: return KeyPageDown;
    case Qt::Key_Up: return KeyUp;
    case Qt::Key_Down: return KeyDown;
    case Qt::Key_F5: return KeyF5;
    default: return 0;
    }
}

} // namespace

Lib_FrmCons3Tree::Lib_FrmCons3Tree(QWidget *parent)
    : QDialog(parent)
{
    buildControls();
}

Lib_FrmCons3Tree::~Lib_FrmCons3Tree() = default;

void Lib_FrmCons3Tree::buildControls()
{
    const double dpi = logicalDpiX();
    const auto place = [dpi](QWidget *widget, int left, int top, int width, int height) {
        widget->setGeometry(twipsRect(left, top, width, height, dpi));
    };

    setObjectName(QStringLiteral("Lib_FrmCons3Tree"));
    setWindowTitle(QStringLiteral("Consulta..."));
    resize(twipsToPixels(6420, dpi), twipsToPixels(7620, dpi));

    m_picFields = new QWidget(this);
    m_picFields->setObjectName(QStringLiteral("picFields"));
    place(m_picFields, 120, 120, 6180, 6240);

    m_lblFieldName = new QLabel(m_picFields);
    m_lblFieldName->setObjectName(QStringLiteral("lblFieldName"));
    m_lblFieldName->setFont(QFont(QStringLiteral("Tahoma")));
    place(m_lblFieldName, 0, 0, 6180, 240);

    m_cmbSearch = new QComboBox(m_picFields);
    m_cmbSearch->setObjectName(QStringLiteral("CmbSearch"));
    m_cmbSearch->setEditable(true);
    m_cmbSearch->setInsertPolicy(QComboBox::NoInsert);
    m_cmbSearch->setToolTip(QStringLiteral("F5 realiza nueva busqueda"));
    place(m_cmbSearch, 0, 0, 6180, 360);

    m_model = new TreeModel(this);
    m_treeV = new QTreeView(m_picFields);
    m_treeV->setObjectName(QStringLiteral("TreeV"));
    m_treeV->setModel(m_model);
    m_treeV->setSelectionMode(QAbstractItemView::SingleSelection);
    m_treeV->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_treeV->setHeaderHidden(true);
    m_treeV->setRootIsDecorated(true);
    m_treeV->setUniformRowHeights(true);
    place(m_treeV, 0, 450, 6180, 5790);

    m_frame1 = new QFrame(this);
    m_frame1->setObjectName(QStringLiteral("Frame1"));
    m_frame1->setFrameShape(QFrame::StyledPanel);
    place(m_frame1, 120, 6480, 6180, 840);

    m_cmdAceptar = new QPushButton(QStringLiteral("&Aceptar"), m_frame1);
    m_cmdAceptar->setObjectName(QStringLiteral("CmdAceptar"));
    m_cmdAceptar->setDefault(true);
    place(m_cmdAceptar, 180, 210, 1815, 420);

    m_cmdCancelar = new QPushButton(QStringLiteral("&Cancelar"), m_frame1);
    m_cmdCancelar->setObjectName(QStringLiteral("CmdCancelar"));
    place(m_cmdCancelar, 2183, 210, 1815, 420);

    m_cmdNueva = new QPushButton(QStringLiteral("&Nueva Busqueda"), m_frame1);
    m_cmdNueva->setObjectName(QStringLiteral("CmdNueva"));
    place(m_cmdNueva, 4185, 210, 1815, 420);

    setTabOrder(m_cmbSearch, m_treeV);
    setTabOrder(m_treeV, m_cmdAceptar);
    setTabOrder(m_cmdAceptar, m_cmdCancelar);
    setTabOrder(m_cmdCancelar, m_cmdNueva);

    m_cmbSearch->installEventFilter(this);
    m_cmbSearch->lineEdit()->installEventFilter(this);
    connect(m_cmbSearch, &QComboBox::editTextChanged, this, [this] { CmbSearch_Change(0); });
    connect(m_cmbSearch, &QComboBox::activated, this, [this] { CmbSearch_Click(0); });
    connect(m_cmdAceptar, &QPushButton::clicked, this, &Lib_FrmCons3Tree::CmdAceptar_Click);
    connect(m_cmdCancelar, &QPushButton::clicked, this, &Lib_FrmCons3Tree::CmdCancelar_Click);
    connect(m_cmdNueva, &QPushButton::clicked, this, &Lib_FrmCons3Tree::CmdNueva_Click);
    connect(m_treeV, &QTreeView::doubleClicked, this, &Lib_FrmCons3Tree::TreeV_DblClick);
}

int Lib_FrmCons3Tree::showModal()
{
    Form_Load();
    return exec();
}

void Lib_FrmCons3Tree::Form_Load()
{
    runReportingFailures(LoadLabel, {[this] { clearTree(); }, [this] { ArmarTreeVAutomatico(); }});
}

void Lib_FrmCons3Tree::clearTree()
{
    m_model->clear();
}

void Lib_FrmCons3Tree::ArmarTreeVAutomatico()
{
    RecordsetPtr recordset;
    QList<QList<QVariant>> rows;
    TreeShape shape;
    clearTree();

    bool goOn = runReportingFailure(BuildLabel, [&] {
        DataServices &services = DataServices::instance();
        services.OpenRecordset(Sql, recordset, services.GetConnection(), 2, 1, -1);
    });
    const bool hasRows = recordset && recordset->isOpen() && !(recordset->isBOF() && recordset->isEOF());
    if (goOn && hasRows) {
        goOn = runReportingFailure(BuildLabel, [&] {
            recordset->moveFirst();
            recordset->moveLast();
            recordset->moveFirst();
            rows = recordset->getRows(recordset->recordCount());
            recordset->close(); // the rows are all here now
        });
        const qsizetype rowCount = rows.isEmpty() ? 0 : rows[0].size();
        shape.reserve(rowCount);
        qsizetype row = 0;
        QVariant description;
        // A description that cannot be read is reported on its own; going on still places
        // the group (with its code alone), so its members keep their parent.
        const Step readDescription = [&] {
            description.clear();
            if (rows.size() < 2)
                throw VbError(9, QStringLiteral("El subíndice está fuera del intervalo."));
            description = std::as_const(rows)[1][row];
            if (description.isNull())
                throw VbError(94, QStringLiteral("Uso no válido de Null."));
        };
        const Step placeRow = [&] { shape.place(std::as_const(rows)[0][row], description); };
        for (; goOn && row < rowCount; ++row)
            goOn = runReportingFailure(BuildLabel, readDescription) && runReportingFailure(BuildLabel, placeRow);
    }
    if (recordset)
        recordset->close();
    // Every node that has children is shown expanded, the root too.
    m_model->setShape(std::move(shape));
    m_treeV->expandAll();
}

void Lib_FrmCons3Tree::selectNode(qsizetype index)
{
    const QModelIndex node = m_model->indexOfNode(index);
    if (!node.isValid())
        return;
    m_treeV->setCurrentIndex(node);
    m_treeV->scrollTo(node);
}

QString Lib_FrmCons3Tree::selectedCode() const
{
    const QModelIndex current = m_treeV->currentIndex();
    if (!current.isValid() || !m_treeV->selectionModel()->isSelected(current))
        throw VbError(91, QStringLiteral("Variable de tipo Object o de bloque With no establecida."));
    return m_model->shape().nodes().at(m_model->nodeOf(current)).code;
}

void Lib_FrmCons3Tree::Form_Resize()
{
    // The controls keep their design positions and sizes.
}

void Lib_FrmCons3Tree::Form_Unload()
{
    try {
        clearTree();
    } catch (...) {
        UiServices::dialogs().showMessage(OperatorDialogs::Icon::Critical, QStringLiteral("Aviso al Operador"),
                                          VbError::fromCurrentException().description());
    }
}

void Lib_FrmCons3Tree::CmbSearch_Change(int)
{
    runSkippingFailures({[this] { selectNode(m_model->shape().findByPrefix(m_cmbSearch->currentText())); }});
}

void Lib_FrmCons3Tree::CmbSearch_Click(int Index)
{
    CmbSearch_Change(Index);
}

void Lib_FrmCons3Tree::CmbSearch_KeyDown(int, int KeyCode, int)
{
    switch (KeyCode) {
    case KeyF5:
        runSkippingFailures({
            [this] {
                const SearchFilter filter = addSearchCondition(Sql, FilterField, m_cmbSearch->currentText());
                SqlOrden = filter.sqlOrden;
                Sql = filter.sql;
            },
            [this] { m_cmbSearch->setEditText(QString()); },
            [this] { SqlCargada = Sql; },
            [this] { Form_Load(); },
        });
        break;
    case KeyDown:
    case KeyUp:
    case KeyPageDown:
    case KeyPageUp:
        runSkippingFailures({[this] { m_treeV->setFocus(Qt::OtherFocusReason); }});
        break;
    default:
        break;
    }
}

void Lib_FrmCons3Tree::CmdAceptar_Click()
{
    QString code;
    RecordsetPtr recordset;
    bool found = false;
    runReportingFailures(AcceptLabel, {
        [&] { code = selectedCode(); },
        [&] {
            if (!recordset)
                recordset = std::make_shared<Recordset>();
            DataServices::instance().LookupValue(QStringLiteral("V_TA_FAMILIAS"), code, QStringLiteral("IDFAMILIA"),
                                                 recordset, 8, QString(), found);
        },
        [&] {
            ValorDevuelto = found ? UiServices::instance().FieldValue(*recordset, CampoDevuelto) : QVariant(QString());
        },
        [&] {
            setResult(QDialog::Accepted);
            hide();
        },
    });
    if (recordset)
        recordset->close();
}

void Lib_FrmCons3Tree::TreeV_DblClick()
{
    CmdAceptar_Click();
}

void Lib_FrmCons3Tree::CmdCancelar_Click()
{
    runSkippingFailures({
        [this] { ValorDevuelto = QString(); },
        [this] { CmpsDevueltos.reset(); },
        [this] { Valores.reset(); },
        [this] {
            setResult(QDialog::Rejected);
            hide();
        },
    });
}

void Lib_FrmCons3Tree::CmdNueva_Click()
{
    runSkippingFailures({[this] { ArmarTreeVAutomatico(); }});
}

bool Lib_FrmCons3Tree::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && (watched == m_cmbSearch || watched == m_cmbSearch->lineEdit())) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const int code = keyCodeOf(key->key());
        if (code != 0) {
            CmbSearch_KeyDown(0, code, int(key->modifiers() >> 25));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void Lib_FrmCons3Tree::closeEvent(QCloseEvent *event)
{
    Form_Unload();
    QDialog::closeEvent(event);
}

void Lib_FrmCons3Tree::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    Form_Resize();
}

void Lib_FrmCons3Tree::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_cmbSearch->setFocus(Qt::OtherFocusReason);
}

// Esc, like the cancel button.
void Lib_FrmCons3Tree::reject()
{
    CmdCancelar_Click();
}
