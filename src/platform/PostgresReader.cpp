/*
 * Runs statements on a borrowed libpq connection and turns their results into a StatementOutcome.
 * readOnly opens a read-only transaction and sends the statement with its parameters as text. It
 * polls for the first result while calling progress, then drains whatever is left on the
 * connection. Each column is converted through valueOf into RowBlocks, and the transaction is
 * always rolled back. run executes the program's fixed statements with PQexec. fail fills in the
 * error fields for both paths.
 */
#include "PostgresReader.h"

#include "FieldSizes.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <libpq-fe.h>

#include <memory>
#include <vector>

#include <poll.h>

namespace {

// Lets Result own a PGresult and free it with PQclear on every return path.
struct ResultDeleter
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

QString textOf(const char *text, int length)
{
    return QString::fromUtf8(text, length);
}

QDateTime timestampOf(QString text)
{
    // The server separates date and time with a space, and Qt's ISO reading wants a 'T' there. The
    // offset check looks at the third character from the end, so it only matches a text that ends
    // in a sign followed by two digits.
    text.replace(QLatin1Char(' '), QLatin1Char('T'));
    // "+01" is an offset in whole hours; Qt reads only "+01:00".
    if (text.size() > 3 && (text[text.size() - 3] == QLatin1Char('+') || text[text.size() - 3] == QLatin1Char('-')))
        text += QStringLiteral(":00");
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

// The value of a column in libpq's text form, typed as Qt's own driver types it, but for
// exact numbers and booleans.
QVariant valueOf(PostgresType type, const char *text, int length)
{
    switch (type) {
    case PostgresType::Bool:
        // As SQLite and the suite's server hold one: a number, 1 or 0.
        return QVariant(text[0] == 't' ? 1 : 0);
    case PostgresType::Int2:
    case PostgresType::Int4:
        // fromRawData wraps the bytes without copying them; text that is not a number converts to
        // 0.
        return QVariant(QByteArray::fromRawData(text, length).toInt());
    case PostgresType::Int8:
        return QVariant(QByteArray::fromRawData(text, length).toLongLong());
    case PostgresType::Oid:
        return QVariant(QByteArray::fromRawData(text, length).toUInt());
    case PostgresType::Float4:
    case PostgresType::Float8:
        return QVariant(QByteArray::fromRawData(text, length).toDouble());
    case PostgresType::Numeric:
        // Every digit the column holds: a double would round 12345678901234567.89.
        return QVariant(QString::fromLatin1(text, length));
    case PostgresType::Date:
        return QVariant(QDate::fromString(textOf(text, length), Qt::ISODate));
    case PostgresType::Time:
    case PostgresType::TimeTz:
        // Keeps at most 12 characters, the length of "HH:MM:SS.zzz", so any fraction digits past
        // the milliseconds are cut off.
        return QVariant(QTime::fromString(textOf(text, length).left(12), Qt::ISODateWithMs));
    case PostgresType::Timestamp:
    case PostgresType::TimestampTz:
        return QVariant(timestampOf(textOf(text, length)));
    case PostgresType::Bytea: {
        size_t size = 0;
        // The text form is escaped, so it is decoded first. The decoded bytes are copied into the
        // QByteArray and then freed with PQfreemem.
        unsigned char *bytes = PQunescapeBytea(reinterpret_cast<const unsigned char *>(text), &size);
        QByteArray value(reinterpret_cast<const char *>(bytes), qsizetype(size));
        PQfreemem(bytes);
        return QVariant(value);
    }
    default:
        break;
    }
    // Every other type, such as text and varchar, arrives as UTF-8 text.
    return QVariant(textOf(text, length));
}

QList<FieldInfo> fieldsOf(const PGresult *result)
{
    QList<FieldInfo> fields;
    const int columns = PQnfields(result);
    fields.reserve(columns);
    for (int c = 0; c < columns; ++c) {
        FieldInfo field;
        field.name = QString::fromUtf8(PQfname(result, c));
        // The defined size comes from the column's type, its byte size and its type modifier.
        field.definedSize = definedSizeOfPostgresColumn(PostgresType(PQftype(result, c)), PQfsize(result, c),
                                                        PQfmod(result, c));
        fields.append(field);
    }
    return fields;
}

QList<QList<QVariant>> rowsOf(const PGresult *result, const ReadProgress &progress)
{
    const int columns = PQnfields(result);
    const int rows = PQntuples(result);
    // Each column's type is looked up once here rather than once for every cell.
    std::vector<PostgresType> types;
    types.reserve(columns);
    for (int c = 0; c < columns; ++c)
        types.push_back(PostgresType(PQftype(result, c)));
    RowBlocks blocks(columns, progress);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // PQgetvalue returns "" for a NULL, so only PQgetisnull tells a NULL apart from an
            // empty text; a NULL becomes an invalid QVariant.
            if (PQgetisnull(result, r, c))
                blocks.append(QVariant());
            else
                blocks.append(valueOf(types[c], PQgetvalue(result, r, c), PQgetlength(result, r, c)));
        }
    }
    return blocks.take();
}

