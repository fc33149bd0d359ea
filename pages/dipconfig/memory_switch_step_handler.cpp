/*
 * Answers the batch save's step queries for the memory switch rows by step number. The take-part
 * query always answers OK, the data query and check step depend on whether the rows hold records,
 * and the write step runs the rows' write against the engine.
 */
#include "pages/dipconfig/memory_switch_step_handler.h"

#include "app/engine/result_codes.h"

namespace qvr::pages {

MemorySwitchStepHandler::MemorySwitchStepHandler(const CMemorySwitchRows &rows, app::IQVREngine &engine)
    : rows_(rows), engine_(engine)
{
}

int MemorySwitchStepHandler::AnswerBatchStep(int step, int)
{
    switch (step) {
    case kQueryTakesPart:
        return app::kResultOk;
    case kQueryHasData:
    case app::kStepSwitchCheck:
        // The has-data query and the check step give the same answer, unsupported exactly when the
        // record list is empty.
        return rows_.Records().empty() ? app::kResultUnsupported : app::kResultOk;
    case app::kStepSwitchWrite:
        return rows_.WriteSwitches(engine_);
    default:
        return app::kResultUnsupported;
    }
}

} // namespace qvr::pages
