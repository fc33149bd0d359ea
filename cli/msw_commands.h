// qvrctl msw: the display's memory switches: the model's rows with the display's current choices,
// single switches read as bits, and switches written as the batch save does (inside the display's
// user-setting mode).
#pragma once

#include "app/engine/batch_step.h"
#include "app/engine/iqvr_engine.h"
#include "cli/cli_options.h"

#include <optional>
#include <string>
#include <vector>

namespace qvr::cli {

/* "msw list", "msw get SWITCH ..." (args start after "msw"); an ExitCode. msw set runs as a
 * writing command (below). */
int runMswQuery(const std::vector<std::string> &args, const GlobalOptions &options);

/* "msw set SWITCH=BITS ..." as records; nothing, with the reason in usage, when malformed. */
std::optional<std::vector<app::MemorySwitchRecord>> parseMswSet(const std::vector<std::string> &args,
                                                                std::string &usage);

/* Switch records in the batch save: 21 takes part, 23 writes them. */
class SwitchWrite final : public app::IBatchStepHandler {
public:
    SwitchWrite(std::vector<app::MemorySwitchRecord> records, app::IQVREngine &engine)
        : records_(std::move(records)), engine_(engine) {}
    int AnswerBatchStep(int step, int fallback) override;

private:
    std::vector<app::MemorySwitchRecord> records_;
    app::IQVREngine &engine_;
};

const char *mswUsage();

} // namespace qvr::cli
