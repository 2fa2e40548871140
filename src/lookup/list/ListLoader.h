#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <array>

class Recordset;
class RowStore;

// The list window's load without any widget: a recordset's columns and rows into the row
// store, each row with the bold and colour of its stock level.
namespace ListLoader {

// The label a failure of the load is reported under.
inline const QString LoadLabel = QStringLiteral("FORM_LOAD");

struct Column
{
    QString field;   // the field's name, which F5 searches in
    QString heading; // a price field of an article query takes its price class's name
    int letters = 0; // the column is as wide as this many "X"
};
// The price class names are read with Cfg ("NOM_PCLASE1".."NOM_PCLASE8").
QList<Column> columns(const Recordset &recordset, const QString &sql);
// Each column's width in twips, in the window's font.
QList<double> columnWidths(const QList<Column> &columns, const QFont &font, double logicalDpi);
// A column is never narrower than the longest value read into it (up to the widest
// column): SQLite gives no size of its own for an expression or a view's computed column.
void widenToValues(QList<Column> &columns, const QList<int> &longestValues);

// The display settings of the suite's configuration that colour the rows.
struct StockSettings
{
    QString mostrarStock;
    std::array<QString, 4> levels; // Windows RGB numbers of "Stk_Nivel1".."Stk_Nivel4"
};
StockSettings readStockSettings();

// Every record from the current one to the end. A failure is reported under LoadLabel
// and the operator's answer decides; the reading never starts over, so no row is listed
// twice. Throws when the recordset is not open. Gives the length of the longest cell text
// read in each column.
QList<int> readRows(Recordset &recordset, RowStore &store, const StockSettings &stock, bool esArticulos);

} // namespace ListLoader
