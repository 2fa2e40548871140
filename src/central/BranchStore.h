#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// The states a branch can be in, as the reply contract spells them.
namespace BranchState {
inline const QString Authorized = QStringLiteral("AUTORIZADA");
inline const QString Pending = QStringLiteral("PENDIENTE");
inline const QString Blocked = QStringLiteral("BLOQUEADA");
} // namespace BranchState

struct Checkin
{
    QString branchId;
    qint64 whenMs = 0;
    QString address;
};

struct Branch
{
    QString id;
    QString state;
    qint64 firstCheckinMs = 0;
    qint64 lastCheckinMs = 0;
    QString lastAddress;
    qint64 checkins = 0;
};

// The branches table, through Qt Sql on SQLite or PostgreSQL. Every value is bound as a
// parameter. A failed statement throws VbError and the connection is opened again before
// the next one, so a database that was briefly away is used again as soon as it is back.
class BranchStore
{
public:
    explicit BranchStore(QString connectionText);
    ~BranchStore();
    BranchStore(const BranchStore &) = delete;
    BranchStore &operator=(const BranchStore &) = delete;

    // Opens the database and creates the table when missing. Throws VbError.
    void open();

    // Records check-ins in one transaction and returns each branch's state after its own,
    // in order. A new branch starts PENDIENTE, or AUTORIZADA with autoApprove (which also
    // approves a pending one); a blocked branch stays blocked. Committed before it returns;
    // on any failure nothing of the batch is kept and VbError is thrown.
    QStringList recordCheckins(const std::vector<Checkin> &checkins, bool autoApprove);

    QList<Branch> branches();

    // False when no branch has that ID. Throws VbError.
    bool setState(const QString &id, const QString &state);

private:
    QSqlDatabase database();
    void createSchema(QSqlDatabase &db);
    [[noreturn]] void fail(const QSqlError &error, const QString &what);

    QString m_connectionText;
    QString m_connectionName;
    bool m_isSqlite = false;
    bool m_broken = true;
    std::optional<QSqlQuery> m_checkin;
};
