#pragma once

#include <QString>

// The statement after F5 in a search box: a condition that `field` contains the typed text,
// put in front of the ORDER BY tail (when there is one) so the ordering stays last.
// Each F5 adds one condition: " where " the first time, " and " once the statement has a
// "where" (letter case ignored; both found as the server reads the statement, never inside a
// literal, a comment or a subquery). A field the statement names itself ("DESCRIPCION AS
// ARTICULO", "PRECIO1 * 1.21 AS PVP") is tested through its value, "(PRECIO1 * 1.21)", since
// its name exists only in the result. An apostrophe in the typed text is doubled, so the text
// can only ever be the pattern; blanks around it are kept.
QString addSearchCondition(const QString &sql, const QString &field, const QString &typedText);

// The typed text as the inside of a quoted SQL literal.
QString sqlQuoted(const QString &text);
