#include "journal/runclass.h"

RunClass ClassOfRun(RunOutcome outcome, bool reachedDevice)
{
    switch (outcome) {
    case RunOutcome::verified:
        return RunClass::verified;
    // Nothing is known of how far it went: the board may be half written.
    case RunOutcome::interrupted:
        return RunClass::failed;
    case RunOutcome::cancelled:
    case RunOutcome::none:
        return RunClass::notCounted;
    default:
        return reachedDevice ? RunClass::failed : RunClass::refused;
    }
}

RunClass ClassOfRun(const RunRecord& record)
{
    bool reached = false;
    for (const StageRecord& stage : record.stages)
        reached = reached || stage.reached;
    return ClassOfRun(record.Outcome(), reached);
}
