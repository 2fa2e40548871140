#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The fields a lookup hands back name columns of what it reads; a name that is no column
// is refused rather than answered with another column's value.
namespace ReturnField {

// 1-based position of the first column named `name` (blanks around both and letter case
// ignored), 0 when none is.
int position(const QStringList &columns, const QString &name);

// The first of `names` that names no column.
std::optional<QString> firstUnknown(const QStringList &columns, const QStringList &names);

// What the operator reads when `field` is no column of `source`.
QString unknownText(const QString &field, const QString &source);

} // namespace ReturnField
