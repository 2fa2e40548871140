/*
 * Runs lists of steps under two failure policies: skip a step that throws, or report it and let
 * the operator's answer retry it, go on or stop. runReportingFailures calls runReportingFailure
 * once per step, so a retry reruns only the step that failed.
 */
#include "ErrorSteps.h"

#include "UiServices.h"
#include "VbError.h"

void runSkippingFailures(std::initializer_list<Step> steps)
{
    for (const Step &step : steps) {
        try {
            step();
        } catch (...) {
        }
    }
}

bool runReportingFailure(const QString &label, const Step &step)
{
    for (;;) {
        // Any exception type is caught; VbError::fromCurrentException runs inside the handler,
        // where the current exception is still live.
        try {
            step();
            return true;
        } catch (...) {
            const int choice = UiServices::instance().ReportError(VbError::fromCurrentException(), label);
            if (choice == UiServices::Retry)
                continue;
            return choice == UiServices::GoOn;
        }
    }
}

StepsOutcome runReportingFailures(const QString &label, std::initializer_list<Step> steps)
{
    for (const Step &step : steps) {
        if (!runReportingFailure(label, step))
            return StepsOutcome::Abandoned;
    }
    return StepsOutcome::Completed;
}
