/*
 * Turns a recordset into the list window's columns and rows without touching a widget. columns()
 * and columnWidths() size the columns from the fields' defined sizes. widenToValues() then grows
 * them to the longest texts that readRows() reports. readStockSettings() supplies the level
 * colours that readRows() applies while it appends each record's cell texts to the RowStore. Every
 * failure inside the reading loop goes through runReportingFailure, and its result decides whether
 * the reading goes on.
 */
#include "ListLoader.h"

#include "ErrorSteps.h"
#include "ListLogic.h"
#include "ModGlobal.h"
#include "Numbers.h"
#include "Recordset.h"
#include "RowStore.h"
#include "Twips.h"
#include "UiServices.h"
#include "VbError.h"

#include <QFontMetricsF>
#include <algorithm>
#include <optional>
#include <vector>

using namespace ListLogic;

namespace ListLoader {

namespace {

// A field's value as the suite's currency: four decimals; NULL reads as 0.
double currencyValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    bool ok = false;
    // Text is parsed in the C locale, so a decimal comma does not parse and throws a type
    // mismatch.
    const double number = value.typeId() == QMetaType::QString ? QLocale::c().toDouble(value.toString().trimmed(), &ok)
                                                               : value.toDouble(&ok);
    if (!ok)
        throw VbError::typeMismatch();
    // Example: 1.23456 becomes 12345.6, rounds to 12346 and comes back as 1.2346.
    return roundHalfEven(number * 10000) / 10000;
}

// The look of a stock level, read from its setting once for the whole reading.
struct Look
{
    bool applies = false;
    std::optional<QRgb> colour;
};

std::array<Look, 4> stockLooks(const StockSettings &stock, bool colours)
{
    std::array<Look, 4> looks;
    for (size_t level = 0; level < looks.size(); ++level) {
        // The colour is worked out for every level even when colours are off. It is only applied
        // where `applies` is true.
        looks[level].applies = colours && !stock.levels[level].trimmed().isEmpty();
        if (const auto colour = windowsColour(stock.levels[level]))
            looks[level].colour = colour->rgb();
    }
    return looks;
}

// `texts` keeps its room from row to row: a number's text is written over the last one.
void readRow(const Recordset &rs, std::vector<QString> &texts, std::vector<QString> &cells)
{
    const UiServices &ui = UiServices::instance();
    writeValueText(ui.FieldValue(rs, 0), texts[0]);
    // The first column is only trimmed; the others go through FormatValue instead.
    cells[0] = texts[0].trimmed();
    for (size_t i = 1; i < cells.size(); ++i) {
        writeValueText(ui.FieldValue(rs, int(i)), texts[i]);
        cells[i] = ui.FormatValue(texts[i]);
    }
}

} // namespace

QList<Column> columns(const Recordset &recordset, const QString &sql)
{
    const bool priceQuery = isPriceQuery(sql);
    QList<Column> result;
    for (int c = 0; c < recordset.fieldCount(); ++c) {
        const FieldInfo &field = recordset.field(c);
        Column column{field.name, field.name, columnLetters(field.definedSize)};
        if (priceQuery) {
            // priceClass gives 0 for any other name, so only PRECIO1..PRECIO8 of a price query get
            // a configured heading.
            if (const int priceClassNumber = priceClass(field.name))
                column.heading = Cfg(QStringLiteral("NOM_PCLASE%1").arg(priceClassNumber));
        }
        result.append(column);
    }
    return result;
}

QList<double> columnWidths(const QList<Column> &columns, const QFont &font, double logicalDpi)
{
    const QFontMetricsF metrics(font);
    QList<double> widths;
    // A column is as wide as `letters` X characters in this font, converted from pixels to twips.
    // Zero letters give width 0.
    for (const Column &column : columns)
        widths.append(pixelsToTwips(1, logicalDpi) * metrics.horizontalAdvance(QString(column.letters, u'X')));
    return widths;
}

