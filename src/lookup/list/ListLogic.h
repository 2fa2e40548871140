#pragma once

#include <QColor>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

// The list lookup window's arithmetic and texts, without any widget. Sizes are twips.
namespace ListLogic {

// The widest column counts this many letters "X".
constexpr int MaxColumnLetters = 60;
// A field's defined size as the number of "X" its column is wide.
int columnLetters(int definedSize);

// The caption of a column: a price field of an article query takes the configured name of
// its price class ("NOM_PCLASE1".."NOM_PCLASE8").
bool isPriceQuery(const QString &sql);
// 1..8 for "PRECIO1".."PRECIO8" (letter case ignored), 0 otherwise.
int priceClass(const QString &fieldName);

// True when rows are coloured by stock level: the query mentions "articulos".
bool isArticleQuery(const QString &sql);
bool showsStockColours(const QString &mostrarStock);

// The stock level 1..4 of an article row.
int stockLevel(double reorderPoint, double stock);

// A Windows RGB colour number (red in the low byte) written as decimal text; no colour
// when the text is not a number from 0 (black) to 16777215 (white).
std::optional<QColor> windowsColour(const QString &text);

// 1-based position of the first heading equal to `name` (blanks around both and letter
// case ignored), 0 when none is.
int indiceColumna(const QStringList &headings, const QString &name);

// Where the search boxes go and how wide the list, its container, the scroll bar and the
// window become once the columns are known.
struct LoadLayout
{
    QList<double> boxLefts;
    QList<double> boxWidths;
    double listWidth = 0;
    double picFieldsWidth = 0;
    double hScrollWidth = 0;
    double windowWidth = 0;
};
LoadLayout loadLayout(const QList<double> &columnWidths, double screenWidth);

// The controls' rectangles that the window's resize moves.
struct Rect
{
    double left = 0, top = 0, width = 0, height = 0;
    friend bool operator==(const Rect &, const Rect &) = default;
};
struct ResizeLayout
{
    Rect picFields, listView, frame, hScroll;
    friend bool operator==(const ResizeLayout &, const ResizeLayout &) = default;
};
// The layout for a window of width w and height h; a negative size is refused and that
// control keeps what it had.
ResizeLayout resizeLayout(ResizeLayout layout, double w, double h);

// A field's value as the text its cell shows: what QVariant::toString() gives, but a double
// with fifteen significant digits at most, as the suite's own programs show one.
QString valueText(const QVariant &value);
// The same into `text`, reusing its room when nothing else holds it.
void writeValueText(const QVariant &value, QString &text);

// Quantity cells: written with the locale's decimal separator and no grouping, read back
// by the same rules (a full stop is taken too, as the database writes numbers).
QString formatQuantity(double value, int decimals, const QLocale &locale = QLocale());
double quantityValue(const QString &text, const QLocale &locale = QLocale());

// What a quantity key does to a cell: its new text and, when the key sets it, the check mark.
struct QuantityChange
{
    QString text;
    std::optional<bool> checked;
    friend bool operator==(const QuantityChange &, const QuantityChange &) = default;
};
// Insert (delta +1) and Delete (delta -1) on a cell that holds `cell`: up checks the row;
// down to 0 or below clears it and unchecks it; down above 0 leaves the mark as it is.
QuantityChange quantityStepped(const QString &cell, int delta, const QLocale &locale = QLocale());
// Shift+Insert: the quantity the operator typed; 0 clears the cell and unchecks the row.
// A negative quantity is refused: no change.
std::optional<QuantityChange> quantityEntered(const QString &answer, const QLocale &locale = QLocale());

} // namespace ListLogic
