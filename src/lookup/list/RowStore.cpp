#include "RowStore.h"

#include "VbError.h"

#include <QChar>
#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

char16_t foldUnit(char16_t c)
{
    if (c < 128)
        return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    return QChar(c).toCaseFolded().unicode();
}

// Folds into `out`, which has the text's length: a character whose folded form would need
// a different number of code units stays as it is.
void foldInto(QStringView text, char16_t *out)
{
    const qsizetype n = text.size();
    const char16_t *in = reinterpret_cast<const char16_t *>(text.utf16());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = in[i];
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(in[i + 1])) {
            const char32_t folded = QChar::toCaseFolded(QChar::surrogateToUcs4(c, in[i + 1]));
            if (QChar::requiresSurrogates(folded)) {
                out[i] = QChar::highSurrogate(folded);
                out[i + 1] = QChar::lowSurrogate(folded);
            } else {
                out[i] = c;
                out[i + 1] = in[i + 1];
            }
            ++i;
        } else {
            out[i] = foldUnit(c);
        }
    }
}

QStringView skipLeadingBlanks(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    return text.mid(i);
}

// The "C" locale collates by code, which puts every capital before every small letter and
// "Ñ" after "Z"; the suite's lists are Spanish, so they are collated as Spanish then.
QLocale collationLocale()
{
    const QLocale locale;
    return locale.language() == QLocale::C ? QLocale(QLocale::Spanish, QLocale::Spain) : locale;
}

} // namespace

QString RowStore::fold(QStringView text)
{
    QString folded(text.size(), Qt::Uninitialized);
    foldInto(text, reinterpret_cast<char16_t *>(folded.data()));
    return folded;
}

void RowStore::reset(int columns)
{
    m_columns = columns;
    m_text = {};
    m_folded = {};
    m_cells = {};
    m_flags = {};
    m_colours = {};
    m_order = {};
    m_keys.assign(size_t(columns), {});
}

void RowStore::reserveRows(int rows)
{
    m_cells.reserve(size_t(rows) * size_t(m_columns));
    m_flags.reserve(size_t(rows));
    m_colours.reserve(size_t(rows));
    m_order.reserve(size_t(rows));
}

RowStore::Cell RowStore::storeText(QStringView text)
{
    const size_t start = m_text.size();
    if (start + size_t(text.size()) > std::numeric_limits<quint32>::max())
        throw VbError(7, QStringLiteral("Memoria insuficiente"));
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    m_text.insert(m_text.end(), units, units + text.size());
    m_folded.resize(m_text.size());
    foldInto(text, m_folded.data() + start);
    return Cell{quint32(start), quint32(text.size())};
}

void RowStore::appendRow(std::span<const QString> cells)
{
    const quint32 storageRow = quint32(m_flags.size());
    for (int c = 0; c < m_columns; ++c)
        m_cells.push_back(size_t(c) < cells.size() ? storeText(cells[size_t(c)]) : Cell{});
    m_flags.push_back(0);
    m_colours.push_back(0);
    m_order.push_back(storageRow);
    for (auto &keys : m_keys)
        keys.clear();
}

QStringView RowStore::textView(int row, int column) const
{
    const Cell &c = cell(int(m_order[size_t(row)]), column);
    return QStringView(m_text.data() + c.start, qsizetype(c.length));
}

QString RowStore::text(int row, int column) const
{
    return textView(row, column).toString();
}

QStringView RowStore::foldedView(const Cell &c) const
{
    return QStringView(m_folded.data() + c.start, qsizetype(c.length));
}

void RowStore::setText(int row, int column, const QString &text)
{
    const Cell stored = storeText(text);
    m_cells[size_t(m_order[size_t(row)]) * size_t(m_columns) + size_t(column)] = stored;
    auto &keys = m_keys[size_t(column)];
    if (!keys.empty())
        keys[size_t(row)] = searchKey(foldedView(stored));
}

bool RowStore::isChecked(int row) const
{
    return m_flags[m_order[size_t(row)]] & Checked;
}

void RowStore::setChecked(int row, bool checked)
{
    quint8 &flags = m_flags[m_order[size_t(row)]];
    flags = checked ? quint8(flags | Checked) : quint8(flags & ~Checked);
}

bool RowStore::isBold(int row) const
{
    return m_flags[m_order[size_t(row)]] & Bold;
}

std::optional<QRgb> RowStore::colour(int row) const
{
    const quint32 storageRow = m_order[size_t(row)];
    if (!(m_flags[storageRow] & Coloured))
        return std::nullopt;
    return m_colours[storageRow];
}

