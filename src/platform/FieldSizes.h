#pragma once

#include "SqlDialect.h"

#include <QList>
#include <QString>
#include <QVariant>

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

// For a column SQLite declares no type for, from the values it holds (row-major blocks of
// `columns` values a row): the longest text, else 4 or 8 bytes for numbers.
int definedSizeOfValues(const QList<QList<QVariant>> &blocks, int column, int columns);
