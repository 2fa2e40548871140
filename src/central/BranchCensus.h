#pragma once

#include "BranchStore.h"

#include <QHash>
#include <QString>
#include <vector>

// Every branch's state and last check-in, kept in memory so that the counts follow each change
// this process makes at once, at a cost bounded by the number of branches and never by the
// database. A full read of the table replaces it now and then, correcting for other servers
// sharing the database; the changes made while that read ran are applied again on top of it.
class BranchCensus
{
public:
    bool isLoaded() const { return m_loaded; }
    bool knows(const QString &id) const { return m_index.contains(id); }

    void recordCheckin(const QString &id, const QString &state, qint64 whenMs);
    void setState(const QString &id, const QString &state);
    void remove(const QString &id);

    // A full read is starting: changes from now on are kept to be applied to its result.
    void beginReload();
    void finishReload(const QList<Branch> &branches);
    void abandonReload();

    BranchSummary summary(qint64 nowMs) const;

private:
    // Kept side by side in one array, so that counting reads memory in order.
    struct Entry
    {
        qint64 lastCheckinMs = 0;
        qint64 checkins = 0;
        int stateRank = 0;
    };
    struct Change
    {
        enum class Kind { Checkin, State, Remove } kind;
        QString id;
        QString state;
        qint64 whenMs = 0;
    };
    void apply(const Change &change);
    void note(Change change);
    void clear();
    Entry &entryFor(const QString &id);
    void erase(const QString &id);

    std::vector<Entry> m_entries;
    std::vector<QString> m_ids;       // the ID of each entry
    QHash<QString, std::size_t> m_index;
    qint64 m_storedCheckins = 0;
    bool m_loaded = false;
    bool m_reloading = false;
    std::vector<Change> m_changesDuringReload;
};