void widenToValues(QList<Column> &columns, const QList<int> &longestValues)
{
    // Only columns with a reported length are widened, and columnLetters caps the result at
    // MaxColumnLetters.
    for (qsizetype c = 0; c < columns.size() && c < longestValues.size(); ++c)
        columns[c].letters = qMax(columns[c].letters, columnLetters(longestValues[c]));
}

StockSettings readStockSettings()
{
    StockSettings stock;
    stock.mostrarStock = Cfg(QStringLiteral("MostrarStockenConsultas"));
    // Levels 0..3 read the settings numbered 1..4.
    for (size_t level = 0; level < stock.levels.size(); ++level)
        stock.levels[level] = Cfg(QStringLiteral("Stk_Nivel%1").arg(level + 1));
    return stock;
}

QList<int> readRows(Recordset &rs, RowStore &store, const StockSettings &stock, bool esArticulos)
{
    const int fields = rs.fieldCount();
    QList<int> longest(fields, 0);
    // A recordset at BOF adds nothing to the store and reports 0 for every column.
    if (rs.isBOF())
        return longest;
    const UiServices &ui = UiServices::instance();
    // Colours need the setting to be SI, an article query and more than one field.
    const std::array<Look, 4> looks = stockLooks(stock, showsStockColours(stock.mostrarStock) && esArticulos && fields > 1);

    int reorderField = -1;
    int stockField = -1;
    if (esArticulos) {
        try {
            reorderField = rs.fieldIndex(QStringLiteral("PUNTOPEDIDO"));
            stockField = rs.fieldIndex(QStringLiteral("Stock"));
        } catch (const VbError &) {
            // If either field is missing, both indexes go back to -1, so no row gets a look.
            reorderField = stockField = -1; // FaltaCampo: the rows go without colour
        }
    }

    // Room is reserved for the records still ahead of the current position, on top of any rows
    // already stored. A position past the count adds no room.
    store.reserveRows(store.rowCount() + qMax(0, rs.recordCount() - rs.position()));
    std::vector<QString> cells(static_cast<size_t>(fields));
    std::vector<QString> texts(static_cast<size_t>(fields));
    bool goOn = true;
    while (goOn && !rs.isEOF()) {
        const Look *look = nullptr;
        if (reorderField >= 0) {
            const auto chooseLook = [&] {
                // stockLevel gives 1..4, hence the minus one to index the four looks.
                look = &looks[size_t(stockLevel(currencyValue(ui.FieldValue(rs, reorderField)),
                                                currencyValue(ui.FieldValue(rs, stockField))) - 1)];
            };
            // Only when the first try throws is the look worked out again under
            // runReportingFailure.
            try {
                chooseLook();
            } catch (...) {
                if (!runReportingFailure(LoadLabel, chooseLook))
                    break; // the operator gave up before this row was added
            }
        }
        try {
            readRow(rs, texts, cells);
        } catch (...) {
            // Cell by cell, so the operator can retry or skip the one that fails.
            std::fill(cells.begin(), cells.end(), QString());
            // A false answer also stops the remaining cells. The row is still appended with the
            // cells read so far, and the loop then ends because goOn stays false.
            for (int i = 0; goOn && i < fields; ++i) {
                goOn = runReportingFailure(LoadLabel, [&] {
                    const QString text = valueText(ui.FieldValue(rs, i));
                    cells[size_t(i)] = i == 0 ? text.trimmed() : ui.FormatValue(text);
                });
            }
        }
        // The store copies the texts into its own buffer. Clearing the cells afterwards leaves
        // each `texts` entry unshared, so writeValueText can write into its room instead of
        // detaching.
        store.appendRow(cells);
        for (int i = 0; i < fields; ++i) {
            longest[i] = qMax(longest[i], int(cells[size_t(i)].size()));
            cells[size_t(i)].clear(); // lets the next row write its numbers where these were
        }
        // The row just appended is the last display row, because nothing sorts the store during
        // the load.
        if (look && look->applies)
            store.setLook(store.rowCount() - 1, true, look->colour);
        // After a failure that ended the row, the recordset is not moved and the loop stops.
        if (goOn)
            goOn = runReportingFailure(LoadLabel, [&] { rs.moveNext(); });
    }
    return longest;
}

} // namespace ListLoader
