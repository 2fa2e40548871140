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
        ReadValue,   // a checked row's value is read (only its failure shows)
        AddValue,    // the value is added to Valores (and the quantity to Cantidades)
        SetValue,    // the value becomes ValorDevuelto (and the quantity goes to Cantidades)
    };
    Kind kind;
    QString value;
    std::optional<double> quantity;
    // The step fails with this before it does anything.
    std::optional<VbError> failure;
};

// The steps of an acceptance over `store` with these column headings. A read that fails
// leaves the value read before it (or "") for the add that follows, as the operator may
// choose to go on.
QList<Step> plan(const RowStore &store, const QStringList &headings, const Request &request);

} // namespace ListAcceptance
