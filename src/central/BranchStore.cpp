#include "BranchStore.h"

#include "BranchOrder.h"
#include "ConnectionText.h"
#include "DriverHandles.h"
#include "Punctuality.h"
#include "VbError.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlError>
#include <QVariant>
#include <algorithm>
#include <limits>
#include <numeric>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A page is read group by group, each by ID: by state and ID, or, for a small group of one
// punctuality, by state and last check-in.
const QString CreateOrderIndex = QStringLiteral(
    "CREATE INDEX IF NOT EXISTS qv_sucursales_orden ON qv_sucursales (estado, ultimo_registro, sucursal)");
const QString CreateIdIndex = QStringLiteral(
    "CREATE INDEX IF NOT EXISTS qv_sucursales_estado_id ON qv_sucursales (estado, sucursal)");

const QString Columns = QStringLiteral(
    "sucursal, estado, primer_registro, ultimo_registro, ultima_direccion, registros");

int nextConnectionNumber()
{
    static std::atomic<int> number = 0; // stores live on several threads
    return ++number;
}

// The last check-ins of a punctuality: above the first bound, up to the second.
std::pair<qint64, qint64> punctualityBounds(Punctuality punctuality, qint64 nowMs)
{
    const qint64 downUpTo = nowMs - PunctualityRules::DownAfterMs;
    const qint64 lateUpTo = nowMs - PunctualityRules::LateAfterMs - 1;
    switch (punctuality) {
    case Punctuality::Down: return {std::numeric_limits<qint64>::min(), downUpTo};
    case Punctuality::Late: return {downUpTo, lateUpTo};
    case Punctuality::OnTime: break;
    }
    return {lateUpTo, std::numeric_limits<qint64>::max()};
}

// Device and inode; nothing when there is no such file.
std::optional<std::pair<dev_t, ino_t>> fileIdentity(const QString &path)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return std::pair(info.st_dev, info.st_ino);
}

// SQLite opens a file it may not write read-only, without a word, and every check-in would
// then fail: the file, its log and index, and the folder they are made in must be writable.
void refuseUnwritableSqliteSet(const QString &path)
{
    QStringList unwritable;
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        const QString file = path + QLatin1String(suffix);
        if (QFileInfo::exists(file) && ::access(QFile::encodeName(file).constData(), W_OK) != 0)
            unwritable << file;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        unwritable << folder;
    if (!unwritable.isEmpty())
        throw VbError(VbError::DatabaseError,
                      QStringLiteral("No se puede escribir en la base de datos: %1").arg(unwritable.join(QStringLiteral(", "))));
}

Branch branchFrom(const QSqlQuery &query)
{
    return Branch{query.value(0).toString(), query.value(1).toString(), query.value(2).toLongLong(),
                  query.value(3).toLongLong(), query.value(4).toString(), query.value(5).toLongLong()};
}

} // namespace

qint64 BranchSummary::total() const
{
    qint64 sum = 0;
    for (int rank = 0; rank < 3; ++rank)
        sum += withPunctuality(rank);
    return sum;
}

qint64 BranchSummary::withPunctuality(int rank) const
{
    return counts[rank][0] + counts[rank][1] + counts[rank][2];
}

qint64 BranchSummary::withState(int rank) const
{
    return counts[0][rank] + counts[1][rank] + counts[2][rank];
}

