#pragma once

#include "SharedInstance.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <chrono>
#include <memory>
#include <optional>

#include "Recordset.h"
#include "SqlDialect.h"
#include "VbError.h"

using RecordsetPtr = std::shared_ptr<Recordset>; // empty: "no recordset"

// The suite's database through Qt Sql. The connection text is `sqlite:PATH`,
// `postgresql://user@host:port/db` or `odbc:ODBC-CONNECTION-STRING`; when none is set, the
// environment variable TARVELO_DB, else the demo SQLite database (created on first use).
// Statements arrive in the suite's dialect (`SELECT TOP n ...`, a case-insensitive `like`);
// this class alone adapts them to the backend. Failures throw VbError with a Spanish text of
// the program's own, then the database's message (a table or view the database lacks throws
// VbError::TableNotFound); a connection text shown anywhere has its password masked.
//
// The lookup only reads, and the database enforces it. PostgreSQL: each statement by libpq's
// extended protocol (one statement per request, whatever its quoting), in a read-only
// transaction that is rolled back, with standard_conforming_strings on, and a login role that
// is no superuser and holds none of the server's file or program roles (refused at connection
// otherwise). SQLite: the read-only open, with no file to attach. ODBC: its read-only access
// mode, and the scan that refuses a second statement. Every statement has a deadline
// (PostgreSQL statement_timeout, with the socket cut a few seconds later should the server not
// even answer that; SQLite's busy timeout), so that a frozen server cannot hang a window.
class DataServices : public SharedInstance<DataServices>
{
public:
    DataServices();
    virtual ~DataServices();

    void setConnectionText(const QString &connectionText);
    // 30 s unless set; applies from the next connection on.
    void setStatementDeadline(std::chrono::milliseconds deadline);
    // The text GetConnection opens: the one set, else TARVELO_DB, else the demo database
    // (which GetConnection creates when it is missing).
    QString effectiveConnectionText() const;
    static QString demoConnectionText();

    virtual QSqlDatabase GetConnection();

    // Every row of the statement, read at once; values bound to its "?" placeholders.
    // `progress` hears how the read goes (Recordset.h), for a window that shows it.
    Recordset query(const QString &sql, const QVariantList &parameters = {}, const ReadProgress &progress = {});
    // The row of `table` whose `keyField` equals `keyValue` (bound, never pasted); none when
    // no row has it.
    std::optional<Recordset> lookupRow(const QString &table, const QString &keyField, const QVariant &keyValue);

    // The suite's names, for callers that keep a recordset variable: the variable is made
    // when empty and closed before the statement runs.
    void OpenRecordset(const QString &sql, RecordsetPtr &recordset);
    void OpenRecordset(const QString &sql, const QVariantList &parameters, RecordsetPtr &recordset);
    void CloseRecordset(RecordsetPtr &recordset);

private:
    void prepareLookupConnection(QSqlDatabase &db, const QString &connectionText);
    [[noreturn]] void failStatement(QSqlDatabase &db, const VbError &error);

    QString m_connectionText;
    QString m_openedText;
    QString m_connectionName;
    std::chrono::milliseconds m_statementDeadline{30000};
    SqlBackend m_backend = SqlBackend::Sqlite; // of the open connection
};
