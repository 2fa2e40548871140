#include "BranchStore.h"

#include "ConnectionText.h"
#include "VbError.h"

#include <QSqlError>
#include <QVariant>

namespace {

const QString CreateTable = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS qv_sucursales ("
    " sucursal VARCHAR(200) NOT NULL PRIMARY KEY,"
    " estado VARCHAR(20) NOT NULL,"
    " primer_registro BIGINT NOT NULL,"
    " ultimo_registro BIGINT NOT NULL,"
    " ultima_direccion VARCHAR(64) NOT NULL,"
    " registros BIGINT NOT NULL)");

// excluded.estado is the state a new branch would get: AUTORIZADA when approving
// automatically, so a pending branch is approved by its next check-in.
const QString UpsertCheckin = QStringLiteral(
    "INSERT INTO qv_sucursales"
    " (sucursal, estado, primer_registro, ultimo_registro, ultima_direccion, registros)"
    " VALUES (?, ?, ?, ?, ?, 1)"
    " ON CONFLICT (sucursal) DO UPDATE SET"
    " ultimo_registro = excluded.ultimo_registro,"
    " ultima_direccion = excluded.ultima_direccion,"
    " registros = qv_sucursales.registros + 1,"
    " estado = CASE WHEN qv_sucursales.estado = 'PENDIENTE' THEN excluded.estado"
    " ELSE qv_sucursales.estado END"
    " RETURNING estado");

int nextConnectionNumber()
{
    static int number = 0;
    return ++number;
}

} // namespace

BranchStore::BranchStore(QString connectionText)
    : m_connectionText(std::move(connectionText))
    , m_connectionName(QStringLiteral("qvcentral-%1").arg(nextConnectionNumber()))
{
    m_isSqlite = parseConnectionText(m_connectionText).driver == QStringLiteral("QSQLITE");
}

BranchStore::~BranchStore()
{
    m_checkin.reset();
    if (QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

void BranchStore::open()
{
    m_checkin.reset();
    QSqlDatabase db = openDatabase(m_connectionText, m_connectionName);
    QSqlQuery setup(db);
    if (m_isSqlite) {
        // WAL lets the dashboard read while a check-in writes; FULL syncs each commit, so an
        // acknowledged check-in survives a power cut too. A locked file fails in a second.
        for (const char *pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                                   "PRAGMA busy_timeout=1000"}) {
            if (!setup.exec(QString::fromLatin1(pragma)))
                fail(setup, QStringLiteral("preparar SQLite"));
        }
    } else {
        // A table locked by someone else fails the request soon instead of stalling the server.
        for (const char *setting : {"SET lock_timeout = '1s'", "SET statement_timeout = '5s'",
                                    "SET application_name = 'QvCentral'"}) {
            if (!setup.exec(QString::fromLatin1(setting)))
                fail(setup, QStringLiteral("preparar PostgreSQL"));
        }
    }
    createSchema(db);
    m_checkin.emplace(db);
    if (!m_checkin->prepare(UpsertCheckin))
        fail(*m_checkin, QStringLiteral("preparar el registro"));
    m_broken = false;
}

QSqlDatabase BranchStore::database()
{
    if (m_broken)
        open();
    return QSqlDatabase::database(m_connectionName, false);
}

void BranchStore::createSchema(QSqlDatabase &db)
{
    QSqlQuery query(db);
    if (!query.exec(CreateTable))
        fail(query, QStringLiteral("crear la tabla de sucursales"));
}

QString BranchStore::recordCheckin(const QString &id, qint64 nowMs, const QString &address, bool autoApprove)
{
    QSqlDatabase db = database();
    if (!db.transaction())
        fail(db, QStringLiteral("empezar el registro"));
    QSqlQuery &query = *m_checkin;
    query.bindValue(0, id);
    query.bindValue(1, autoApprove ? BranchState::Authorized : BranchState::Pending);
    query.bindValue(2, nowMs);
    query.bindValue(3, nowMs);
    query.bindValue(4, address);
    if (!query.exec() || !query.next()) {
        db.rollback();
        fail(query, QStringLiteral("registrar la sucursal"));
    }
    const QString state = query.value(0).toString();
    query.finish();
    if (!db.commit()) {
        db.rollback();
        fail(db, QStringLiteral("confirmar el registro"));
    }
    return state;
}

QList<Branch> BranchStore::branches()
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT sucursal, estado, primer_registro, ultimo_registro,"
                                   " ultima_direccion, registros FROM qv_sucursales")))
        fail(query, QStringLiteral("leer las sucursales"));
    QList<Branch> result;
    while (query.next()) {
        result.append(Branch{query.value(0).toString(), query.value(1).toString(),
                             query.value(2).toLongLong(), query.value(3).toLongLong(),
                             query.value(4).toString(), query.value(5).toLongLong()});
    }
    if (query.lastError().isValid())
        fail(query, QStringLiteral("leer las sucursales"));
    return result;
}

bool BranchStore::setState(const QString &id, const QString &state)
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral("UPDATE qv_sucursales SET estado = ? WHERE sucursal = ?"));
    query.addBindValue(state);
    query.addBindValue(id);
    if (!query.exec())
        fail(query, QStringLiteral("cambiar el estado"));
    return query.numRowsAffected() > 0;
}

void BranchStore::fail(const QSqlQuery &query, const QString &what)
{
    const QString message = query.lastError().text();
    m_broken = true;
    throw VbError(VbError::DatabaseError, QStringLiteral("No se pudo %1: %2").arg(what, message));
}

void BranchStore::fail(const QSqlDatabase &db, const QString &what)
{
    const QString message = db.lastError().text();
    m_broken = true;
    throw VbError(VbError::DatabaseError, QStringLiteral("No se pudo %1: %2").arg(what, message));
}