const QStringList &statesInDashboardOrder()
{
    static const QStringList states{BranchState::Pending, BranchState::Blocked, BranchState::Authorized};
    return states;
}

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
    if (m_isSqlite)
        refuseUnwritableSqliteSet(parseConnectionText(m_connectionText).databaseName);
    QSqlDatabase db = openDatabase(m_connectionText, m_connectionName);
    QSqlQuery setup(db);
    if (m_isSqlite) {
        // WAL lets the dashboard read while a check-in writes; FULL syncs each commit, so an
        // acknowledged check-in survives a power cut too. A locked file fails in a second.
        // Under load a group of check-ins writes hundreds of pages: copying them back into the
        // file every 1000 pages (SQLite's default) adds a sync of the file every few groups;
        // every 10000 (about 40 MB of log), far fewer.
        for (const char *pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                                   "PRAGMA wal_autocheckpoint=10000", "PRAGMA busy_timeout=1000"}) {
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
    if (m_isSqlite) {
        const QString path = parseConnectionText(m_connectionText).databaseName;
        m_logFiles.clear();
        for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
            m_logFiles.append({path + suffix, fileIdentity(path + suffix)});
    }
    m_checkin.emplace(db);
    if (!m_checkin->prepare(UpsertCheckin))
        fail(m_checkin->lastError(), QStringLiteral("preparar el registro"));
    m_broken = false;
}

QSqlDatabase BranchStore::database()
{
    // A database file deleted or replaced under the server would take every check-in written
    // to it along when this connection closes: the file at the path is opened (or created)
    // instead.
    if (!m_broken && m_isSqlite && fileHasMoved())
        reopenMovedFile();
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
                         && query.exec(CreateTable) && query.exec(CreateOrderIndex)
                         && query.exec(CreateIdIndex);
    if (!created || !db.commit()) {
        const QSqlError error = created ? db.lastError() : query.lastError();
        query.finish();
        db.rollback();
        fail(error, QStringLiteral("crear la tabla de sucursales"));
    }
}

void BranchStore::reopenMovedFile()
{
    qWarning("QvCentral: el archivo de la base de datos ya no está en su sitio; se abre de nuevo");
    m_checkin.reset();
    QSqlDatabase::database(m_connectionName, false).close();
    // SQLite leaves the log of a moved file where it was, and would replay it into whatever
    // file is opened at the path next: the log and its index go, if they are still this
    // connection's.
    for (const auto &[path, identity] : m_logFiles) {
        if (fileIdentity(path) == identity)
            QFile::remove(path);
    }
    m_broken = true;
    open();
}

bool BranchStore::fileHasMoved()
{
    // SQLite's own check: the path no longer names the file this connection holds open
    // (deleted, renamed, or another file put in its place).
    sqlite3 *handle = sqliteHandle(QSqlDatabase::database(m_connectionName, false));
    int moved = 0;
    return handle && sqlite3_file_control(handle, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

QStringList BranchStore::recordCheckins(const std::vector<Checkin> &checkins, bool autoApprove,
                                        const std::atomic<bool> *abandoned)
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
    if (abandoned && *abandoned) {
        db.rollback();
        throw VbError(VbError::DatabaseError, QStringLiteral("Registro abandonado: la base de datos tardó demasiado."));
    }
    if (!db.commit()) {
        const QSqlError error = db.lastError();
        db.rollback();
        fail(error, QStringLiteral("confirmar el registro"));
    }
    // Deleted or replaced while the batch was written: it went into a file nobody will open
    // again, so it is written again into the one at the path.
    if (m_isSqlite && fileHasMoved()) {
        if (m_rewriting)
            throw VbError(VbError::DatabaseError, QStringLiteral("El archivo de la base de datos cambia sin parar."));
        m_rewriting = true;
        const auto done = qScopeGuard([this] { m_rewriting = false; });
        return recordCheckins(checkins, autoApprove, abandoned);
    }
    return states;
}

QList<Branch> BranchStore::all()
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1 FROM qv_sucursales").arg(Columns)))
        fail(query.lastError(), QStringLiteral("contar las sucursales"));
    QList<Branch> result;
    while (query.next())
        result.append(branchFrom(query));
    if (query.lastError().isValid())
        fail(query.lastError(), QStringLiteral("contar las sucursales"));
    return result;
}

