#pragma once

#include <QString>
#include <functional>
#include <initializer_list>

using Step = std::function<void()>;

// Runs every step; a step that throws is skipped and the next one runs.
void runSkippingFailures(std::initializer_list<Step> steps);

enum class StepsOutcome { Completed, Abandoned };

// Runs the steps in order; a step that throws is reported through UiServices::ReportError
// with the label, and the operator's answer decides: 4 runs it again, 5 goes on with the
// next step, anything else abandons the rest.
StepsOutcome runReportingFailures(const QString &label, std::initializer_list<Step> steps);

// The same for a single statement inside a longer routine: true when the routine may go on.
bool runReportingFailure(const QString &label, const Step &step);