void RowStore::setLook(int row, bool bold, std::optional<QRgb> colour)
{
    const quint32 storageRow = m_order[size_t(row)];
    quint8 &flags = m_flags[storageRow];
    flags = quint8(flags & Checked);
    if (bold)
        flags |= Bold;
    if (colour) {
        flags |= Coloured;
        m_colours[storageRow] = *colour;
    }
}

quint64 RowStore::searchKey(QStringView folded)
{
    const QStringView value = skipLeadingBlanks(folded);
    quint64 key = 0;
    for (qsizetype i = 0; i < 4; ++i)
        key = (key << 16) | (i < value.size() ? value[i].unicode() : 0u);
    return key;
}

const std::vector<quint64> &RowStore::searchKeys(int column) const
{
    auto &keys = m_keys[size_t(column)];
    if (keys.empty() && !m_order.empty()) {
        keys.resize(m_order.size());
        for (size_t r = 0; r < m_order.size(); ++r)
            keys[r] = searchKey(foldedView(cell(int(m_order[r]), column)));
    }
    return keys;
}

int RowStore::findPrefix(int column, QStringView text) const
{
    const QString wanted = fold(text.trimmed());
    if (m_order.empty() || column < 0 || column >= m_columns)
        return -1;
    if (wanted.isEmpty())
        return 0;
    const qsizetype length = wanted.size();
    const quint64 key = searchKey(wanted);
    const quint64 mask = length >= 4 ? ~quint64(0) : ~quint64(0) << (64 - 16 * length);
    const std::vector<quint64> &keys = searchKeys(column);
    const size_t rows = keys.size();
    for (size_t r = 0; r < rows; ++r) {
        if ((keys[r] & mask) != key)
            continue;
        if (length <= 4 || skipLeadingBlanks(foldedView(cell(int(m_order[r]), column))).startsWith(wanted))
            return int(r);
    }
    return -1;
}

std::vector<quint32> RowStore::sort(int column, bool descending)
{
    const size_t rows = m_order.size();
    std::vector<quint32> sorted(rows);
    std::iota(sorted.begin(), sorted.end(), 0u);

    auto valueOf = [&](quint32 storageRow) {
        const Cell &c = cell(int(storageRow), column);
        return QStringView(m_text.data() + c.start, qsizetype(c.length)).trimmed();
    };

    std::vector<double> numbers(rows);
    bool numeric = true;
    for (size_t r = 0; r < rows && numeric; ++r) {
        const QStringView value = valueOf(quint32(r));
        numbers[r] = -std::numeric_limits<double>::infinity(); // blanks first
        if (!value.isEmpty())
            numbers[r] = QLocale::c().toDouble(value, &numeric);
    }

    if (numeric) {
        auto less = [&](quint32 a, quint32 b) { return numbers[a] < numbers[b]; };
        if (descending)
            std::stable_sort(sorted.begin(), sorted.end(), [&](quint32 a, quint32 b) { return less(b, a); });
        else
            std::stable_sort(sorted.begin(), sorted.end(), less);
    } else {
        numbers = {};
        QCollator collator(collationLocale());
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::vector<QCollatorSortKey> keys;
        keys.reserve(rows);
        for (size_t r = 0; r < rows; ++r)
            keys.push_back(collator.sortKey(valueOf(quint32(r)).toString()));
        auto less = [&](quint32 a, quint32 b) { return keys[a].compare(keys[b]) < 0; };
        if (descending)
            std::stable_sort(sorted.begin(), sorted.end(), [&](quint32 a, quint32 b) { return less(b, a); });
        else
            std::stable_sort(sorted.begin(), sorted.end(), less);
    }

    std::vector<quint32> displayOf(rows);
    for (size_t r = 0; r < rows; ++r)
        displayOf[sorted[r]] = quint32(r);
    std::vector<quint32> moved(rows);
    for (size_t r = 0; r < rows; ++r)
        moved[r] = displayOf[m_order[r]];
    m_order = std::move(sorted);
    for (auto &keys : m_keys)
        keys.clear();
    return moved;
}

qsizetype RowStore::memoryBytes() const
{
    qsizetype bytes = qsizetype(m_text.capacity() + m_folded.capacity()) * 2 + qsizetype(m_cells.capacity() * sizeof(Cell))
        + qsizetype(m_flags.capacity() + m_colours.capacity() * sizeof(QRgb) + m_order.capacity() * sizeof(quint32));
    for (const auto &keys : m_keys)
        bytes += qsizetype(keys.capacity() * sizeof(quint64));
    return bytes;
}
