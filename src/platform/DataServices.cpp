#include "DataServices.h"

#include "ConnectionText.h"
#include "DemoDatabase.h"
#include "DriverHandles.h"
#include "FieldSizes.h"
#include "PostgresReader.h"
#include "Recordset.h"
#include "ReplyWatchdog.h"
#include "SqlDialect.h"
#include "SqliteLike.h"
#include "VbError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sql.h>

using namespace std::chrono_literals;

namespace {

// SQLite's sizes come from each column's declared type. Its ODBC driver reports the type's
// name without the length, and a text's declared length as the column's size.
QString declaredTypeThroughOdbc(const QSqlQuery &query, int column, int length)
{
    const QString type = odbcColumnTypeName(query, column);
    if (type.contains(QLatin1String("CHAR"), Qt::CaseInsensitive) && length > 0)
        return QStringLiteral("%1(%2)").arg(type).arg(length);
    return type;
}

QList<FieldInfo> describeFields(const QSqlQuery &query, SqlBackend backend)
{
    const QSqlRecord record = query.record();
    QList<FieldInfo> fields;
    fields.reserve(record.count());
    sqlite3_stmt *statement = sqliteStatementHandle(query);
    for (int i = 0; i < record.count(); ++i) {
        FieldInfo info;
        info.name = record.fieldName(i);
        if (statement)
            info.definedSize = definedSizeOfDeclaredType(QString::fromUtf8(sqlite3_column_decltype(statement, i)));
        else if (backend == SqlBackend::Sqlite)
            info.definedSize = definedSizeOfDeclaredType(declaredTypeThroughOdbc(query, i, record.field(i).length()));
        else
            info.definedSize = definedSizeOfOdbcField(record.field(i));
        fields.append(info);
    }
    return fields;
}

// Through ODBC, numbers are read at full precision (a decimal keeps every digit as text);
// floating columns then become numbers again, as on the native drivers.
QList<bool> floatingColumns(const QSqlQuery &query)
{
    const QSqlRecord record = query.record();
    QList<bool> floating(record.count(), false);
    for (int i = 0; i < record.count(); ++i) {
        const int type = record.field(i).typeID();
        floating[i] = type == SQL_FLOAT || type == SQL_REAL || type == SQL_DOUBLE;
    }
    return floating;
}

// Every row, forward only; SQL NULL becomes the empty QVariant. Columns marked in `floating`
// arrive as text and are read as doubles.
QList<QList<QVariant>> readAllRows(QSqlQuery &query, int columns, const QList<bool> &floating,
                                   const ReadProgress &progress)
{
    RowBlocks blocks(columns, progress);
    while (query.next()) {
        for (int c = 0; c < columns; ++c) {
            QVariant value = query.value(c);
            if (value.isNull())
                blocks.append(QVariant());
            else if (floating.value(c))
                blocks.append(value.toDouble());
            else
                blocks.append(std::move(value));
        }
    }
    return blocks.take();
}

// SQLite and ODBC, through Qt's drivers: both refuse a text with a second statement (Qt's
// SQLite driver by its prepare, ODBC's by the scan in query()).
// SQLite works out a sorted or grouped result before its first row: its progress handler
// tells the caller now and then meanwhile.
class SqliteProgress
{
public:
    SqliteProgress(sqlite3 *handle, const ReadProgress &progress)
        : m_handle(progress ? handle : nullptr)
        , m_progress(progress)
    {
        if (!m_handle)
            return;
        m_clock.start();
        sqlite3_progress_handler(m_handle, 10000, &SqliteProgress::step, this);
    }
    ~SqliteProgress()
    {
        if (m_handle)
            sqlite3_progress_handler(m_handle, 0, nullptr, nullptr);
    }
    SqliteProgress(const SqliteProgress &) = delete;
    SqliteProgress &operator=(const SqliteProgress &) = delete;

private:
    static int step(void *self)
    {
        auto *that = static_cast<SqliteProgress *>(self);
        if (that->m_clock.hasExpired(100)) {
            that->m_clock.restart();
            that->m_progress(0);
        }
        return 0;
    }

