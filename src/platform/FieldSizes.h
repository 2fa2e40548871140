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

// From what the ODBC driver tells of a result column.
int definedSizeOfOdbcField(const QSqlField &field);

// PostgreSQL's type identifiers (pg_type.oid) of the columns read into typed values.
enum class PostgresType : unsigned {
    Bool = 16,
    Bytea = 17,
    Int8 = 20,
    Int2 = 21,
    Int4 = 23,
    Oid = 26,
    Float4 = 700,
    Float8 = 701,
    Date = 1082,
    Time = 1083,
    Timestamp = 1114,
    TimestampTz = 1184,
    TimeTz = 1266,
    Numeric = 1700,
};

// From what libpq tells of a result column: its type, size (PQfsize) and modifier (PQfmod).
int definedSizeOfPostgresColumn(PostgresType type, int size, int modifier);

// For a column SQLite declares no type for, from the values it holds (row-major blocks of
// `columns` values a row): the longest text, else 4 or 8 bytes for numbers.
int definedSizeOfValues(const QList<QList<QVariant>> &blocks, int column, int columns);
