#include "ListAcceptance.h"

#include "ListLogic.h"
#include "RowStore.h"

namespace ListAcceptance {

namespace {

const QString QuantityHeading = QStringLiteral("**Cantidad**");

std::optional<double> quantityOf(const RowStore &store, const QStringList &headings, int row, bool usaCantidades)
{
    const int column = ListLogic::indiceColumna(headings, QuantityHeading) - 1;
    if (!usaCantidades || column < 0)
        return std::nullopt;
    return ListLogic::quantityValue(store.text(row, column));
}

QList<Step> checkedRows(const RowStore &store, const QStringList &headings, const Request &request)
{
    QList<Step> steps;
    QString field = request.campoDevuelto;
    if (field.isEmpty()) {
        if (headings.isEmpty()) {
            steps.append({Step::Kind::ChooseField, {}, {}, VbError::indexOutOfBounds()});
        } else {
            field = headings.first();
            steps.append({Step::Kind::ChooseField, field, {}, {}});
        }
    }
    const int column = ListLogic::indiceColumna(headings, field);
    QString working;
    for (int row = 0; row < store.rowCount(); ++row) {
        if (!store.isChecked(row))
            continue;
        if (column >= 1 && column <= store.columnCount()) {
            working = store.text(row, column - 1);
            steps.append({Step::Kind::ReadValue, working, {}, {}});
        } else {
            steps.append({Step::Kind::ReadValue, {}, {}, VbError::indexOutOfBounds()});
        }
        steps.append({Step::Kind::AddValue, working, quantityOf(store, headings, row, request.usaCantidades), {}});
    }
    return steps;
}

QList<Step> selectedRow(const RowStore &store, const QStringList &headings, const Request &request)
{
    QList<Step> steps;
    const int row = request.selectedRow;
    if (row < 0)
        return steps;
    // A name that is no column hands back the value read before it.
    QString working;
    const auto read = [&](const QString &name) {
        if (const int column = ListLogic::indiceColumna(headings, name); column >= 1)
            working = store.text(row, column - 1);
    };
    for (const QString &name : request.cmpsDevueltos.value_or(QStringList())) {
        read(name);
        steps.append({Step::Kind::AddValue, working, {}, {}});
    }
    if (!request.campoDevuelto.trimmed().isEmpty())
        read(request.campoDevuelto);
    steps.append({Step::Kind::SetValue, working, quantityOf(store, headings, row, request.usaCantidades), {}});
    return steps;
}

} // namespace

QList<Step> plan(const RowStore &store, const QStringList &headings, const Request &request)
{
    return request.checkBoxes ? checkedRows(store, headings, request) : selectedRow(store, headings, request);
}

} // namespace ListAcceptance
