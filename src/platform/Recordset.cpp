/*
 * RowBlocks gathers values row after row into blocks of 4096 rows each. Recordset takes those
 * blocks, works out the rows per block from the first one and the row count from the total, and
 * reads a cell by dividing the row number. One position serves as the cursor for value, the moves
 * and getRows. A closed recordset, a missing field or a missing current row throws a VbError.
 */
#include "Recordset.h"

#include "VbError.h"

#include <utility>

namespace {

[[noreturn]] void throwNoCurrentRow()
{
    throw VbError::noCurrentRecord();
}

} // namespace

// A column count below 1 is treated as 1 so that neither size is ever zero. With 3 columns, a
// block holds 12288 values.
RowBlocks::RowBlocks(int columns, ReadProgress progress)
    : m_blockValues(qsizetype(4096) * qMax(columns, 1))
    , m_columns(qMax(columns, 1))
    , m_progress(std::move(progress))
{
}

void RowBlocks::append(QVariant value)
{
    // Reserving only at the start of each block means a block never reallocates as it grows.
    if (m_block.isEmpty())
        m_block.reserve(m_blockValues);
    m_block.append(std::move(value));
    if (m_block.size() >= m_blockValues) {
        m_blocks.append(std::exchange(m_block, {}));
        if (m_progress)
            m_progress(int(m_blocks.size() * (m_blockValues / m_columns)));
    }
}

QList<QList<QVariant>> RowBlocks::take()
{
    if (!m_block.isEmpty())
        m_blocks.append(std::exchange(m_block, {}));
    // Leaves this object empty, with the last partial block included in the result.
    return std::exchange(m_blocks, {});
}

Recordset::Recordset() = default;
Recordset::~Recordset() = default;

void Recordset::open(QList<FieldInfo> fields, QList<QList<QVariant>> rowBlocks)
{
    m_fields = std::move(fields);
    m_blocks = std::move(rowBlocks);
    const qsizetype columns = m_fields.size();
    // Rows per block come from the first block. With 3 fields and a first block of 12288 values,
    // that gives 4096. A single rowMajorValues block gives its own row count. The value is at
    // least 1, so cell never divides by zero.
    m_blockRows = columns == 0 || m_blocks.isEmpty() ? 1 : qMax<int>(1, int(m_blocks.first().size() / columns));
    qsizetype values = 0;
    for (const QList<QVariant> &block : std::as_const(m_blocks))
        values += block.size();
    // With no fields, the recordset has no rows.
    m_rowCount = columns == 0 ? 0 : int(values / columns);
    m_position = 0;
    m_open = true;
}

void Recordset::open(QList<FieldInfo> fields, QList<QVariant> rowMajorValues)
{
    open(std::move(fields), QList<QList<QVariant>>{std::move(rowMajorValues)});
}

const QVariant &Recordset::cell(int row, int column) const
{
    // With 4096 rows per block and 3 fields, row 5000 column 2 is block 1, at index 904 × 3 + 2 =
    // 2714.
    return m_blocks[row / m_blockRows][qsizetype(row % m_blockRows) * m_fields.size() + column];
}

bool Recordset::isOpen() const
{
    return m_open;
}

void Recordset::close()
{
    m_open = false;
    m_blocks.clear();
    m_fields.clear();
    m_rowCount = 0;
    m_position = 0;
}

int Recordset::fieldCount() const
{
    return int(m_fields.size());
}

const FieldInfo &Recordset::field(int index) const
{
    if (index < 0 || index >= m_fields.size())
        throw VbError::fieldNotFound();
    return m_fields[index];
}

int Recordset::fieldIndex(const QString &name) const
{
    requireOpen();
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    throw VbError::fieldNotFound(name);
}

QVariant Recordset::value(int index) const
{
    requireOpen();
    // Called only for its range check, which throws fieldNotFound for a bad index.
    field(index);
    if (isBOF() || isEOF())
        throwNoCurrentRow();
    return cell(m_position, index);
}

QVariant Recordset::value(const QString &name) const
{
    return value(fieldIndex(name));
}

void Recordset::requireOpen() const
{
    if (!m_open)
        throw VbError::objectClosed();
}

bool Recordset::isBOF() const
{
    requireOpen();
    // True only when there are no rows, since the position never goes below 0.
    return m_rowCount == 0;
}

bool Recordset::isEOF() const
{
    requireOpen();
    return m_position >= m_rowCount;
}

void Recordset::moveNext()
{
    if (isEOF())
        throwNoCurrentRow();
    ++m_position;
}

void Recordset::moveFirst()
{
    // Throws only on an empty recordset; at EOF of a non-empty one, the move still happens.
    if (isEOF() && m_rowCount == 0)
        throwNoCurrentRow();
    m_position = 0;
}

void Recordset::moveLast()
{
    if (isEOF() && m_rowCount == 0)
        throwNoCurrentRow();
    m_position = m_rowCount - 1;
}

int Recordset::recordCount() const
{
    return m_rowCount;
}

int Recordset::position() const
{
    return m_position;
}

QList<QList<QVariant>> Recordset::getRows(int rows)
{
    requireOpen();
    const int columns = fieldCount();
    const int available = qMax(0, m_rowCount - m_position);
    const int taken = rows < 0 ? available : qMin(rows, available);
    // Builds a list per column. With 2 fields and 3 rows left, getRows(5) returns two lists of 3
    // and leaves the recordset at EOF.
    QList<QList<QVariant>> result(columns);
    for (int c = 0; c < columns; ++c) {
        result[c].reserve(taken);
        for (int r = 0; r < taken; ++r)
            result[c].append(cell(m_position + r, c));
    }
    m_position += taken;
    return result;
}
