/*
 * Keeps each branch's last check-in, check-in count and state rank in a vector. A hash maps each
 * ID to its slot, and a parallel vector holds the IDs, so a removal can move the last entry into
 * the freed slot. Each change goes through note, which applies it at once and keeps it while a
 * reload runs. finishReload rebuilds the entries from the branches read and replays those kept
 * changes. summary counts entries by punctuality and state without reading the database.
 */
#include "BranchCensus.h"

#include "Punctuality.h"

namespace {

int stateRankOf(const QString &state)
{
    // A state missing from the dashboard list has index -1, so it is counted with the first state,
    // at rank 0.
    return qMax(0, int(statesInDashboardOrder().indexOf(state)));
}

} // namespace

BranchCensus::Entry &BranchCensus::entryFor(const QString &id)
{
    if (const auto it = m_index.constFind(id); it != m_index.cend())
        return m_entries[it.value()];
    // A new ID gets a zeroed entry at the end. Its slot changes only when an erase moves the last
    // entry into a freed slot.
    m_index.insert(id, m_entries.size());
    m_entries.push_back(Entry{});
    m_ids.push_back(id);
    return m_entries.back();
}

// The last entry takes the place of the one removed.
void BranchCensus::erase(const QString &id)
{
    const auto it = m_index.constFind(id);
    if (it == m_index.cend())
        return;
    const std::size_t slot = it.value();
    m_index.erase(it);
    m_storedCheckins -= m_entries[slot].checkins;
    // Removing the last slot needs no move. Otherwise the moved entry's ID is pointed at its new
    // slot in the index.
    if (slot + 1 != m_entries.size()) {
        m_entries[slot] = m_entries.back();
        m_ids[slot] = std::move(m_ids.back());
        m_index[m_ids[slot]] = slot;
    }
    m_entries.pop_back();
    m_ids.pop_back();
}

void BranchCensus::clear()
{
    m_entries.clear();
    m_ids.clear();
    m_index.clear();
    m_storedCheckins = 0;
}

void BranchCensus::recordCheckin(const QString &id, const QString &state, qint64 whenMs)
{
    note(Change{Change::Kind::Checkin, id, state, whenMs});
}

void BranchCensus::setState(const QString &id, const QString &state)
{
    note(Change{Change::Kind::State, id, state, 0});
}

void BranchCensus::remove(const QString &id)
{
    note(Change{Change::Kind::Remove, id, {}, 0});
}

void BranchCensus::note(Change change)
{
    apply(change);
    if (m_reloading)
        m_changesDuringReload.push_back(std::move(change));
}

void BranchCensus::apply(const Change &change)
{
    switch (change.kind) {
    case Change::Kind::Checkin: {
        Entry &entry = entryFor(change.id);
        entry.stateRank = stateRankOf(change.state);
        // A full read may already hold this very check-in: the latest time and the count of
        // check-ins this process saw go up only once for it.
        if (change.whenMs > entry.lastCheckinMs) {
            entry.lastCheckinMs = change.whenMs;
            ++entry.checkins;
            ++m_storedCheckins;
        }
        break;
    }
    case Change::Kind::State:
        // A state change for an ID not held is ignored rather than creating an entry.
        if (const auto it = m_index.constFind(change.id); it != m_index.cend())
            m_entries[it.value()].stateRank = stateRankOf(change.state);
        break;
    case Change::Kind::Remove:
        erase(change.id);
        break;
    }
}

void BranchCensus::beginReload()
{
    m_reloading = true;
    m_changesDuringReload.clear();
}

void BranchCensus::finishReload(const QList<Branch> &branches)
{
    clear();
    m_entries.reserve(std::size_t(branches.size()));
    m_ids.reserve(std::size_t(branches.size()));
    m_index.reserve(branches.size());
    for (const Branch &b : branches) {
        entryFor(b.id) = Entry{b.lastCheckinMs, b.checkins, stateRankOf(b.state)};
        m_storedCheckins += b.checkins;
    }
    for (const Change &change : m_changesDuringReload)
        apply(change);
    m_changesDuringReload.clear();
    m_reloading = false;
    m_loaded = true;
}

void BranchCensus::abandonReload()
{
    // m_loaded is left as it was, and the changes already applied stay in the entries.
    m_changesDuringReload.clear();
    m_reloading = false;
}

BranchSummary BranchCensus::summary(qint64 nowMs) const
{
    BranchSummary summary;
    summary.atMs = nowMs;
    summary.storedCheckins = m_storedCheckins;
    // The bounds of classifyPunctuality, taken once: down up to the first, late up to the second.
    const qint64 downUpTo = nowMs - PunctualityRules::DownAfterMs;
    const qint64 lateUpTo = nowMs - PunctualityRules::LateAfterMs - 1;
    for (const Entry &entry : m_entries) {
        // Rank 0 is down, 1 is late and 2 is on time. A check-in exactly DownAfterMs old counts as
        // down, while one exactly LateAfterMs old is still on time.
        const int punctualityRank = entry.lastCheckinMs <= downUpTo ? 0 : entry.lastCheckinMs <= lateUpTo ? 1 : 2;
        ++summary.counts[punctualityRank][entry.stateRank];
    }
    return summary;
}
