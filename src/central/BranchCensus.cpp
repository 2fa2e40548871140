#include "BranchCensus.h"

#include "Punctuality.h"

namespace {

int punctualityRankAt(qint64 lastCheckinMs, qint64 nowMs)
{
    switch (classifyPunctuality(lastCheckinMs, nowMs)) {
    case Punctuality::Down: return 0;
    case Punctuality::Late: return 1;
    case Punctuality::OnTime: break;
    }
    return 2;
}

} // namespace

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
        Entry &entry = m_branches[change.id];
        entry.state = change.state;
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
        if (const auto it = m_branches.find(change.id); it != m_branches.end())
            it->state = change.state;
        break;
    case Change::Kind::Remove:
        if (const auto it = m_branches.constFind(change.id); it != m_branches.cend()) {
            m_storedCheckins -= it->checkins;
            m_branches.erase(it);
        }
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
    m_branches.clear();
    m_branches.reserve(branches.size());
    m_storedCheckins = 0;
    for (const Branch &b : branches) {
        m_branches.insert(b.id, Entry{b.state, b.lastCheckinMs, b.checkins});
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
    m_changesDuringReload.clear();
    m_reloading = false;
}

BranchSummary BranchCensus::summary(qint64 nowMs) const
{
    BranchSummary summary;
    summary.atMs = nowMs;
    summary.storedCheckins = m_storedCheckins;
    for (const Entry &entry : m_branches) {
        const int stateRank = qMax(0, int(statesInDashboardOrder().indexOf(entry.state)));
        ++summary.counts[punctualityRankAt(entry.lastCheckinMs, nowMs)][stateRank];
    }
    return summary;
}
