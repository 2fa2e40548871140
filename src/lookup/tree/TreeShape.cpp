#include "TreeShape.h"

#include "VbError.h"

namespace {
constexpr int KeyNotUnique = 35602;
const QString RootKey = QStringLiteral("A");
const QString RootText = QStringLiteral("Consulta...");
} // namespace

TreeShape::TreeShape()
{
    add(RootKey, RootText, -1);
}

int TreeShape::add(const QString &key, const QString &text, int parent)
{
    const int index = int(m_nodes.size());
    m_nodes.append(Node{key, text, text.toCaseFolded(), parent});
    m_indexByKey.insert(key, index);
    return index;
}

void TreeShape::place(const QVariant &code, const QVariant &description)
{
    const QString codeText = code.isNull() ? QString() : code.toString();
    const QString key = RootKey + codeText;
    const QString text = codeText + QLatin1String(" - ") + (description.isNull() ? QString() : description.toString());

    // A row without a code has no level: it must not move the current node.
    if (codeText.isEmpty())
        throw VbError(KeyNotUnique, QStringLiteral("La clave no es única en la colección (código vacío)."));
    while (key.size() < m_nodes[m_current].key.size())
        m_current = m_nodes[m_current].parent;
    if (m_indexByKey.contains(key))
        throw VbError(KeyNotUnique, QStringLiteral("La clave no es única en la colección (%1).").arg(codeText));

    const bool sibling = key.size() == m_nodes[m_current].key.size();
    const int parent = sibling ? m_nodes[m_current].parent : m_current;
    m_current = add(key, text, parent);
}

qsizetype TreeShape::findByPrefix(const QString &typed) const
{
    const QString wanted = typed.toCaseFolded();
    for (qsizetype i = 0; i < m_nodes.size(); ++i) {
        if (m_nodes[i].folded.startsWith(wanted))
            return i;
    }
    return -1;
}
