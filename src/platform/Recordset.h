#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

// What the suite's code uses of an ADO recordset: fields by position or by name (letter
// case ignored; a missing name throws VbError 3265), BOF/EOF, moves, the row count and
// reading all rows at once. The rows are read once, forward only, and held in memory.
// A closed recordset throws 3704; reading with no current row (or moving an empty one) 3021.
struct FieldInfo
{
    QString name;
    int definedSize = 0; // characters for text with a declared length, bytes for numbers
};

// Told how many rows a statement has given so far: every few thousand rows, and now and then
// while the database is still working on it (with the rows so far, 0 before the first).
using ReadProgress = std::function<void(int rowsRead)>;

// Gathers values row after row into the blocks Recordset::open takes, in blocks of whole
// rows, so that a large result is never copied to grow; tells `progress` at each block.
class RowBlocks
{
public:
    explicit RowBlocks(int columns, ReadProgress progress = {});
    void append(QVariant value); // an invalid QVariant for SQL NULL
    QList<QList<QVariant>> take();

private:
    QList<QList<QVariant>> m_blocks;
    QList<QVariant> m_block;
    qsizetype m_blockValues;
    int m_columns;
    ReadProgress m_progress;
};

class Recordset
{
public:
    Recordset();
    ~Recordset();
    Recordset(const Recordset &) = delete;
    Recordset &operator=(const Recordset &) = delete;
    Recordset(Recordset &&) noexcept = default;
    Recordset &operator=(Recordset &&) noexcept = default;

    bool isOpen() const;
    void close();

    int fieldCount() const;
    const FieldInfo &field(int index) const;
    int fieldIndex(const QString &name) const; // throws VbError 3265

    // The current row's value; SQL NULL is an invalid QVariant ("" and 0 when converted).
    QVariant value(int index) const;
    QVariant value(const QString &name) const;

    bool isBOF() const;
    bool isEOF() const;
    void moveNext();
    void moveFirst();
    void moveLast();
    int recordCount() const;
    int position() const; // 0-based current row

    // Up to `rows` rows (all when negative) from the current one, indexed [column][row];
    // moves past them.
    QList<QList<QVariant>> getRows(int rows);

    // Filled by DataServices: the values row after row, in blocks of whole rows (so that a
    // large result is never copied to grow); every block but the last holds the same rows.
    void open(QList<FieldInfo> fields, QList<QList<QVariant>> rowBlocks);
    void open(QList<FieldInfo> fields, QList<QVariant> rowMajorValues);

private:
    void requireOpen() const; // throws VbError 3704
    const QVariant &cell(int row, int column) const;

    QList<FieldInfo> m_fields;
    QList<QList<QVariant>> m_blocks; // row-major inside each block
    int m_blockRows = 1;
    int m_rowCount = 0;
    int m_position = 0;
    bool m_open = false;
};
