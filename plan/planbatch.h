#pragma once

#include "plan/plan.h"

#include <QString>
#include <functional>

class MeterSession;

/// Runs a plan without a window: its automatic steps once, one line a step
/// as it ends, then the results file that "Save CSV..." writes. The
/// session's port must have its settings; it is opened when closed. A lost
/// meter is opened again as soon as it is back, and the plan goes on from
/// the step it was at.
class PlanBatch
{
public:
    /// The exit status of a run.
    enum Status {
        AllPassed = 0,
        Failure = 1,
        HasManualStep = 2,
        SomeFailed = 3,
    };

    struct Options {
        int attenuatorDb = 0;
        /// The second device, in any form a port name takes; empty for none.
        QString sourcePort;
        /// How long a network port may take to connect.
        int connectTimeoutMs = 15000;
    };

    using Report = std::function<void(const QString &line)>;

    /// Takes the session's lines itself while it runs; report gets the step
    /// lines and any error.
    static Status run(MeterSession *session, const Plan &plan, const Options &options,
                      const QString &resultsPath, const Report &report);
};
