// qvrctl's writing commands that run as a batch save: pictures (images set|add, slideshow set,
// frame set) and memory switches (msw set). They connect, route, run the pages' steps in order with
// user-setting mode around the switches, and close as the program's save does; `record` runs the
// same participants in file mode. Also the immediate picture deletions (images delete|clear,
// frame clear), which the pages run at once rather than in a save.
#pragma once

#include "app/engine/batch_step.h"
#include "cli/cli_options.h"
#include "cli/picture_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvr::cli {

class DeviceSession;

/* A parsed batch command: pictures, or switch records. */
struct BatchCommandSpec {
    std::string name;
    std::optional<PictureCommandSpec> pictures;
    std::vector<app::MemorySwitchRecord> switches;
};

/* True for images, slideshow set, frame and msw set (args[0] is the command's name). */
bool isBatchCommand(const std::vector<std::string> &args);

/* Nothing, with the reason in usage, when the arguments do not form a batch command. */
std::optional<BatchCommandSpec> parseBatchCommand(const std::vector<std::string> &args, std::string &usage);

/* The command's participant for the session's engine and model (pictures prepared); null with the
 * operator's message and the result code when a picture cannot be used. */
std::unique_ptr<app::IBatchStepHandler> prepareBatchCommand(const BatchCommandSpec &spec, DeviceSession &session,
                                                            std::string &message, int &result);

/* Runs a batch command or an immediate deletion on the display of --port; an ExitCode. */
int runBatchCommand(const std::vector<std::string> &args, const GlobalOptions &options);

/* The usage text of a command family (images, slideshow, frame, msw). */
const char *batchCommandUsage(const std::string &name);

} // namespace qvr::cli
