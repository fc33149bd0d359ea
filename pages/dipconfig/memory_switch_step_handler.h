// The memory switch settings' part in the batch save: whether they take part and hold anything to
// write, and the write itself, which the save runs inside the display's user-setting mode.
#pragma once

#include "app/engine/batch_step.h"
#include "app/engine/iqvr_engine.h"
#include "pages/dipconfig/memory_switch_rows.h"

namespace qvr::pages {

/* Save queries answered besides the batch steps: taking part at all, and holding data to write. */
inline constexpr int kQueryTakesPart = 16;
inline constexpr int kQueryHasData = 17;

class MemorySwitchStepHandler : public app::IBatchStepHandler {
public:
    /* Both must outlive the handler. */
    MemorySwitchStepHandler(const CMemorySwitchRows &rows, app::IQVREngine &engine);

    /* 16: 1. 17 and 21: 1 when a row writes, else -1102. 23: the rows' write (4 when no row
     * writes, else SetMemorySwitches' result). Every other step: -1102. */
    int AnswerBatchStep(int step, int fallback) override;

private:
    const CMemorySwitchRows &rows_;
    app::IQVREngine &engine_;
};

} // namespace qvr::pages
