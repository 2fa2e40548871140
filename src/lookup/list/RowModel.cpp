/*
 * Shows a RowStore as a flat Qt table model. Rows are appended to the store directly and only
 * become visible once publishRows() announces them, so m_shownRows may lag the store's count.
 * data() never reads past that count, because checkIndex bounds rows by rowCount(). Headings set
 * the column count and reset the store. sort() reorders the store and moves persistent indexes to
 * the rows' new positions.
 */
#include "RowModel.h"

#include <QBrush>
#include <QColor>
#include <QFont>

RowModel::RowModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void RowModel::removeAllRows()
{
    beginResetModel();
    // The current column count is kept, so the headings still match the store.
    m_store.reset(int(m_headings.size()));
    m_shownRows = 0;
    endResetModel();
}

void RowModel::setHeadings(const QStringList &headings)
{
    beginResetModel();
    m_headings = headings;
    // Changing the headings drops every row, because the store is laid out by column count.
    m_store.reset(int(headings.size()));
    m_shownRows = 0;
    endResetModel();
}

void RowModel::setCheckable(bool checkable)
{
    // No signal is sent when nothing changes. Otherwise only the check state of column 0 in the
    // shown rows changes.
    if (checkable == m_checkable)
        return;
    m_checkable = checkable;
    if (m_shownRows > 0)
        emit dataChanged(index(0, 0), index(m_shownRows - 1, 0), {Qt::CheckStateRole});
}

void RowModel::publishRows()
{
    const int rows = m_store.rowCount();
    // Rows are only ever added here; a store that shrank is shown only through a reset.
    if (rows <= m_shownRows)
        return;
    // Announces exactly the rows between the old shown count and the store's current count.
    beginInsertRows({}, m_shownRows, rows - 1);
    m_shownRows = rows;
    endInsertRows();
}

void RowModel::setCellText(int row, int column, const QString &text)
{
    // `row` is a display row, which the store maps to where the row is kept.
    m_store.setText(row, column, text);
    const QModelIndex changed = index(row, column);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

void RowModel::setChecked(int row, bool checked)
{
    m_store.setChecked(row, checked);
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed, {Qt::CheckStateRole});
}

int RowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_shownRows;
}

int RowModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_headings.size());
}

QVariant RowModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes of other models and rows not yet published.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        return m_store.text(row, index.column());
    case Qt::CheckStateRole:
        if (m_checkable && index.column() == 0)
            return m_store.isChecked(row) ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::FontRole:
        if (m_store.isBold(row)) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::ForegroundRole:
        if (const auto colour = m_store.colour(row))
            return QBrush(QColor::fromRgb(*colour));
        return {};
    default:
        return {};
    }
}

bool RowModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || !m_checkable || index.column() != 0
        || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    // A partially checked value counts as unchecked, and setChecked emits the change.
    setChecked(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags RowModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // There is no ItemIsEditable flag, so views cannot edit cell texts.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (m_checkable && index.column() == 0)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant RowModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_headings.size())
        return m_headings[section];
    // Vertical headers and other roles fall back to the base class.
    return QAbstractTableModel::headerData(section, orientation, role);
}

void RowModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= m_headings.size())
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes, such as the selection and current item, are captured before the store
    // reorders.
    const QModelIndexList before = persistentIndexList();
    const std::vector<quint32> moved = m_store.sort(column, order == Qt::DescendingOrder);
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &old : before)
        after.append(old.row() < int(moved.size()) ? index(int(moved[size_t(old.row())]), old.column()) : QModelIndex());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
