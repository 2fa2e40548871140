/*
 * Keeps every cell text of the list in one UTF-16 buffer, with each cell addressed by a start and
 * a length. Per-row flags and colours are kept by storage row, and m_order maps each display row
 * to its storage row; every public row argument is a display row and goes through it. Prefix
 * search compares cached 64-bit keys, each holding four folded characters of a value, indexed by
 * display row. Chunk 0 is kept up as rows arrive, later chunks are built on first use, and sorting
 * discards them all. Sorting is numeric when every non-blank value parses, and otherwise uses
 * locale collation with case ignored.
 */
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
    // ASCII takes a fast path in which only A-Z change, by 32, to a-z.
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
        // A valid pair is folded as one code point; an unpaired surrogate falls through to
        // foldUnit.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(in[i + 1])) {
            const char32_t folded = QChar::toCaseFolded(QChar::surrogateToUcs4(c, in[i + 1]));
            if (QChar::requiresSurrogates(folded)) {
                out[i] = QChar::highSurrogate(folded);
                out[i + 1] = QChar::lowSurrogate(folded);
            } else {
                // Same length in and out lets findPrefix compare a folded prefix of a value with
                // the folded search text unit for unit.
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
    // Only leading blanks go; trailing ones stay part of the value.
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
    // foldInto writes every unit, so none is left as allocated.
    QString folded(text.size(), Qt::Uninitialized);
    foldInto(text, reinterpret_cast<char16_t *>(folded.data()));
    return folded;
}

void RowStore::reset(int columns)
{
    m_columns = columns;
    m_text = {};
    m_cells = {};
    m_flags = {};
    m_colours = {};
    m_order = {};
    m_expectedRows = 0;
    // m_keys gets one empty set of chunks per column, so chunk 0 starts in step with zero rows.
    m_keys.assign(size_t(columns), {});
}

void RowStore::reserveRows(int rows)
{
    // The expected count feeds appendRow's estimate of text room after its sample. Only chunk 0's
    // keys get room, because the other chunks are built on demand.
    m_expectedRows = size_t(rows);
    for (auto &column : m_keys)
        column[0].reserve(size_t(rows));
    m_cells.reserve(size_t(rows) * size_t(m_columns));
    m_flags.reserve(size_t(rows));
    m_colours.reserve(size_t(rows));
    m_order.reserve(size_t(rows));
}

RowStore::Cell RowStore::storeText(QStringView text)
{
    const size_t start = m_text.size();
    // Cells address the buffer with 32-bit start and length, so storing fails with out of memory
    // once the buffer would pass 2^32-1 units.
    if (start + size_t(text.size()) > std::numeric_limits<quint32>::max())
        throw VbError::outOfMemory();
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    // Text is only ever appended; a replaced cell's old text stays in the buffer until reset.
    m_text.insert(m_text.end(), units, units + text.size());
    return Cell{quint32(start), quint32(text.size())};
}

void RowStore::appendRow(std::span<const QString> cells)
{
    // The new row's storage index is the count of rows so far. It is shown last because that index
    // is pushed at the end of m_order.
    const quint32 storageRow = quint32(m_flags.size());
    const size_t shown = m_order.size();
    for (int c = 0; c < m_columns; ++c) {
        // Missing cells are stored empty and surplus ones are ignored, so each row takes exactly
        // m_columns cells.
        const QStringView text = size_t(c) < cells.size() ? QStringView(cells[size_t(c)]) : QStringView();
        m_cells.push_back(storeText(text));
        // The first characters of every value are folded as it is read; the search keys of
        // further characters are made when a longer text is sought, and kept up from then on.
        auto &chunks = m_keys[size_t(c)];
        // Chunk 0 is pushed only while it holds a key for every shown row. After a sort empties
        // it, it stays empty until searchKeys rebuilds it whole.
        if (chunks[0].size() == shown)
            chunks[0].push_back(searchKey(text, 0));
        for (int chunk = 1; chunk < SearchChunks; ++chunk) {
            auto &keys = chunks[size_t(chunk)];
            if (keys.empty())
                continue;
            if (keys.size() == shown)
                keys.push_back(searchKey(text, chunk));
            else
                keys = {};
        }
    }
    m_flags.push_back(0);
    m_colours.push_back(0);
    m_order.push_back(storageRow);
    // Once a few rows show how long they are, room for the rest is taken at once.
    constexpr size_t SampleRows = 256;
    if (m_order.size() == SampleRows && m_expectedRows > SampleRows) {
        // Example: 51200 units in the first 256 rows is 200 per row, so with 10000 rows expected,
        // 200 × 10000 × 11 / 10 = 2,200,000 units are reserved.
        const size_t expected = m_text.size() / SampleRows * m_expectedRows * 11 / 10;
        m_text.reserve(expected);
    }
}

