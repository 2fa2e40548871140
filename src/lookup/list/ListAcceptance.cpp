/*
 * Works out, from the row store and its headings alone, what accepting the list hands back. plan()
 * first checks that every name to be read is a column, then builds the steps from the checked rows
 * or from the selected row. Quantities come from the column headed **Cantidad**, and only when the
 * request uses them. Columns are found by their 1-based heading position, so each read subtracts
 * one to reach the store's 0-based column.
 */
#include "ListAcceptance.h"

#include "ListLogic.h"
#include "ReturnField.h"
#include "RowStore.h"

namespace ListAcceptance {

namespace {

const QString QuantityHeading = QStringLiteral("**Cantidad**");

std::optional<double> quantityOf(const RowStore &store, const QStringList &headings, int row, bool usaCantidades)
{
    // A missing heading gives position 0, so column is -1 and no quantity is read.
    const int column = ListLogic::indiceColumna(headings, QuantityHeading) - 1;
    if (!usaCantidades || column < 0)
        return std::nullopt;
    return ListLogic::quantityValue(store.text(row, column));
}

// The names the acceptance reads; check boxes read only `campoDevuelto`, and an empty one
// is the first column.
QStringList namesRead(const Request &request)
{
    QStringList names;
    if (!request.checkBoxes)
        names = request.cmpsDevueltos.value_or(QStringList());
    // With check boxes, an empty name is skipped but a blank one is still checked against the
    // headings. Without them, a blank name is skipped, because selectedRow then hands back the
    // last value it read.
    if (request.checkBoxes ? !request.campoDevuelto.isEmpty() : !request.campoDevuelto.trimmed().isEmpty())
        names.append(request.campoDevuelto);
    return names;
}

Plan checkedRows(const RowStore &store, const QStringList &headings, const Request &request)
{
    Plan plan;
    QString field = request.campoDevuelto;
    if (field.isEmpty()) {
        if (headings.isEmpty()) {
            // No field and no columns give a plan of one failing step, with no row picked.
            plan.steps.append({Step::Kind::ChooseField, {}, {}, VbError::indexOutOfBounds()});
            return plan;
        }
        field = headings.first();
        plan.steps.append({Step::Kind::ChooseField, field, {}, {}});
    }
    const int column = ListLogic::indiceColumna(headings, field);
    // Rows are walked in display order, so the values come in the order the list shows them.
    // picksARow stays false when no row is checked.
    for (int row = 0; row < store.rowCount(); ++row) {
        if (!store.isChecked(row))
            continue;
        plan.steps.append({Step::Kind::AddValue, store.text(row, column - 1), quantityOf(store, headings, row, request.usaCantidades), {}});
        plan.picksARow = true;
    }
    return plan;
}

Plan selectedRow(const RowStore &store, const QStringList &headings, const Request &request)
{
    Plan plan;
    const int row = request.selectedRow;
    // With no selected row, the plan is empty and picksARow is false, so nothing is handed back.
    if (row < 0)
        return plan;
    QString working;
    const auto read = [&](const QString &name) { working = store.text(row, ListLogic::indiceColumna(headings, name) - 1); };
    // Each name read gives its own AddValue step. The SetValue step below carries whatever
    // `working` holds last: with cmpsDevueltos {A, B} and a blank field, that is B's value.
    for (const QString &name : request.cmpsDevueltos.value_or(QStringList())) {
        read(name);
        plan.steps.append({Step::Kind::AddValue, working, {}, {}});
    }
    // Without a field, the value read last goes back (or "").
    if (!request.campoDevuelto.trimmed().isEmpty())
        read(request.campoDevuelto);
    plan.steps.append({Step::Kind::SetValue, working, quantityOf(store, headings, row, request.usaCantidades), {}});
    plan.picksARow = true;
    return plan;
}

} // namespace

Plan plan(const RowStore &store, const QStringList &headings, const Request &request)
{
    // One unknown name stops everything: no steps are planned, not even for the names that do
    // exist.
    if (const std::optional<QString> unknown = ReturnField::firstUnknown(headings, namesRead(request)))
        return {*unknown, {}, false};
    return request.checkBoxes ? checkedRows(store, headings, request) : selectedRow(store, headings, request);
}

} // namespace ListAcceptance
