/*
 * Sorts a branch's silence into on time, late or down, and names each class for machines and for
 * people.
 */
#include "Punctuality.h"

// Down is tested first as the larger threshold: at 161070 ms elapsed a branch is on time, at
// 161071 late, from 600000 down.
Punctuality classifyPunctuality(qint64 lastCheckinMs, qint64 nowMs)
{
    // A check-in stamped in the future (clocks of two servers behind one balancer) counts as now.
    const qint64 elapsed = qMax<qint64>(0, nowMs - lastCheckinMs);
    if (elapsed >= PunctualityRules::DownAfterMs)
        return Punctuality::Down;
    if (elapsed > PunctualityRules::LateAfterMs)
        return Punctuality::Late;
    return Punctuality::OnTime;
}

QString punctualityCode(Punctuality punctuality)
{
    switch (punctuality) {
    case Punctuality::OnTime: return QStringLiteral("AL_DIA");
    case Punctuality::Late: return QStringLiteral("RETRASADA");
    case Punctuality::Down: return QStringLiteral("CAIDA");
    }
    // Reached only for a value outside the three enumerators, giving an empty string.
    return {};
}

QString punctualityLabel(Punctuality punctuality)
{
    switch (punctuality) {
    case Punctuality::OnTime: return QStringLiteral("Al día");
    case Punctuality::Late: return QStringLiteral("Retrasada");
    case Punctuality::Down: return QStringLiteral("Caída");
    }
    return {};
}
