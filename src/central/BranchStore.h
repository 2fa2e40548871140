#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <sys/types.h>
#include <utility>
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

// The branches counted by punctuality and state at one moment: punctuality 0 down, 1 late,
// 2 on time; state 0 pending, 1 blocked, 2 authorized.
struct BranchSummary
{
    qint64 atMs = 0;
    qint64 counts[3][3] = {};
    qint64 storedCheckins = 0;

    qint64 total() const;
    qint64 withPunctuality(int rank) const;
    qint64 withState(int rank) const;
};

// The states by rank: pending, blocked, authorized.
const QStringList &statesInDashboardOrder();

struct PageQuery;

// One page of branches and whether any follow.
struct BranchPage
{
    QList<Branch> rows;
    bool more = false;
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
    // A batch whose caller gave up (`abandoned` set) is rolled back instead of committed.
    QStringList recordCheckins(const std::vector<Checkin> &checkins, bool autoApprove,
                               const std::atomic<bool> *abandoned = nullptr);

    // Every branch, for a full count.
    QList<Branch> all();
    // Up to the page's limit of branches after its cursor, in the order of branchGroups() (the
    // groups as they are at `nowMs`), each group by ID. `counts` (recent) tells a small group,
    // read through its last check-ins, from a large one, read in the order of its IDs.
    BranchPage page(qint64 nowMs, const PageQuery &query, const BranchSummary &counts);

    // False when no branch has that ID. Throws VbError.
    bool setState(const QString &id, const QString &state);
    // Removes a branch unless it is authorized; its state (before the removal), empty when
    // there is no such branch. Throws VbError.
    QString removeUnapproved(const QString &id);
    // Removes the pending branches silent since before `silentSinceMs`; their IDs.
    QStringList forgetPending(qint64 silentSinceMs);

private:
    QSqlDatabase database();
    void createSchema(QSqlDatabase &db);
    bool fileHasMoved();
    void reopenMovedFile();
    [[noreturn]] void fail(const QSqlError &error, const QString &what);

    QString m_connectionText;
    QString m_connectionName;
    bool m_isSqlite = false;
    bool m_broken = true;
    bool m_rewriting = false;
    // SQLite's log and its index as they were when the file was opened.
    QList<std::pair<QString, std::optional<std::pair<dev_t, ino_t>>>> m_logFiles;
    std::optional<QSqlQuery> m_checkin;
};
