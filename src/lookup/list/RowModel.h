#pragma once

#include "RowStore.h"

#include <QAbstractTableModel>
#include <QStringList>

// The list window's rows as a table model: one column per field, the headings as header
// texts, check marks in the first column when the list has check boxes, bold and colour by
// row. No cell is editable. Rows read into the store are shown by publishRows().
class RowModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit RowModel(QObject *parent = nullptr);

    RowStore &store() { return m_store; }
    const RowStore &store() const { return m_store; }

    void removeAllRows();
    void setHeadings(const QStringList &headings);
    const QStringList &headings() const { return m_headings; }
    void setCheckable(bool checkable);
    // Shows the rows appended to the store since the last call.
    void publishRows();

    void setCellText(int row, int column, const QString &text);
    void setChecked(int row, bool checked);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    RowStore m_store;
    QStringList m_headings;
    int m_shownRows = 0;
    bool m_checkable = false;
};
