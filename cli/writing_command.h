// The commands that write to the display. Each is a batch save participant as well, so `record`
// can collect its commands into a settings file instead of sending them.
#pragma once

#include "app/engine/batch_step.h"
#include "app/engine/iqvr_engine.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qvr::cli {

struct WritingCommand {
    std::string name;
    /* False when the display acts on the bytes at once, so they cannot be collected (text). */
    bool recordable = true;
    /* The engine operations; the result code. */
    std::function<int(app::IQVREngine &)> write;
};

/* "text [--newline] TEXT", "selftest", "slideshow run|stop" (args[0] is the command's name). Nothing
 * when the arguments do not form one; usage then says why. */
std::optional<WritingCommand> parseWritingCommand(const std::vector<std::string> &args, std::string &usage);

/* A writing command in the batch save: it writes at the settings step and takes no other part. */
class WritingStep final : public app::IBatchStepHandler {
public:
    WritingStep(const WritingCommand &command, app::IQVREngine &engine) : command_(command), engine_(engine) {}
    int AnswerBatchStep(int step, int fallback) override;

private:
    const WritingCommand &command_;
    app::IQVREngine &engine_;
};

} // namespace qvr::cli
