#pragma once

#include "SharedInstance.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

#include "Recordset.h"

using RecordsetPtr = std::shared_ptr<Recordset>; // empty: "no recordset"

// The suite's database through Qt Sql. The connection text is `sqlite:PATH`,
// `postgresql://user@host:port/db` or `odbc:ODBC-CONNECTION-STRING`; when none is set, the
// environment variable TARVELO_DB, else the demo SQLite database (created on first use).
// Statements arrive in the suite's dialect (`SELECT TOP n ...`, a case-insensitive `like`);
// this class alone adapts them to the backend. Failures throw VbError with the database's
// own message; a connection text shown anywhere has its password masked.
class DataServices : public SharedInstance<DataServices>
{
public:
    DataServices();
    virtual ~DataServices();

    void setConnectionText(const QString &connectionText);
    // The text GetConnection opens: the one set, else TARVELO_DB, else the demo database
    // (which GetConnection creates when it is missing).
    QString effectiveConnectionText() const;
    static QString demoConnectionText();

    virtual QSqlDatabase GetConnection();

    // Every row of the statement, read at once; values bound to its "?" placeholders.
    Recordset query(const QString &sql, const QVariantList &parameters = {});
    // The row of `table` whose `keyField` equals `keyValue` (bound, never pasted); none when
    // no row has it.
    std::optional<Recordset> lookupRow(const QString &table, const QString &keyField, const QVariant &keyValue);

    // The suite's names, for callers that keep a recordset variable: the variable is made
    // when empty and closed before the statement runs.
    void OpenRecordset(const QString &sql, RecordsetPtr &recordset);
    void OpenRecordset(const QString &sql, const QVariantList &parameters, RecordsetPtr &recordset);
    void CloseRecordset(RecordsetPtr &recordset);

private:
    [[noreturn]] void failStatement(QSqlDatabase &db, const QString &message);

    QString m_connectionText;
    QString m_openedText;
    QString m_connectionName;
};
