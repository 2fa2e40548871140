/*
 * Builds the lookup tree row by row. A new shape already holds the root, add appends a node and
 * links it under its parent, and place moves m_current up or across by code length. Codes are
 * hashed to their node index so a repeated code is refused.
 */
#include "TreeShape.h"

#include "VbError.h"

#include <QStringBuilder>

TreeShape::TreeShape()
{
    add(QString(), QStringLiteral("Consulta..."), -1);
}

void TreeShape::reserve(qsizetype rows)
{
    m_nodes.reserve(rows + 1);
    m_indexByCode.reserve(rows + 1);
}

int TreeShape::add(const QString &code, const QString &text, int parent)
{
    const int index = int(m_nodes.size());
    int row = 0;
    if (parent >= 0) {
        row = int(m_nodes[parent].children.size());
        m_nodes[parent].children.append(index);
    }
    m_nodes.append(Node{code, text, parent, row, {}});
    m_indexByCode.emplace(code, index);
    return index;
}

void TreeShape::place(const QVariant &code, const QVariant &description)
{
    const QString codeText = code.isNull() ? QString() : code.toString();
    // A row without a code has no level: it must not move the current node.
    if (codeText.isEmpty())
        throw VbError::keyNotUnique(QString());
    // Climbs until the current code is no longer than the new one, and the root's empty code
    // always stops it. For example, with current "0102" and new code "03", it climbs to "01"; the
    // lengths are then equal, so "03" is added under the root as a sibling of "01".
    while (codeText.size() < m_nodes[m_current].code.size())
        m_current = m_nodes[m_current].parent;
    if (m_indexByCode.contains(codeText))
        throw VbError::keyNotUnique(codeText);

    // The description is converted only when not null, so a null description still gives "code -
    // ".
    const QString text = codeText % QLatin1String(" - ") % (description.isNull() ? QString() : description.toString());
    const bool sibling = codeText.size() == m_nodes[m_current].code.size();
    m_current = add(codeText, text, sibling ? m_nodes[m_current].parent : m_current);
}

qsizetype TreeShape::findByPrefix(const QString &typed) const
{
    // Qt folds each letter as it compares, so nothing is copied or kept.
    for (qsizetype i = 0; i < m_nodes.size(); ++i) {
        if (m_nodes[i].text.startsWith(typed, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}
