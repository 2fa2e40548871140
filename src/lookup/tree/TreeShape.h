#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

// The tree of coded groups, built row by row from codes and descriptions. Only the length
// of a code decides where its row goes: longer than the current node's, a child; as long,
// the next sibling; shorter, the current node climbs to its parent and the row is looked
// at again. Every step is constant time: parents are stored, keys are hashed.
class TreeShape
{
public:
    struct Node
    {
        QString key;    // "A" + code; the root's is "A"
        QString text;   // code + " - " + description; the root's is "Consulta..."
        QString folded; // text case-folded once, for the node search
        int parent = -1;
    };

    TreeShape();

    // Places one row. Throws VbError (35602, as the tree control does) when the code is
    // empty or its key is already in the tree; the row is then left out. A repeated code
    // still climbs to its level first, an empty one moves nothing.
    void place(const QVariant &code, const QVariant &description);

    // Nodes in the order they were added, the root first.
    const QList<Node> &nodes() const { return m_nodes; }
    int current() const { return m_current; }

    // The first node, in the order added, whose text begins with `typed` (letter case
    // ignored, blanks kept); -1 when none does.
    qsizetype findByPrefix(const QString &typed) const;

private:
    int add(const QString &key, const QString &text, int parent);

    QList<Node> m_nodes;
    QHash<QString, int> m_indexByKey;
    int m_current = 0;
};