// When there is no result, only the connection's message is known and errorCode stays empty.
// Otherwise the SQLSTATE is taken along with the primary message, falling back to the full result
// message when there is no primary one.
void fail(StatementOutcome &outcome, const PGresult *result, PGconn *connection)
{
    outcome.failed = true;
    if (!result) {
        outcome.errorMessage = QString::fromUtf8(PQerrorMessage(connection)).trimmed();
        return;
    }
    outcome.errorCode = QString::fromUtf8(PQresultErrorField(result, PG_DIAG_SQLSTATE));
    const char *primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    outcome.errorMessage = QString::fromUtf8(primary ? primary : PQresultErrorMessage(result)).trimmed();
}

// Every result left of a request, so that the next one is heard. A COPY leaves the connection
// in a state of its own, ended first.
void drainResults(PGconn *connection, ExecStatusType status)
{
    // Sending an error message with the end of the copy makes the server abort a COPY FROM STDIN.
    if (status == PGRES_COPY_IN)
        PQputCopyEnd(connection, "la consulta no admite COPY");
    // Copied-out data is read and thrown away until the copy ends.
    if (status == PGRES_COPY_OUT) {
        char *buffer = nullptr;
        while (PQgetCopyData(connection, &buffer, 0) > 0)
            PQfreemem(buffer);
    }
    // PQgetResult returns null once the connection is idle again, and only then does a later
    // PQexec, such as the ROLLBACK, work.
    while (Result rest{PQgetResult(connection)})
        ;
}

// The statement's first result, waited for without blocking the caller's progress: the socket
// is polled every 100 ms. Null when the connection failed.
Result awaitResult(PGconn *connection, const ReadProgress &progress)
{
    const int socket = PQsocket(connection);
    // The loop stops when PQconsumeInput fails or a whole result has arrived. poll waits at most
    // 100 ms for input, and each pass reports 0 rows to progress.
    while (PQconsumeInput(connection) != 0 && PQisBusy(connection) != 0) {
        pollfd ready{socket, POLLIN, 0};
        ::poll(&ready, 1, 100);
        if (progress)
            progress(0);
    }
    return Result{PQgetResult(connection)};
}

} // namespace

PostgresReader::PostgresReader(PGconn *connection)
    : m_connection(connection)
{
}

QString PostgresReader::run(const char *statement) const
{
    // A null result, meaning no memory or no connection, is treated as a fatal error.
    const Result result{PQexec(m_connection, statement)};
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return {};
    StatementOutcome outcome;
    fail(outcome, result.get(), m_connection);
    return outcome.errorMessage;
}

StatementOutcome PostgresReader::readOnly(const QString &statement, const QVariantList &parameters,
                                          const ReadProgress &progress) const
{
    StatementOutcome outcome;
    {
        // This scope frees the BEGIN result before the statement is sent.
        const Result begin{PQexec(m_connection, "BEGIN READ ONLY")};
        if (!begin || PQresultStatus(begin.get()) != PGRES_COMMAND_OK) {
            fail(outcome, begin.get(), m_connection);
            return outcome;
        }
    }
    // texts holds the UTF-8 bytes that values points into, so it has to outlive the send. A null
    // parameter is passed as nullptr, which becomes SQL NULL.
    QList<QByteArray> texts;
    std::vector<const char *> values;
    texts.reserve(parameters.size());
    for (const QVariant &parameter : parameters) {
        texts.append(parameter.isNull() ? QByteArray() : parameter.toString().toUtf8());
        values.push_back(parameter.isNull() ? nullptr : texts.last().constData());
    }
    // With null types, the server infers each parameter's type from the statement. With null
    // formats and a result format of 0, everything travels as text.
    const bool sent = PQsendQueryParams(m_connection, statement.toUtf8().constData(), int(values.size()), nullptr,
                                        values.data(), nullptr, nullptr, 0)
                      != 0;
    const Result result = sent ? awaitResult(m_connection, progress) : Result{};
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    // This is decided before drainResults, which ends the copy.
    const bool copying = status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
    drainResults(m_connection, status);
    // PGRES_EMPTY_QUERY yields no fields and no rows.
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY) {
        outcome.fields = fieldsOf(result.get());
        outcome.rows = rowsOf(result.get(), progress);
    } else if (copying) {
        outcome.failed = true;
        // 0A000 is the SQLSTATE for a feature that is not supported.
        outcome.errorCode = QStringLiteral("0A000");
        outcome.errorMessage = QStringLiteral("la consulta no admite COPY");
    } else {
        fail(outcome, result.get(), m_connection);
    }
    // Runs whatever the outcome, once BEGIN has succeeded, and its result is discarded.
    const Result rollback{PQexec(m_connection, "ROLLBACK")};
    return outcome;
}
