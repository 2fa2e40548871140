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
// `postgresql://user@host:port/db` or `odbc:ODBC-CONNECTION-STRING`. Statements arrive in
// the suite's dialect (`SELECT TOP n ...`); this class alone adapts them to the backend.
// Failures throw VbError with the database's own message.
class DataServices : public SharedInstance<DataServices>
{
public:
    virtual ~DataServices();

    void setConnectionText(const QString &connectionText);
    QString connectionText() const;

    virtual QSqlDatabase GetConnection();
    // cursorType, lockType and options carry the ADO numbers the callers pass (0 or 2, 1, -1).
    virtual void OpenRecordset(const QString &sql, RecordsetPtr &recordset,
                               std::optional<QSqlDatabase> connection = std::nullopt, int cursorType = 0,
                               int lockType = 1, int options = -1);
    // The same with values bound to the statement's "?" placeholders.
    virtual void OpenRecordset(const QString &sql, const QVariantList &parameters, RecordsetPtr &recordset);
    virtual void CloseRecordset(RecordsetPtr &recordset);
    virtual void LookupValue(const QString &table, const QVariant &keyValue, const QString &keyField,
                             RecordsetPtr &recordset, int options, const QString &extra, bool &found);

private:
    QString m_connectionText;
};