BranchPage BranchStore::page(qint64 nowMs, const PageQuery &page, const BranchSummary &counts)
{
    // SQLite's planner, without statistics, would read a large group through its last check-ins
    // and sort it all for one page; PostgreSQL's planner chooses by its own statistics.
    constexpr qint64 SmallGroup = 2000;
    const auto statement = [&](const char *index) {
        return QStringLiteral("SELECT %1 FROM qv_sucursales %2 WHERE estado = ? AND ultimo_registro > ?"
                              " AND ultimo_registro <= ? AND sucursal > ? ORDER BY sucursal LIMIT ?")
            .arg(Columns, m_isSqlite ? QStringLiteral("INDEXED BY ") + QLatin1String(index) : QString());
    };
    QSqlQuery bySilence(database());
    QSqlQuery byId(database());
    for (QSqlQuery *query : {&bySilence, &byId})
        query->setForwardOnly(true);
    bySilence.prepare(statement("qv_sucursales_orden"));
    byId.prepare(statement("qv_sucursales_estado_id"));
    // One row past the page tells whether another follows.
    BranchPage result;
    const QList<BranchGroup> &groups = branchGroups();
    for (int group = page.cursor.group; group < groups.size() && result.rows.size() <= page.limit; ++group) {
        if (!page.filter.includes(groups[group]))
            continue;
        const int punctualityRank = groups[group].punctuality == Punctuality::Down   ? 0
                                    : groups[group].punctuality == Punctuality::Late ? 1
                                                                                     : 2;
        const int stateRank = int(statesInDashboardOrder().indexOf(groups[group].state));
        QSqlQuery &query = counts.counts[punctualityRank][stateRank] <= SmallGroup ? bySilence : byId;
        const auto [silentFrom, silentUpTo] = punctualityBounds(groups[group].punctuality, nowMs);
        query.bindValue(0, groups[group].state);
        query.bindValue(1, silentFrom);
        query.bindValue(2, silentUpTo);
        // Bound as text, never as NULL (which no ID is greater than).
        const QString afterId = group == page.cursor.group ? page.cursor.afterId : QString();
        query.bindValue(3, afterId.isNull() ? QStringLiteral("") : afterId);
        query.bindValue(4, page.limit + 1 - result.rows.size());
        if (!query.exec())
            fail(query.lastError(), QStringLiteral("leer las sucursales"));
        while (query.next())
            result.rows.append(branchFrom(query));
        if (query.lastError().isValid())
            fail(query.lastError(), QStringLiteral("leer las sucursales"));
        query.finish();
    }
    result.more = result.rows.size() > page.limit;
    if (result.more)
        result.rows.removeLast();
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

QString BranchStore::removeUnapproved(const QString &id)
{
    QSqlDatabase db = database();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM qv_sucursales WHERE sucursal = ? AND estado <> ? RETURNING estado"));
    query.addBindValue(id);
    query.addBindValue(BranchState::Authorized);
    if (!query.exec())
        fail(query.lastError(), QStringLiteral("borrar la sucursal"));
    if (query.next())
        return query.value(0).toString();
    query.prepare(QStringLiteral("SELECT estado FROM qv_sucursales WHERE sucursal = ?"));
    query.addBindValue(id);
    if (!query.exec())
        fail(query.lastError(), QStringLiteral("borrar la sucursal"));
    return query.next() ? query.value(0).toString() : QString();
}

QStringList BranchStore::forgetPending(qint64 silentSinceMs)
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral("DELETE FROM qv_sucursales WHERE estado = ? AND ultimo_registro < ? RETURNING sucursal"));
    query.addBindValue(BranchState::Pending);
    query.addBindValue(silentSinceMs);
    if (!query.exec())
        fail(query.lastError(), QStringLiteral("olvidar las sucursales pendientes"));
    QStringList ids;
    while (query.next())
        ids << query.value(0).toString();
    return ids;
}

void BranchStore::fail(const QSqlError &error, const QString &what)
{
    m_broken = true;
    throw VbError(VbError::DatabaseError, QStringLiteral("No se pudo %1: %2").arg(what, error.text()));
}
