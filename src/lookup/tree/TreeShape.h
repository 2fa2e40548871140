#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// The tree of coded groups, built row by row from codes and descriptions. Only the length
// of a code decides where its row goes: longer than the current node's, a child; as long,
// the next sibling; shorter, the current node climbs to its parent and the row is looked
// at again. Every step is constant time: parents are stored, codes are hashed.
class TreeShape
{
public:
    struct Node
    {
        QString code;       // the root's is empty; the node's key is "A" + code
        QString text;       // code + " - " + description; the root's is "Consulta..."
        int parent = -1;    // -1 for the root
        int row = 0;        // position among its parent's children
        QList<int> children;
    };

    TreeShape();

    // Room for this many rows, so a large tree is built without moving its nodes.
    void reserve(qsizetype rows);

    // Places one row. Throws VbError (35602, as the tree control does) when the code is
    // empty or is already in the tree; the row is then left out. A repeated code still
    // climbs to its level first, an empty one moves nothing.
    void place(const QVariant &code, const QVariant &description);

    // Nodes in the order they were added, the root first.
    const QList<Node> &nodes() const { return m_nodes; }
    static QString keyOf(const Node &node) { return QLatin1Char('A') + node.code; }

    // The first node, in the order added, whose text begins with `typed` (letter case
    // ignored, blanks kept); -1 when none does.
    qsizetype findByPrefix(const QString &typed) const;

private:
    int add(const QString &code, const QString &text, int parent);

    QList<Node> m_nodes;
    QHash<QString, int> m_indexByCode;
    int m_current = 0;
};
