#pragma once

#include "VbError.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class RowStore;

// What accepting the list hands back, worked out from the rows alone. The window runs the
// steps in order, each as one error step: a failing step is reported and the operator's
// answer decides whether the next one runs.
namespace ListAcceptance {

struct Request
{
    bool checkBoxes = false;
    QString campoDevuelto;
    // Null: the caller gave no collection.
    std::optional<QStringList> cmpsDevueltos;
    bool usaCantidades = false;
    int selectedRow = -1; // display row, -1 when none is selected
};

struct Step
{
    enum class Kind {
        ChooseField, // check boxes without a field: the first column's heading becomes it
        AddValue,    // the value is added to Valores (and the quantity to Cantidades)
        SetValue,    // the value becomes ValorDevuelto (and the quantity goes to Cantidades)
    };
    Kind kind;
    QString value;
    std::optional<double> quantity;
    // The step fails with this before it does anything.
    std::optional<VbError> failure;
};

struct Plan
{
    // A field to hand back that names no column: nothing is handed back, the window stays.
    std::optional<QString> unknownField;
    QList<Step> steps;
    // The steps hand back a row: the selected one, or at least one checked.
    bool picksARow = false;
};

// The steps of an acceptance over `store` with these column headings. Every field read
// (`campoDevuelto` when not blank, and each name of `cmpsDevueltos` for a selected row)
// must name a column.
Plan plan(const RowStore &store, const QStringList &headings, const Request &request);

} // namespace ListAcceptance