void RowStore::forgetSearchKeys()
{
    // Emptying each vector makes searchKeys rebuild it and makes appendRow stop updating it.
    for (auto &column : m_keys) {
        for (auto &keys : column)
            keys = {};
    }
}

QString RowStore::text(int row, int column) const
{
    return view(cell(int(m_order[size_t(row)]), column)).toString();
}

QStringView RowStore::view(const Cell &c) const
{
    return QStringView(m_text.data() + c.start, qsizetype(c.length));
}

void RowStore::setText(int row, int column, const QString &text)
{
    const Cell stored = storeText(text);
    // The cell is found by storage row, but the cached keys below are updated at the display row
    // they are indexed by.
    m_cells[size_t(m_order[size_t(row)]) * size_t(m_columns) + size_t(column)] = stored;
    for (int chunk = 0; chunk < SearchChunks; ++chunk) {
        auto &keys = m_keys[size_t(column)][size_t(chunk)];
        if (!keys.empty())
            keys[size_t(row)] = searchKey(view(stored), chunk);
    }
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
    // Only the check mark survives; bold and colour are set afresh. Without a colour, the old RGB
    // stays in m_colours but is never read, because the Coloured flag is off.
    flags = quint8(flags & Checked);
    if (bold)
        flags |= Bold;
    if (colour) {
        flags |= Coloured;
        m_colours[storageRow] = *colour;
    }
}

quint64 RowStore::searchKey(QStringView text, int chunk)
{
    const QStringView value = skipLeadingBlanks(text);
    // A key holds four 16-bit folded units with the first in the top bits and missing ones as 0.
    // Example: "ab" gives 0x0061006200000000.
    if (chunk == 0) {
        // Most values start with plain letters and digits.
        quint64 key = 0;
        qsizetype i = 0;
        for (; i < 4 && i < value.size() && value[i].unicode() < 128; ++i)
            key = (key << 16) | foldUnit(value[i].unicode());
        // An empty or all-blank value has key 0.
        if (i == 0 && value.isEmpty())
            return 0;
        // A non-ASCII unit among the first four falls through to the general path below.
        if (i == 4 || i == value.size())
            return key << (16 * (4 - i));
    }
    // Folds a unit either side of the four, so a pair of surrogates across the edge folds whole.
    const qsizetype first = 4 * chunk;
    // Chunk c covers units 4c..4c+3 of the value after its leading blanks. The fold runs over
    // from..to, which is at most six units.
    const qsizetype from = qMax<qsizetype>(0, first - 1);
    const qsizetype to = qMin<qsizetype>(value.size(), first + 5);
    char16_t folded[6] = {};
    if (to > from)
        foldInto(value.sliced(from, to - from), folded);
    quint64 key = 0;
    for (qsizetype i = first; i < first + 4; ++i)
        key = (key << 16) | (i < to ? folded[i - from] : 0u);
    return key;
}

const std::vector<quint64> &RowStore::searchKeys(int column, int chunk) const
{
    auto &keys = m_keys[size_t(column)][size_t(chunk)];
    // Keys are built on first use over all rows in display order, writing the mutable cache from a
    // const method. The returned vector changes with any later append, text change, sort or reset.
    if (keys.empty() && !m_order.empty()) {
        keys.resize(m_order.size());
        for (size_t r = 0; r < m_order.size(); ++r)
            keys[r] = searchKey(view(cell(int(m_order[r]), column)), chunk);
    }
    return keys;
}

