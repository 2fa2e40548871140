/*
 * Matches the fields a lookup returns against a query's column names, ignoring surrounding blanks
 * and letter case, and builds the Spanish message shown when a field matches no column.
 */
#include "ReturnField.h"

namespace ReturnField {

int position(const QStringList &columns, const QString &name)
{
    const QString wanted = name.trimmed();
    for (int i = 0; i < columns.size(); ++i) {
        // The position is 1-based so that 0 can mean no match: with columns {"ID", "Nombre"}, "
        // nombre " gives 2.
        if (columns[i].trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 0;
}

std::optional<QString> firstUnknown(const QStringList &columns, const QStringList &names)
{
    for (const QString &name : names) {
        if (position(columns, name) == 0)
            return name;
    }
    return std::nullopt;
}

QString unknownText(const QString &field, const QString &source)
{
    return QStringLiteral("El campo a devolver \"%1\" no es una columna de %2. No se devuelve ningún valor.").arg(field, source);
}

} // namespace ReturnField
