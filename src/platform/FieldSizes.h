#pragma once

#include "SqlDialect.h"

#include <QString>

class QSqlField;

// A field's defined size as ADO reports it: characters for text with a declared length
// (LongTextSize without one), bytes for numbers (2 smallint and bit, 4 int and real,
// 8 bigint, float and money), 19 for decimal and numeric, 16 for dates and times.
constexpr int LongTextSize = 2147483647;

// From an SQLite declared column type ("VARCHAR(200)", "INTEGER"...); 0 for an expression,
// which has none.
int definedSizeOfDeclaredType(const QString &declared);

// From what the PostgreSQL or ODBC driver tells of a result column.
int definedSizeOfField(const QSqlField &field, SqlBackend backend);
