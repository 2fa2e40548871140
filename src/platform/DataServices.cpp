#include "DataServices.h"

#include "ConnectionText.h"
#include "DemoDatabase.h"
#include "FieldSizes.h"
#include "Recordset.h"
#include "ReplyWatchdog.h"
#include "SqlDialect.h"
#include "SqliteLike.h"
#include "VbError.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>

#include <libpq-fe.h>
#include <sqlite3.h>

using namespace std::chrono_literals;

namespace {

sqlite3_stmt *sqliteStatement(const QSqlQuery &query)
{
    const QVariant handle = query.result() ? query.result()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3_stmt*") != 0)
        return nullptr;
    return *static_cast<sqlite3_stmt *const *>(handle.constData());
}

QList<FieldInfo> describeFields(const QSqlQuery &query, SqlBackend backend)
{
    const QSqlRecord record = query.record();
    QList<FieldInfo> fields;
    fields.reserve(record.count());
    sqlite3_stmt *statement = backend == SqlBackend::Sqlite ? sqliteStatement(query) : nullptr;
    for (int i = 0; i < record.count(); ++i) {
        FieldInfo info;
        info.name = record.fieldName(i);
        if (backend == SqlBackend::Sqlite)
            info.definedSize = statement ? definedSizeOfDeclaredType(QString::fromUtf8(sqlite3_column_decltype(statement, i))) : 0;
        else
            info.definedSize = definedSizeOfField(record.field(i), backend);
        fields.append(info);
    }
    return fields;
}

constexpr int BlockRows = 4096;

// Every row, forward only, in blocks of whole rows; SQL NULL becomes the empty QVariant.
QList<QList<QVariant>> readAllRows(QSqlQuery &query, int columns)
{
    QList<QList<QVariant>> blocks;
    QList<QVariant> block;
    const qsizetype blockValues = qsizetype(BlockRows) * qMax(columns, 1);
    while (query.next()) {
        if (block.isEmpty())
            block.reserve(blockValues);
        for (int c = 0; c < columns; ++c) {
            QVariant value = query.value(c);
            if (value.isNull())
                block.emplaceBack();
            else
                block.append(std::move(value));
        }
        if (block.size() >= blockValues)
            blocks.append(std::exchange(block, {}));
    }
    if (!block.isEmpty())
        blocks.append(std::move(block));
    return blocks;
}

// The socket under a PostgreSQL connection, or -1.
int postgresSocket(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // Qt names the handle's type after libpq's struct tag.
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return -1;
    return PQsocket(*static_cast<PGconn *const *>(handle.constData()));
}

// The program's own words for a failure, ahead of the database's: what an operator can act on.
QString failureHeading(const QSqlError &error, SqlBackend backend, bool noReply)
{
    const QString code = error.nativeErrorCode();
    if (noReply)
        return QStringLiteral("La base de datos dejó de responder");
    if (backend == SqlBackend::Sqlite) {
        if (code == QLatin1String("5") || code == QLatin1String("6"))
            return QStringLiteral("La base de datos está bloqueada por otro programa");
        if (code == QLatin1String("8"))
            return QStringLiteral("La consulta solo puede leer la base de datos");
        if (code == QLatin1String("26"))
            return QStringLiteral("El archivo no es una base de datos SQLite");
    } else if (backend == SqlBackend::Postgres) {
        if (code == QLatin1String("25006"))
            return QStringLiteral("La consulta solo puede leer la base de datos");
        if (code == QLatin1String("57014"))
            return QStringLiteral("La base de datos no respondió a tiempo");
    }
    return QStringLiteral("La base de datos rechazó la sentencia");
}

// Whether the server still answers on this connection.
bool connectionAnswers(QSqlDatabase &db)
{
    if (!db.isOpen())
        return false;
    QSqlQuery probe(db);
    return probe.exec(QStringLiteral("SELECT 1"));
}

} // namespace

DataServices::DataServices()
    : m_connectionName(QStringLiteral("tarvelo-%1").arg(quintptr(this), 0, 16))
{
}

