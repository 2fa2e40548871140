#pragma once

#include <QString>
#include <QtGlobal>

// Whether a branch reports on time. The monitor's longest period is 65,535 ms; a branch
// that misses two of those (plus a grace for the browser's wait and the network) is late,
// and one silent for ten minutes is down.
enum class Punctuality { OnTime, Late, Down };

namespace PunctualityRules {
constexpr qint64 LongestPeriodMs = 65535;
constexpr qint64 GraceMs = 30000;
constexpr qint64 LateAfterMs = 2 * LongestPeriodMs + GraceMs;
constexpr qint64 DownAfterMs = 10 * 60 * 1000;
} // namespace PunctualityRules

// Pure: the caller passes its own clock, so the rules are tested on any elapsed time.
Punctuality classifyPunctuality(qint64 lastCheckinMs, qint64 nowMs);

// "AL_DIA", "RETRASADA", "CAIDA": the machine-readable name (JSON, metrics).
QString punctualityCode(Punctuality punctuality);
// "Al día", "Retrasada", "Caída": the dashboard's words.
QString punctualityLabel(Punctuality punctuality);
