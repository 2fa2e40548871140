#include "Lib_FrmCons3Tree.h"

#include "DataServices.h"
#include "LoadingNotice.h"
#include "ErrorSteps.h"
#include "Recordset.h"
#include "ReturnField.h"
#include "SearchFilter.h"
#include "UiServices.h"
#include "Twips.h"
#include "VbError.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>

namespace {

const QString BuildLabel = QStringLiteral("ArmarTreeVAutomatico");
const QString FilterField = QStringLiteral("Descripcion");

} // namespace

// The controls keep their design places whatever the window's size.
Lib_FrmCons3Tree::Lib_FrmCons3Tree(QWidget *parent)
    : LookupDialog(QStringLiteral("Lib_FrmCons3Tree"), parent)
{
    resize(twipsToPixels(6420, logicalDpiX()), twipsToPixels(7620, logicalDpiX()));
    place(m_picFields, {120, 120, 6180, 6240});
    place(m_lblFieldName, {0, 0, 6180, 240});
    place(addSearchBox(m_picFields, QStringLiteral("CmbSearch")), {0, 0, 6180, 360});

    m_model = new TreeModel(this);
    m_treeV = new QTreeView(m_picFields);
    m_treeV->setObjectName(QStringLiteral("TreeV"));
    m_treeV->setModel(m_model);
    m_treeV->setSelectionMode(QAbstractItemView::SingleSelection);
    m_treeV->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_treeV->setHeaderHidden(true);
    m_treeV->setRootIsDecorated(true);
    m_treeV->setUniformRowHeights(true);
    place(m_treeV, {0, 450, 6180, 5790});
    setRowsView(m_treeV);
    connect(m_treeV, &QTreeView::doubleClicked, this, &Lib_FrmCons3Tree::CmdAceptar_Click);

    buildButtonFrame({120, 6480, 6180, 840},
                     {TwipsPlace{180, 210, 1815, 420}, TwipsPlace{2183, 210, 1815, 420}, TwipsPlace{4185, 210, 1815, 420}});
    m_frame1->setFrameShape(QFrame::StyledPanel);

    chainTabOrder();
}

void Lib_FrmCons3Tree::Form_Load()
{
    ArmarTreeVAutomatico();
}

void Lib_FrmCons3Tree::clearRows()
{
    m_model->clear();
}

void Lib_FrmCons3Tree::ArmarTreeVAutomatico()
{
    Recordset recordset;
    QList<QList<QVariant>> rows;
    TreeShape shape;
    clearRows();

    LoadingNotice notice(m_treeV, m_lblCargando);
    bool goOn = runReportingFailure(BuildLabel, [&] { recordset = DataServices::instance().query(Sql, {}, notice.progress()); });
    const bool hasRows = recordset.isOpen() && !(recordset.isBOF() && recordset.isEOF());
    if (goOn && hasRows) {
        goOn = runReportingFailure(BuildLabel, [&] {
            recordset.moveFirst();
            recordset.moveLast();
            recordset.moveFirst();
            rows = recordset.getRows(recordset.recordCount());
            recordset.close(); // the rows are all here now
        });
        const qsizetype rowCount = rows.isEmpty() ? 0 : rows[0].size();
        shape.reserve(rowCount);
        qsizetype row = 0;
        QVariant description;
        // A description that cannot be read is reported on its own; going on still places
        // the group (with its code alone), so its members keep their parent.
        const Step readDescription = [&] {
            description.clear();
            const QString which = QStringLiteral("La familia %1 no tiene descripción.").arg(std::as_const(rows)[0][row].toString());
            if (rows.size() < 2)
                throw VbError::subscriptOutOfRange(which);
            description = std::as_const(rows)[1][row];
            if (description.isNull())
                throw VbError::invalidUseOfNull(which);
        };
        const Step placeRow = [&] { shape.place(std::as_const(rows)[0][row], description); };
        for (; goOn && row < rowCount; ++row)
            goOn = runReportingFailure(BuildLabel, readDescription) && runReportingFailure(BuildLabel, placeRow);
    }
    // Every node that has children is shown expanded, the root too.
    m_model->setShape(std::move(shape));
    m_treeV->expandAll();
    // The root is the current node, so accepting at once hands back its empty code.
    selectNode(0);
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
        throw VbError::objectNotSet();
    return m_model->shape().nodes().at(m_model->nodeOf(current)).code;
}

void Lib_FrmCons3Tree::CmbSearch_Change(int)
{
    selectNode(m_model->shape().findByPrefix(m_cmbSearch[0]->currentText()));
}

// The filters add up until the window closes; Nueva Busqueda rebuilds from the filtered statement.
void Lib_FrmCons3Tree::filterBySearchBox(int)
{
    Sql = addSearchCondition(Sql, FilterField, m_cmbSearch[0]->currentText());
    m_cmbSearch[0]->setEditText(QString());
    Form_Load();
}

QStringList Lib_FrmCons3Tree::fieldNames(const Recordset &recordset)
{
    QStringList names;
    for (int i = 0; i < recordset.fieldCount(); ++i)
        names.append(recordset.field(i).name);
    return names;
}

// A picked code that is no family (the root's "" as a rule) hands back "" and no pick.
void Lib_FrmCons3Tree::CmdAceptar_Click()
{
    QString code;
    std::optional<Recordset> family;
    const StepsOutcome found = runReportingFailures(AcceptLabel, {
        [&] { code = selectedCode(); },
        [&] { family = DataServices::instance().lookupRow(FamiliesView, QStringLiteral("IDFAMILIA"), code); },
    });
    if (found == StepsOutcome::Abandoned)
        return;
    if (!family) {
        ValorDevuelto = QString();
        acceptAndHide(false);
        return;
    }
    const int field = ReturnField::position(fieldNames(*family), CampoDevuelto);
    if (field == 0) {
        reportUnknownReturnField(CampoDevuelto, FamiliesView);
        return;
    }
    ValorDevuelto = UiServices::instance().FieldValue(*family, field - 1);
    acceptAndHide(true);
}

void Lib_FrmCons3Tree::CmdNueva_Click()
{
    ArmarTreeVAutomatico();
}

// Every show puts the operator in the search box.
void Lib_FrmCons3Tree::showEvent(QShowEvent *event)
{
    LookupDialog::showEvent(event);
    m_cmbSearch[0]->setFocus(Qt::OtherFocusReason);
}
