#pragma once

#include "Recordset.h"

#include <QList>
#include <QString>
#include <QVariant>

typedef struct pg_conn PGconn;

// What one statement gave: its columns and rows, or the server's refusal.
struct StatementOutcome
{
    QList<FieldInfo> fields;
    QList<QList<QVariant>> rows; // blocks of whole rows, for Recordset::open
    bool failed = false;
    QString errorCode; // SQLSTATE, or empty when no reply came
    QString errorMessage;
};

// The lookup's reads on PostgreSQL, over a borrowed libpq connection. A statement travels by
// the extended query protocol, where the server itself refuses a text holding a second
// statement ("cannot insert multiple commands into a prepared statement") however it is
// quoted; Qt's driver would send it by the simple protocol, which runs all of them. Each one
// runs in a read-only transaction that is always rolled back, so that whatever it changes of
// the session (a setting, the read-only default) ends with it.
class PostgresReader
{
public:
    explicit PostgresReader(PGconn *connection);

    // `statement` in PostgreSQL's own form ($1, $2... for the parameters, sent as text).
    // `progress` hears every 100 ms while the server works, then every few thousand rows.
    StatementOutcome readOnly(const QString &statement, const QVariantList &parameters = {},
                              const ReadProgress &progress = {}) const;

    // One of the program's own fixed statements, outside any transaction: empty when it ran,
    // else the server's message.
    QString run(const char *statement) const;

private:
    PGconn *m_connection;
};
