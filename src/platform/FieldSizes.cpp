/*
 * Works out the defined size ADO would report for a result column from whatever each driver tells:
 * an SQLite declared type string, an ODBC field's SQL type code and length, a PostgreSQL type
 * identifier with size and modifier, or, when there is no type, the values the column holds. Every
 * path maps to one scale: characters for text, byte widths for numbers, 19 for decimal and
 * numeric, 16 for dates and times, and LongTextSize for text without a declared length.
 */
#include "FieldSizes.h"

#include <QRegularExpression>
#include <QSqlField>

namespace {

// ODBC SQL types (sql.h, sqlext.h).
enum OdbcType : int {
    OdbcBit = -7,
    OdbcTinyInt = -6,
    OdbcBigInt = -5,
    OdbcNumeric = 2,
    OdbcDecimal = 3,
    OdbcInteger = 4,
    OdbcSmallInt = 5,
    OdbcFloat = 6,
    OdbcReal = 7,
    OdbcDouble = 8,
};

// Fallback for the ODBC path: dates and times give 16, text gives its length or LongTextSize when
// the driver reports none, and -1 tells the caller the field is neither.
int sizeOfTimeOrText(const QSqlField &field)
{
    switch (field.metaType().id()) {
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        return 16;
    case QMetaType::QString:
        return field.length() > 0 ? field.length() : LongTextSize;
    default:
        return -1;
    }
}

// Keyed on the raw ODBC type code that typeID carries; unlisted codes fall back to the Qt type,
// then to the reported length, never below 0.
int odbcSize(const QSqlField &field)
{
    switch (field.typeID()) {
    case OdbcBit:
    case OdbcSmallInt:
        return 2;
    case OdbcTinyInt:
        return 1;
    case OdbcInteger:
    case OdbcReal:
        return 4;
    case OdbcBigInt:
    case OdbcFloat:
    case OdbcDouble:
        return 8;
    case OdbcNumeric:
    case OdbcDecimal:
        // SQL Server's money reaches ODBC as decimal(19,4); ADO reports it as 8 bytes.
        return field.length() == 19 && field.precision() == 4 ? 8 : 19;
    default:
        break;
    }
    const int size = sizeOfTimeOrText(field);
    return size >= 0 ? size : qMax(0, field.length());
}

} // namespace

int definedSizeOfDeclaredType(const QString &declared)
{
    // Uppercased so that matching ignores case: "varchar(40)" and "VARCHAR(40)" both give 40.
    const QString type = declared.trimmed().toUpper();
    if (type.isEmpty())
        return 0;
    // Captures the first number after an opening parenthesis, blanks allowed: "NVARCHAR( 30 )"
    // gives 30.
    static const QRegularExpression length(QStringLiteral("\\(\\s*(\\d+)"));
    if (type.contains(QLatin1String("CHAR")) || type.contains(QLatin1String("TEXT"))
        || type.contains(QLatin1String("CLOB"))) {
        const QRegularExpressionMatch match = length.match(type);
        return match.hasMatch() ? match.captured(1).toInt() : LongTextSize;
    }
    // The substring tests run from the most specific name down, so "BIGINT" gives 8 and "TINYINT"
    // gives 1 before the plain "INT" test could give 4; "DATETIME" reaches the date test and gives
    // 16.
    if (type.contains(QLatin1String("BIGINT")))
        return 8;
    if (type.contains(QLatin1String("SMALLINT")) || type.contains(QLatin1String("BIT"))
        || type.contains(QLatin1String("BOOL")))
        return 2;
    if (type.contains(QLatin1String("TINYINT")))
        return 1;
    if (type.contains(QLatin1String("INT")))
        return 4;
    if (type.contains(QLatin1String("DEC")) || type.contains(QLatin1String("NUMERIC")))
        return 19;
    if (type.contains(QLatin1String("DATE")) || type.contains(QLatin1String("TIME")))
        return 16;
    // Only the exact name REAL is 4 bytes; "DOUBLE PRECISION" and any name not matched above fall
    // through to 8.
    if (type == QLatin1String("REAL"))
        return 4;
    return 8; // DOUBLE, FLOAT, MONEY and the like
}

int definedSizeOfOdbcField(const QSqlField &field)
{
    return odbcSize(field);
}

int definedSizeOfPostgresColumn(PostgresType type, int size, int modifier)
{
    switch (type) {
    case PostgresType::Numeric:
        return 19;
    case PostgresType::Bool:
        return 2;
    case PostgresType::Date:
    case PostgresType::Time:
    case PostgresType::TimeTz:
    case PostgresType::Timestamp:
    case PostgresType::TimestampTz:
        return 16;
    case PostgresType::Int2:
    case PostgresType::Int4:
    case PostgresType::Int8:
    case PostgresType::Oid:
    case PostgresType::Float4:
    case PostgresType::Float8:
    case PostgresType::Bytea:
        return qMax(0, size); // the server's byte size of numbers
    default:
        break;
    }
    // Text: the declared length travels in the type modifier, after a 4-byte header.
    const int length = size > 0 ? size : modifier >= 4 ? modifier - 4 : 0;
    return length > 0 ? length : LongTextSize;
}

int definedSizeOfValues(const QList<QList<QVariant>> &blocks, int column, int columns)
{
    int longestText = 0;
    bool wide = false;
    bool number = false;
    for (const QList<QVariant> &block : blocks) {
        // Blocks are row-major, so this column's cells sit every `columns` entries: with 3
        // columns, column 1 is read at indices 1, 4, 7 and so on of each block.
        for (qsizetype i = column; i < block.size(); i += columns) {
            const QVariant &value = block[i];
            switch (value.typeId()) {
            case QMetaType::QString:
                longestText = qMax(longestText, int(value.toString().size()));
                break;
            case QMetaType::LongLong:
                number = true;
                // An integer that changes when cut to 32 bits, such as 3000000000, makes the
                // column 8 bytes wide; any double does the same.
                wide = wide || value.toLongLong() != qint64(qint32(value.toLongLong()));
                break;
            case QMetaType::Double:
                number = true;
                wide = true;
                break;
            default:
                break;
            }
        }
    }
    // Any text wins over numbers; a column holding only nulls or other types gives 0.
    if (longestText > 0)
        return longestText;
    return number ? (wide ? 8 : 4) : 0;
}
