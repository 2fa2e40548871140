#pragma once

#include "TreeShape.h"

#include <QAbstractItemModel>

// The tree control's items, served straight from the shape: no object per node, so a tree
// of a hundred thousand groups is shown and cleared at once. The internal id of an index
// is its node's position in the shape.
class TreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    using QAbstractItemModel::QAbstractItemModel;

    const TreeShape &shape() const { return m_shape; }
    // The model shows this shape from now on.
    void setShape(TreeShape shape);
    // No node at all, not even the root, until the next shape.
    void clear();

    QModelIndex indexOfNode(qsizetype node) const;
    qsizetype nodeOf(const QModelIndex &index) const { return qsizetype(index.internalId()); }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    TreeShape m_shape;
    bool m_cleared = true;
};
