/*
 * Holds the list window's arithmetic and texts, with no state of its own: each function works only
 * from its arguments and the given or default locale. It covers column sizes and captions, the
 * stock level and its colour, and the twip layouts for load and resize. It also gives the text
 * shown for a field value and reads, writes and steps quantity cells.
 */
#include "ListLogic.h"

#include "Numbers.h"
#include "ReturnField.h"

#include <QRegularExpression>
#include <charconv>
#include <string_view>
#include <cmath>

namespace ListLogic {

int columnLetters(int definedSize)
{
    // A negative size gives 0 letters, and anything above 60 gives 60.
    return qBound(0, definedSize, MaxColumnLetters);
}

bool isPriceQuery(const QString &sql)
{
    // Either name may appear anywhere in the text, with letter case ignored.
    return sql.contains(u"V_MA_ARTICULOS", Qt::CaseInsensitive) || sql.contains(u"STK_MA_ARTICULOS", Qt::CaseInsensitive);
}

int priceClass(const QString &fieldName)
{
    // The anchors and the single digit 1-8 make PRECIO9 or PRECIO10 give 0.
    static const QRegularExpression price(QStringLiteral("^PRECIO([1-8])$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = price.match(fieldName);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

bool isArticleQuery(const QString &sql)
{
    return sql.contains(u"articulos", Qt::CaseInsensitive);
}

bool showsStockColours(const QString &mostrarStock)
{
    // The match is exact with case ignored and no trimming, so " SI" leaves colours off.
    return mostrarStock.compare(u"SI", Qt::CaseInsensitive) == 0;
}

int stockLevel(double reorderPoint, double stock)
{
    // Examples: reorder 0 and stock 5 give 1; reorder 10 and stock 15 give 2; reorder 10 and stock
    // 3 give 3. A stock equal to the reorder point, a stock of 0 or less with no reorder point, or
    // a negative reorder point all give 4.
    if (reorderPoint == 0 && stock > 0)
        return 1;
    if (reorderPoint > 0 && stock > reorderPoint)
        return 2;
    if (reorderPoint > 0 && stock < reorderPoint)
        return 3;
    return 4;
}

std::optional<QColor> windowsColour(const QString &text)
{
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok)
        return std::nullopt;
    // A number outside black..white is no colour: the list refuses it and the row stays
    // bold without one.
    const double whole = roundHalfEven(value);
    if (whole < 0 || whole > 0xFFFFFF)
        return std::nullopt;
    const quint32 rgb = quint32(whole);
    // Red is in the low byte: 255 gives pure red, 65280 green and 16711680 blue.
    return QColor(int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF));
}

int indiceColumna(const QStringList &headings, const QString &name)
{
    return ReturnField::position(headings, name);
}

LoadLayout loadLayout(const QList<double> &columnWidths, double screenWidth)
{
    LoadLayout layout;
    double total = 0;
    for (double width : columnWidths) {
        // Example: widths {1000, 2000} give box lefts {0, 1000}, box widths {950, 1950}, a total
        // of 3000 and a list 3360 wide.
        layout.boxLefts.append(total);
        layout.boxWidths.append(width - 50);
        total += width;
    }
    layout.listWidth = total + 360;
    layout.picFieldsWidth = roundHalfEven(total) + 360;
    layout.hScrollWidth = total;
    // With that list, the window is 3640 wide when the screen is wider than 3720, and otherwise
    // the screen width less 480.
    layout.windowWidth = layout.listWidth + 360 < screenWidth ? layout.listWidth + 280 : screenWidth - 480;
    return layout;
}

namespace {
void setIfAccepted(double &target, double value)
{
    if (value >= 0)
        target = value;
}
} // namespace

ResizeLayout resizeLayout(ResizeLayout l, double w, double h)
{
    // Order matters here: the list's height and width are taken from the container's new size, so
    // the container is set first. Example: h 6000 with a frame 1000 high gives the container 4520
    // and the list 2920.
    setIfAccepted(l.picFields.height, h - l.frame.height - 480);
    setIfAccepted(l.listView.height, l.picFields.height - l.frame.height - 600);
    setIfAccepted(l.picFields.width, w - 120);
    setIfAccepted(l.listView.width, l.picFields.width - 20);
    // The frame's top and left are moved even when they come out negative.
    l.frame.top = h - l.frame.height - 420;
    l.hScroll.top = l.picFields.height - l.hScroll.height - 120;
    setIfAccepted(l.hScroll.width, w - 120);
    l.frame.left = w / 2 - l.frame.width / 2;
    return l;
}

void writeValueText(const QVariant &value, QString &text)
{
    // Only a finite double takes the fifteen-digit path; infinities, NaN and every other type use
    // toString().
    const double number = value.typeId() == QMetaType::Double ? value.toDouble() : 0;
    if (value.typeId() != QMetaType::Double || !std::isfinite(number)) {
        text = value.toString();
        return;
    }
    // Fifteen significant digits, as the suite's own programs show a double: a computed
    // price shows as 3001.7196, not as the 3001.7196000000004 its last bit makes it.
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, number, std::chars_format::general, 15);
    const qsizetype length = written.ptr - digits;
    // to_chars writes ASCII only, so each byte becomes one QChar. resize keeps an unshared buffer
    // that is large enough, so a reused `text` needs no new allocation.
    text.resize(length);
    QChar *out = text.data();
    for (qsizetype i = 0; i < length; ++i)
        out[i] = QLatin1Char(digits[i]);
}

QString valueText(const QVariant &value)
{
    QString text;
    writeValueText(value, text);
    return text;
}

QString formatQuantity(double value, int decimals, const QLocale &locale)
{
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return plain.toString(value, 'f', decimals);
}

double quantityValue(const QString &text, const QLocale &locale)
{
    const QString point = locale.decimalPoint();
    // The locale's separator is turned into a full stop first, so both 2,5 and 2.5 read as 2.5 in
    // a comma locale.
    if (point == u".")
        return leadingNumber(text);
    QString normalized = text;
    return leadingNumber(normalized.replace(point, QStringLiteral(".")));
}

QuantityChange quantityStepped(const QString &cell, int delta, const QLocale &locale)
{
    // Example with a full-stop locale: cell 2.00 with delta -1 gives 1.0 and leaves the mark
    // alone, while 0.50 with -1 reaches -0.5 and gives 0.00, unchecked.
    const double value = quantityValue(cell, locale) + delta;
    if (delta > 0)
        return {formatQuantity(value, 1, locale), true};
    if (value <= 0)
        return {formatQuantity(0, 2, locale), false};
    return {formatQuantity(value, 1, locale), std::nullopt};
}

std::optional<QuantityChange> quantityEntered(const QString &answer, const QLocale &locale)
{
    const double value = quantityValue(answer, locale);
    if (value < 0)
        return std::nullopt;
    // Zero is written with two decimals and unchecks the row; any positive amount also gets two
    // decimals and checks it.
    if (value == 0)
        return QuantityChange{formatQuantity(0, 2, locale), false};
    return QuantityChange{formatQuantity(value, 2, locale), true};
}

} // namespace ListLogic