DataServices::~DataServices()
{
    // The shared instance dies among the exit handlers, after Qt Sql's own registry may be
    // gone: with no application left, the process is ending and the server sees it close.
    if (!QCoreApplication::instance())
        return;
    if (QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

void DataServices::setConnectionText(const QString &connectionText)
{
    m_connectionText = connectionText;
}

void DataServices::setStatementDeadline(std::chrono::milliseconds deadline)
{
    m_statementDeadline = deadline;
    m_openedText.clear();
}

QString DataServices::effectiveConnectionText() const
{
    if (!m_connectionText.trimmed().isEmpty())
        return m_connectionText;
    const QString fromEnvironment = qEnvironmentVariable("TARVELO_DB");
    if (!fromEnvironment.trimmed().isEmpty())
        return fromEnvironment;
    return demoConnectionText();
}

QString DataServices::demoConnectionText()
{
    return QStringLiteral("sqlite:") + DemoDatabase::defaultPath();
}

QSqlDatabase DataServices::GetConnection()
{
    const QString text = effectiveConnectionText();
    if (text == m_openedText && QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen())
            return db;
    }
    m_openedText.clear();
    if (text == demoConnectionText())
        DemoDatabase::ensureSqliteFile();
    QSqlDatabase db = openDatabase(text, m_connectionName, DatabaseAccess::ReadOnly);
    if (backendOfDriver(db.driverName()) == SqlBackend::Sqlite && !installSqliteLike(db))
        throw VbError::databaseError(QStringLiteral("No se puede preparar la comparación de textos de SQLite"));
    prepareLookupConnection(db, text);
    m_openedText = text;
    return db;
}

void DataServices::prepareLookupConnection(QSqlDatabase &db, const QString &connectionText)
{
    QStringList settings;
    switch (backendOfDriver(db.driverName())) {
    case SqlBackend::Sqlite:
        // The schema version is read from the file's header: a file that is no database
        // fails here, once, instead of at every statement after it.
        settings = {QStringLiteral("PRAGMA schema_version"),
                    QStringLiteral("PRAGMA busy_timeout = %1").arg(std::min(m_statementDeadline, 5000ms).count()),
                    QStringLiteral("PRAGMA query_only = ON")};
        break;
    case SqlBackend::Postgres:
        settings = {QStringLiteral("SET default_transaction_read_only = on"),
                    QStringLiteral("SET statement_timeout = %1").arg(m_statementDeadline.count())};
        break;
    case SqlBackend::SqlServer:
        break;
    }
    QSqlQuery query(db);
    for (const QString &setting : std::as_const(settings)) {
        if (!query.exec(setting)) {
            const QSqlError error = query.lastError();
            db.close();
            throw VbError::databaseError(
                QStringLiteral("%1 (%2): %3")
                    .arg(failureHeading(error, backendOfDriver(db.driverName()), false),
                         displayConnectionText(connectionText), error.text().trimmed()));
        }
    }
}

Recordset DataServices::query(const QString &sql, const QVariantList &parameters)
{
    QSqlDatabase db = GetConnection();
    const SqlBackend backend = backendOfDriver(db.driverName());
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // One statement a call: Qt's PostgreSQL driver would run whatever follows a ";" even
    // while preparing, so a text that carries a second statement is refused here.
    if (splitSqlScript(sql).size() > 1)
        throw VbError::databaseError(
            QStringLiteral("La sentencia contiene más de una instrucción SQL: %1")
                .arg(sql.left(200)));
    QList<FieldInfo> fields;
    QList<QList<QVariant>> values;
    bool noReply = false;
    {
        const ReplyWatchdog watchdog(postgresSocket(db), m_statementDeadline + 5s);
        // A statement may switch the session's read-only default off (set_config, PRAGMA), so
        // each one starts read-only again: in a read-only transaction of its own on
        // PostgreSQL, with query_only set anew on SQLite.
        QSqlQuery guard(db);
        bool readOnly = true;
        if (backend == SqlBackend::Postgres)
            readOnly = guard.exec(QStringLiteral("BEGIN READ ONLY"));
        else if (backend == SqlBackend::Sqlite)
            readOnly = guard.exec(QStringLiteral("PRAGMA query_only = ON"));
        auto endTransaction = qScopeGuard([&] {
            if (backend == SqlBackend::Postgres && readOnly)
                guard.exec(QStringLiteral("ROLLBACK"));
        });
        if (!readOnly) {
            noReply = watchdog.fired();
            failStatement(db, QStringLiteral("%1: %2").arg(failureHeading(guard.lastError(), backend, noReply),
                                                             guard.lastError().text().trimmed()));
        }
        if (query.prepare(adaptStatement(sql, backend))) {
            for (const QVariant &parameter : parameters)
                query.addBindValue(parameter);
            if (query.exec()) {
                fields = describeFields(query, backend);
                values = readAllRows(query, int(fields.size()));
            }
        }
        noReply = watchdog.fired();
    }
    if (query.lastError().isValid() || noReply)
        failStatement(db, QStringLiteral("%1: %2").arg(failureHeading(query.lastError(), backend, noReply),
                                                         query.lastError().text().trimmed()));
    if (backend == SqlBackend::Sqlite) {
        for (int c = 0; c < fields.size(); ++c) {
            if (fields[c].definedSize == 0)
                fields[c].definedSize = definedSizeOfValues(values, c, int(fields.size()));
        }
    }
    Recordset recordset;
    recordset.open(std::move(fields), std::move(values));
    return recordset;
}

void DataServices::failStatement(QSqlDatabase &db, const QString &message)
{
    // A server that went away leaves the connection dead: drop it, so that the next
    // statement connects again once the server is back.
    if (db.connectionName() == m_connectionName && !connectionAnswers(db)) {
        db.close();
        m_openedText.clear();
    }
    throw VbError::databaseError(message.trimmed());
}

std::optional<Recordset> DataServices::lookupRow(const QString &table, const QString &keyField, const QVariant &keyValue)
{
    Recordset row = query(QStringLiteral("SELECT * FROM %1 WHERE %2 = ?").arg(table, keyField), {keyValue});
    if (row.isEOF())
        return std::nullopt;
    return row;
}

void DataServices::OpenRecordset(const QString &sql, RecordsetPtr &recordset)
{
    OpenRecordset(sql, {}, recordset);
}

void DataServices::OpenRecordset(const QString &sql, const QVariantList &parameters, RecordsetPtr &recordset)
{
    if (!recordset)
        recordset = std::make_shared<Recordset>();
    recordset->close();
    *recordset = query(sql, parameters);
}

void DataServices::CloseRecordset(RecordsetPtr &recordset)
{
    if (recordset)
        recordset->close();
}