int RowStore::findPrefix(int column, QStringView text) const
{
    // The sought text is trimmed on both sides, whereas values only lose their leading blanks. An
    // empty search matches the first row.
    const QString wanted = fold(text.trimmed());
    if (m_order.empty() || column < 0 || column >= m_columns)
        return -1;
    if (wanted.isEmpty())
        return 0;
    // A value of no more characters than the text would need a character U+0000 to match
    // the padding: it never does, so a shorter value never matches.
    const int chunks = int(qMin<qsizetype>((wanted.size() + 3) / 4, SearchChunks));
    const quint64 *keys[SearchChunks] = {};
    quint64 sought[SearchChunks] = {};
    quint64 masks[SearchChunks] = {};
    for (int c = 0; c < chunks; ++c) {
        keys[c] = searchKeys(column, c).data();
        sought[c] = searchKey(wanted, c);
        const qsizetype inChunk = qMin<qsizetype>(4, wanted.size() - 4 * c);
        // Example: "abcdef" needs two chunks. The second holds two units, so its mask keeps the
        // top 32 bits and ignores the padding positions.
        masks[c] = inChunk >= 4 ? ~quint64(0) : ~quint64(0) << (64 - 16 * inChunk);
    }
    // Beyond what the keys cover, a row whose keys all match is checked by folding its value's
    // prefix directly.
    const bool longer = wanted.size() > 4 * SearchChunks;
    const size_t rows = m_order.size();
    for (size_t r = 0; r < rows; ++r) {
        if ((keys[0][r] & masks[0]) != sought[0])
            continue;
        int c = 1;
        while (c < chunks && (keys[c][r] & masks[c]) == sought[c])
            ++c;
        if (c < chunks)
            continue;
        // Gives the first matching row in display order.
        if (!longer)
            return int(r);
        const QStringView value = skipLeadingBlanks(view(cell(int(m_order[r]), column)));
        if (value.size() >= wanted.size() && fold(value.first(wanted.size())) == wanted)
            return int(r);
    }
    return -1;
}

std::vector<quint32> RowStore::sort(int column, bool descending)
{
    const size_t rows = m_order.size();
    std::vector<quint32> sorted(rows);
    // sorted starts in storage order and stable_sort keeps ties that way, so equal values come
    // back in load order rather than the previous display order. Descending reverses the
    // comparison, not the ties.
    std::iota(sorted.begin(), sorted.end(), 0u);

    auto valueOf = [&](quint32 storageRow) { return view(cell(int(storageRow), column)).trimmed(); };

    std::vector<double> numbers(rows);
    bool numeric = true;
    // The sort is numeric only if every non-blank value parses in the C locale; the loop stops at
    // the first value that does not.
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
        // Sort keys are made once per row, so the comparisons do not collate the strings again.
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
    // displayOf maps each storage row to its new display row, and moved maps each old display row
    // through its storage row. Example: order [2,0,1] sorted to [0,1,2] gives moved [2,0,1], so
    // the row shown first is now third.
    for (size_t r = 0; r < rows; ++r)
        displayOf[sorted[r]] = quint32(r);
    std::vector<quint32> moved(rows);
    for (size_t r = 0; r < rows; ++r)
        moved[r] = displayOf[m_order[r]];
    m_order = std::move(sorted);
    // The keys are indexed by display row, so they no longer fit once the order changes.
    forgetSearchKeys();
    return moved;
}

qsizetype RowStore::memoryBytes() const
{
    // Counts capacity rather than size: two bytes per text unit and one byte per flag.
    qsizetype bytes = qsizetype(m_text.capacity()) * 2 + qsizetype(m_cells.capacity() * sizeof(Cell))
        + qsizetype(m_flags.capacity() + m_colours.capacity() * sizeof(QRgb) + m_order.capacity() * sizeof(quint32));
    for (const auto &column : m_keys) {
        for (const auto &keys : column)
            bytes += qsizetype(keys.capacity() * sizeof(quint64));
    }
    return bytes;
}
