/*
 * Serves a TreeShape to a Qt view as one column with a single top-level item, the shape's root.
 * Each index carries its node's position in the shape as its internal id, so parent and child
 * lookups read the stored parent and children lists. setShape and clear replace the whole shape
 * inside a model reset, and m_cleared makes a cleared model show no rows at all.
 */
#include "TreeModel.h"

void TreeModel::setShape(TreeShape shape)
{
    beginResetModel();
    m_shape = std::move(shape);
    m_cleared = false;
    endResetModel();
}

void TreeModel::clear()
{
    beginResetModel();
    m_shape = TreeShape();
    m_cleared = true;
    endResetModel();
}

QModelIndex TreeModel::indexOfNode(qsizetype node) const
{
    // A cleared model still holds a fresh shape whose constructor added the root, so the flag, not
    // the node count, is what hides node 0.
    if (m_cleared || node < 0 || node >= m_shape.nodes().size())
        return {};
    return createIndex(m_shape.nodes()[node].row, 0, quintptr(node));
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    // Only row 0 exists at the top level, and it is the root node.
    if (!parent.isValid())
        return row == 0 ? indexOfNode(0) : QModelIndex();
    const QList<int> &children = m_shape.nodes()[nodeOf(parent)].children;
    return row < children.size() ? createIndex(row, 0, quintptr(children[row])) : QModelIndex();
}

QModelIndex TreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    return indexOfNode(m_shape.nodes()[nodeOf(child)].parent);
}

int TreeModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_cleared ? 0 : 1;
    if (parent.column() != 0)
        return 0;
    return int(m_shape.nodes()[nodeOf(parent)].children.size());
}

int TreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant TreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    return m_shape.nodes()[nodeOf(index)].text;
}