    sqlite3 *m_handle;
    const ReadProgress &m_progress;
    QElapsedTimer m_clock;
};

// Through ODBC the driver may not keep its read-only promise (PostgreSQL's and SQLite's ignore
// it): each statement runs in a transaction that is rolled back, so that nothing it does stays.
class RolledBack
{
public:
    RolledBack(QSqlDatabase &db, bool odbc)
        : m_db(odbc ? &db : nullptr)
        , m_open(!m_db || m_db->transaction())
    {
    }
    ~RolledBack()
    {
        if (m_db && m_open)
            m_db->rollback();
    }
    RolledBack(const RolledBack &) = delete;
    RolledBack &operator=(const RolledBack &) = delete;
    bool open() const { return m_open; }

private:
    QSqlDatabase *m_db;
    bool m_open;
};

struct QtRoute
{
    SqlBackend backend;
    bool odbc;
    std::chrono::milliseconds deadline;
};

StatementOutcome readThroughQt(QSqlDatabase &db, const QString &statement, const QVariantList &parameters,
                               const QtRoute &route, const ReadProgress &progress)
{
    const SqliteProgress waiting(sqliteHandle(db), progress);
    StatementOutcome outcome;
    const RolledBack transaction(db, route.odbc);
    if (!transaction.open()) {
        outcome.failed = true;
        outcome.errorMessage = QStringLiteral("el controlador ODBC no abre una transacción: ") + db.lastError().text();
        return outcome;
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (route.odbc)
        query.setNumericalPrecisionPolicy(QSql::HighPrecision);
    // SQLite's PRAGMA is no part of the transaction: a statement may have switched query_only off.
    if (route.odbc && route.backend == SqlBackend::Sqlite)
        query.exec(QStringLiteral("PRAGMA query_only = ON"));
    if (query.prepare(statement)) {
        if (route.odbc)
            setOdbcQueryTimeout(query, route.deadline);
        for (const QVariant &parameter : parameters)
            query.addBindValue(parameter);
        if (query.exec()) {
            outcome.fields = describeFields(query, route.backend);
            outcome.rows = readAllRows(query, int(outcome.fields.size()),
                                       route.odbc ? floatingColumns(query) : QList<bool>(), progress);
        }
    }
    if (const QSqlError error = query.lastError(); error.isValid()) {
        outcome.failed = true;
        // PostgreSQL's own codes are SQLSTATEs, which psqlODBC passes on; SQLite's and SQL
        // Server's are their native numbers, as their drivers report them.
        outcome.errorCode = route.odbc && route.backend == SqlBackend::Postgres ? odbcSqlState(query)
                                                                               : error.nativeErrorCode();
        outcome.errorMessage = (route.odbc ? error.databaseText() : error.text()).trimmed();
    }
    return outcome;
}

// Through ODBC the lookup's transaction is the driver's: a statement that ends it, or drops
// the driver's prepared statements, would leave the driver out of step with the server.
bool takesOverTheDriversTransaction(const QString &sql)
{
    static const QStringList commands = {
        QStringLiteral("BEGIN"),   QStringLiteral("START"),   QStringLiteral("COMMIT"),     QStringLiteral("END"),
        QStringLiteral("ROLLBACK"), QStringLiteral("ABORT"),  QStringLiteral("SAVEPOINT"),  QStringLiteral("SAVE"),
        QStringLiteral("RELEASE"), QStringLiteral("PREPARE"), QStringLiteral("DEALLOCATE"), QStringLiteral("DISCARD")};
    return commands.contains(leadingKeyword(sql));
}

// The program's own words for a failure, ahead of the database's: what an operator can act on.
QString failureHeading(const QString &code, SqlBackend backend, bool noReply)
{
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

// A table or view the database does not have: what a caller may take for "not configured".
bool isMissingTable(const StatementOutcome &outcome, SqlBackend backend)
{
    switch (backend) {
    case SqlBackend::Postgres:
        return outcome.errorCode == QLatin1String("42P01");
    case SqlBackend::Sqlite:
        return outcome.errorMessage.contains(QLatin1String("no such table"));
    case SqlBackend::SqlServer:
        return outcome.errorCode == QLatin1String("208"); // "Invalid object name"
    }
    return false;
}

// Whether the server still answers on this connection.
bool connectionAnswers(QSqlDatabase &db)
{
    if (!db.isOpen())
        return false;
    QSqlQuery probe(db);
    return probe.exec(QStringLiteral("SELECT 1"));
}

// A role that reads the server's files, writes them, runs programs on its host or ends other
// sessions can do all of it from one SELECT (pg_read_file, COPY ... TO PROGRAM,
// pg_terminate_backend), read-only transaction or not: such a role is no lookup's. Membership
// counts even without inheritance, since SET ROLE takes it up. Empty when the role is fit.
const QString AdminPowersQuery = QStringLiteral(
        "SELECT current_user::text, "
        "EXISTS (SELECT 1 FROM pg_roles s WHERE s.rolsuper AND pg_has_role(s.oid, 'MEMBER')), "
        "concat_ws(', ', "
        "CASE WHEN pg_has_role('pg_read_server_files', 'MEMBER') THEN 'pg_read_server_files' END, "
        "CASE WHEN pg_has_role('pg_write_server_files', 'MEMBER') THEN 'pg_write_server_files' END, "
        "CASE WHEN pg_has_role('pg_execute_server_program', 'MEMBER') THEN 'pg_execute_server_program' END, "
        "CASE WHEN pg_has_role('pg_signal_backend', 'MEMBER') THEN 'pg_signal_backend' END)");

// `outcome` is AdminPowersQuery's.
QString adminPowersOf(const StatementOutcome &outcome, QString &role)
{
    if (outcome.failed)
        return QStringLiteral("no se pudo comprobar: ") + outcome.errorMessage;
    Recordset row;
    row.open(outcome.fields, outcome.rows);
    role = row.value(0).toString();
    if (row.value(1).toBool())
        return QStringLiteral("es superusuario");
    const QString memberships = row.value(2).toString();
    return memberships.isEmpty() ? QString() : QStringLiteral("es miembro de ") + memberships;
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
    try {
        prepareLookupConnection(db, text);
    } catch (...) {
        db.close();
        throw;
    }
    m_openedText = text;
    return db;
}

void DataServices::prepareLookupConnection(QSqlDatabase &db, const QString &connectionText)
{
    m_backend = backendOfConnection(db);
    const bool odbc = isOdbcConnection(db);
    const auto refuse = [&](const QString &heading, const QString &reason) {
        throw VbError::databaseError(
            QStringLiteral("%1 (%2): %3").arg(heading, displayConnectionText(connectionText), reason.trimmed()));
    };
    const auto runSettings = [&](const QStringList &settings) {
        QSqlQuery query(db);
        for (const QString &setting : settings) {
            if (!query.exec(setting))
                refuse(failureHeading(query.lastError().nativeErrorCode(), m_backend, false), query.lastError().text());
        }
    };
    if (odbc && !db.driver()->hasFeature(QSqlDriver::Transactions))
        refuse(QStringLiteral("La consulta no puede leer por esta conexión ODBC"),
               QStringLiteral("el controlador no admite transacciones, y sin ellas nada impide que una sentencia escriba"));
    if (m_backend == SqlBackend::Sqlite) {
        if (!odbc) {
            // Opened read-only; no statement may attach a file (ATTACH, VACUUM INTO) to write it.
            sqlite3 *handle = sqliteHandle(db);
            if (!handle || !installSqliteLike(db))
                throw VbError::databaseError(QStringLiteral("No se puede preparar la comparación de textos de SQLite"));
            sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, 0);
        }
        // The schema version is read from the file's header: a file that is no database
        // fails here, once, instead of at every statement after it. Through ODBC the file is
        // not opened read-only, so writes are refused by query_only (and undone by the rollback).
        runSettings({QStringLiteral("PRAGMA schema_version"),
                     QStringLiteral("PRAGMA busy_timeout = %1").arg(std::min(m_statementDeadline, 5000ms).count()),
                     QStringLiteral("PRAGMA query_only = ON")});
    } else if (m_backend == SqlBackend::Postgres) {
        // A backslash typed by the operator is a plain character, whatever the database's default.
        const QStringList settings = {QStringLiteral("SET standard_conforming_strings = on"),
                                      QStringLiteral("SET default_transaction_read_only = on"),
                                      QStringLiteral("SET statement_timeout = %1").arg(m_statementDeadline.count())};
        StatementOutcome powers;
        if (odbc) {
            runSettings(settings);
            powers = readThroughQt(db, AdminPowersQuery, {}, {m_backend, true, m_statementDeadline}, {});
        } else {
            PGconn *handle = postgresHandle(db);
            if (!handle)
                throw VbError::databaseError(QStringLiteral("No se puede leer la base de datos por su conexión de PostgreSQL"));
            // The server's notices ("there is no transaction in progress" after a statement's own
            // COMMIT) are no operator's business; libpq would print them on the standard error.
            PQsetNoticeProcessor(handle, [](void *, const char *) {}, nullptr);
            const PostgresReader reader(handle);
            if (const QString failure = reader.run(settings.join(QStringLiteral("; ")).toUtf8().constData());
                !failure.isEmpty())
                refuse(QStringLiteral("La base de datos rechazó la sentencia"), failure);
            powers = reader.readOnly(AdminPowersQuery);
        }
        QString role;
        if (const QString reason = adminPowersOf(powers, role); !reason.isEmpty())
            refuse(QStringLiteral("La consulta no se conecta como «%1»").arg(role),
                   reason + QStringLiteral(": una consulta se conecta con un usuario que solo puede leer"));
    }
}

Recordset DataServices::query(const QString &sql, const QVariantList &parameters, const ReadProgress &progress)
{
    QSqlDatabase db = GetConnection();
    const SqlBackend backend = m_backend;
    // The server refuses a second statement by itself on PostgreSQL (by protocol) and SQLite (by
    // Qt's driver); through ODBC this scan is all there is, and it is the first line everywhere.
    if (holdsSeveralStatements(sql))
        throw VbError::databaseError(
            QStringLiteral("La sentencia contiene más de una instrucción SQL: %1").arg(sql.left(200)));
    if (isOdbcConnection(db) && takesOverTheDriversTransaction(sql))
        throw VbError::databaseError(
            QStringLiteral("La sentencia no puede gobernar la transacción de la consulta: %1").arg(sql.left(200)));
    const QString statement = adaptStatement(sql, backend);
    StatementOutcome outcome;
    bool noReply = false;
    {
        PGconn *server = postgresHandle(db);
        const ReplyWatchdog watchdog(server ? PQsocket(server) : -1, m_statementDeadline + 5s);
        if (server)
            outcome = PostgresReader(server).readOnly(parameters.isEmpty() ? statement : numberedPlaceholders(statement),
                                                      parameters, progress);
        else
            outcome = readThroughQt(db, statement, parameters, {backend, isOdbcConnection(db), m_statementDeadline},
                                    progress);
        noReply = watchdog.fired();
    }
    if (outcome.failed || noReply) {
        const QString message = QStringLiteral("%1: %2").arg(failureHeading(outcome.errorCode, backend, noReply),
                                                             outcome.errorMessage);
        failStatement(db, !noReply && isMissingTable(outcome, backend) ? VbError::tableNotFound(message)
                                                                       : VbError::databaseError(message));
    }
    if (backend == SqlBackend::Sqlite) {
        for (int c = 0; c < outcome.fields.size(); ++c) {
            if (outcome.fields[c].definedSize == 0)
                outcome.fields[c].definedSize = definedSizeOfValues(outcome.rows, c, int(outcome.fields.size()));
        }
    }
    Recordset recordset;
    recordset.open(std::move(outcome.fields), std::move(outcome.rows));
    return recordset;
}

void DataServices::failStatement(QSqlDatabase &db, const VbError &error)
{
    // A server that went away leaves the connection dead: drop it, so that the next
    // statement connects again once the server is back.
    if (db.connectionName() == m_connectionName && !connectionAnswers(db)) {
        db.close();
        m_openedText.clear();
    }
    throw error;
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
