#pragma once

#include <QRgb>
#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The rows of the list lookup window, read once and held compactly: every cell's text in one
// buffer (no object per cell), the case-folded start of every value for the search, and per
// row a check mark, bold and a colour. Rows keep the order they were read in ("storage
// rows"); the order they are shown in ("display rows") changes with sorting.
class RowStore
{
public:
    void reset(int columns);
    void reserveRows(int rows);

    int columnCount() const { return m_columns; }
    int rowCount() const { return int(m_order.size()); }

    // Appends a row of `columnCount()` cells; it is shown last.
    void appendRow(std::span<const QString> cells);

    // Cells and row marks by display row.
    QString text(int row, int column) const;
    void setText(int row, int column, const QString &text);
    bool isChecked(int row) const;
    void setChecked(int row, bool checked);
    bool isBold(int row) const;
    std::optional<QRgb> colour(int row) const;
    void setLook(int row, bool bold, std::optional<QRgb> colour);

    // The display row of the first row (in display order) whose value in the column, blanks
    // around it removed, begins with `text` (blanks around it removed), letter case ignored;
    // -1 when none does. An empty text finds the first row.
    int findPrefix(int column, QStringView text) const;

    // Puts the rows in order of a column: numerically when every value that is not blank is
    // a number, otherwise by the locale's collation with letter case ignored. Rows with equal
    // values keep the order they were read in. Returns, for each display row before the sort,
    // where that row is shown after it.
    std::vector<quint32> sort(int column, bool descending);

    // Bytes held, for the benchmarks.
    qsizetype memoryBytes() const;

private:
    // The text folded the way the search compares it (same length as the text).
    static QString fold(QStringView text);

    struct Cell
    {
        quint32 start = 0;
        quint32 length = 0;
    };
    enum Flag : quint8 { Checked = 1, Bold = 2, Coloured = 4 };

    Cell storeText(QStringView text);
    const Cell &cell(int storageRow, int column) const { return m_cells[size_t(storageRow) * size_t(m_columns) + size_t(column)]; }
    QStringView view(const Cell &c) const;
    const std::vector<quint64> &searchKeys(int column, int chunk) const;
    static quint64 searchKey(QStringView text, int chunk);
    void forgetSearchKeys();

    int m_columns = 0;
    std::vector<char16_t> m_text;
    std::vector<Cell> m_cells;          // by storage row, row-major
    std::vector<quint8> m_flags;        // by storage row
    std::vector<QRgb> m_colours;        // by storage row
    std::vector<quint32> m_order;       // display row -> storage row
    size_t m_expectedRows = 0;
    // Per column and per run of four characters ("chunk"), those folded characters of every
    // value (blanks before it skipped) by display row: a scan reads 8 bytes a row for each
    // four characters sought. The first chunk is made as rows are read, the others on first
    // use; sorting drops them all until the next search.
    static constexpr int SearchChunks = 4;
    mutable std::vector<std::array<std::vector<quint64>, SearchChunks>> m_keys;
};
