#include "DataServices.h"

#include "Recordset.h"
#include "VbError.h"

// The connection, the dialect and the backends come with the database layer.
DataServices::~DataServices() = default;

void DataServices::setConnectionText(const QString &connectionText)
{
    m_connectionText = connectionText;
}

QString DataServices::connectionText() const
{
    return m_connectionText;
}

QSqlDatabase DataServices::GetConnection()
{
    throw VbError(VbError::DatabaseError, QStringLiteral("Sin conexión a la base de datos"));
}

void DataServices::OpenRecordset(const QString &sql, RecordsetPtr &recordset, std::optional<QSqlDatabase>, int, int, int)
{
    OpenRecordset(sql, {}, recordset);
}

void DataServices::OpenRecordset(const QString &, const QVariantList &, RecordsetPtr &)
{
    GetConnection();
}

void DataServices::CloseRecordset(RecordsetPtr &recordset)
{
    if (recordset)
        recordset->close();
}

void DataServices::LookupValue(const QString &, const QVariant &, const QString &, RecordsetPtr &, int, const QString &, bool &found)
{
    found = false;
    GetConnection();
}
