#include "BranchStore.h"

#include "ConnectionText.h"
#include "VbError.h"

#include <QSqlError>
#include <QVariant>
#include <algorithm>
#include <numeric>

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
                fail(setup.lastError(), QStringLiteral("preparar SQLite"));
        }
    } else {
        // A table locked by someone else fails the request soon instead of stalling the server;
        // the notice that the table exists, at every reconnection, is no news.
        for (const char *setting : {"SET lock_timeout = '1s'", "SET statement_timeout = '5s'",
                                    "SET application_name = 'QvCentral'", "SET client_min_messages = warning"}) {
            if (!setup.exec(QString::fromLatin1(setting)))
                fail(setup.lastError(), QStringLiteral("preparar PostgreSQL"));
        }
    }
    createSchema(db);
    m_checkin.emplace(db);
    if (!m_checkin->prepare(UpsertCheckin))
        fail(m_checkin->lastError(), QStringLiteral("preparar el registro"));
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
    // Servers starting together on one PostgreSQL database race to create the table (IF NOT
    // EXISTS is no guard there); a lock held until the commit makes them take turns.
    if (!db.transaction())
        fail(db.lastError(), QStringLiteral("crear la tabla de sucursales"));
    QSqlQuery query(db);
    const bool created = (m_isSqlite || query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7235601)")))
                         && query.exec(CreateTable);
    if (!created || !db.commit()) {
        const QSqlError error = created ? db.lastError() : query.lastError();
        query.finish();
        db.rollback();
        fail(error, QStringLiteral("crear la tabla de sucursales"));
    }
}

QStringList BranchStore::recordCheckins(const std::vector<Checkin> &checkins, bool autoApprove)
{
    // Rows are written in the order of their IDs, whatever order the check-ins came in: two
    // servers sharing the database then lock the same rows in the same order and never
    // deadlock each other.
    std::vector<std::size_t> order(checkins.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return checkins[a].branchId < checkins[b].branchId;
    });

    QSqlDatabase db = database();
    if (!db.transaction())
        fail(db.lastError(), QStringLiteral("empezar el registro"));
    QSqlQuery &query = *m_checkin;
    QStringList states(qsizetype(checkins.size()));
    for (const std::size_t index : order) {
        const Checkin &checkin = checkins[index];
        query.bindValue(0, checkin.branchId);
        query.bindValue(1, autoApprove ? BranchState::Authorized : BranchState::Pending);
        query.bindValue(2, checkin.whenMs);
        query.bindValue(3, checkin.whenMs);
        query.bindValue(4, checkin.address);
        if (!query.exec() || !query.next()) {
            const QSqlError error = query.lastError();
            query.finish();
            db.rollback();
            fail(error, QStringLiteral("registrar la sucursal"));
        }
        states[qsizetype(index)] = query.value(0).toString();
        query.finish();
    }
    if (!db.commit()) {
        const QSqlError error = db.lastError();
        db.rollback();
        fail(error, QStringLiteral("confirmar el registro"));
    }
    return states;
}

QList<Branch> BranchStore::branches()
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT sucursal, estado, primer_registro, ultimo_registro,"
                                   " ultima_direccion, registros FROM qv_sucursales")))
        fail(query.lastError(), QStringLiteral("leer las sucursales"));
    QList<Branch> result;
    while (query.next()) {
        result.append(Branch{query.value(0).toString(), query.value(1).toString(),
                             query.value(2).toLongLong(), query.value(3).toLongLong(),
                             query.value(4).toString(), query.value(5).toLongLong()});
    }
    if (query.lastError().isValid())
        fail(query.lastError(), QStringLiteral("leer las sucursales"));
    return result;
}

bool BranchStore::setState(const QString &id, const QString &state)
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral("UPDATE qv_sucursales SET estado = ? WHERE sucursal = ?"));
    query.addBindValue(state);
    query.addBindValue(id);
    if (!query.exec())
        fail(query.lastError(), QStringLiteral("cambiar el estado"));
    return query.numRowsAffected() > 0;
}

void BranchStore::fail(const QSqlError &error, const QString &what)
{
    m_broken = true;
    throw VbError(VbError::DatabaseError, QStringLiteral("No se pudo %1: %2").arg(what, error.text()));
}
