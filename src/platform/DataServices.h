#pragma once

#include "SharedInstance.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

class Recordset;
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
    // cursorType, lockType and options carry the ADO numbers the callers pass (0 or 2, 1, -1).
    virtual void OpenRecordset(const QString &sql, RecordsetPtr &recordset,
                               std::optional<QSqlDatabase> connection = std::nullopt, int cursorType = 0,
                               int lockType = 1, int options = -1);
    // The same with values bound to the statement's "?" placeholders.
    virtual void OpenRecordset(const QString &sql, const QVariantList &parameters, RecordsetPtr &recordset);
    virtual void CloseRecordset(RecordsetPtr &recordset);
    // Opens the row of `table` whose `keyField` equals `keyValue` (bound, never pasted).
    virtual void LookupValue(const QString &table, const QVariant &keyValue, const QString &keyField,
                             RecordsetPtr &recordset, int options, const QString &extra, bool &found);

private:
    void openOn(QSqlDatabase db, const QString &sql, const QVariantList &parameters, RecordsetPtr &recordset);
    [[noreturn]] void failStatement(QSqlDatabase &db, const QString &message);

    QString m_connectionText;
    QString m_openedText;
    QString m_connectionName;
};
