/*
 * Parses a writing command's arguments into a name, a recordable flag and an engine call. It also
 * lets such a command take part in a batch save as the writer at the settings step.
 */
#include "cli/writing_command.h"

#include "app/engine/result_codes.h"

namespace qvr::cli {

std::optional<WritingCommand> parseWritingCommand(const std::vector<std::string> &args, std::string &usage)
{
    if (args.empty()) {
        usage = "a writing command is missing";
        return std::nullopt;
    }
    const std::string &name = args[0];
    if (name == "text") {
        bool newline = false;
        std::size_t i = 1;
        // --newline is recognised only directly after the name. For example, [text, --newline, Hi]
        // leaves i at 2 with three arguments, so exactly one TEXT follows.
        if (i < args.size() && args[i] == "--newline") {
            newline = true;
            ++i;
        }
        if (i + 1 != args.size() || args[i].empty()) {
            usage = "text takes one non-empty TEXT (quote it when it holds spaces)";
            return std::nullopt;
        }
        const std::string text = args[i];
        // The lambda copies the text, so the command does not depend on args after parsing.
        return WritingCommand{"text", false,
                              [text, newline](app::IQVREngine &engine) { return engine.DisplayText(text, newline); }};
    }
    if (name == "selftest") {
        if (args.size() != 1) {
            usage = "selftest takes no arguments";
            return std::nullopt;
        }
        return WritingCommand{"selftest", true, [](app::IQVREngine &engine) { return engine.ExecuteSelfTest(); }};
    }
    if (name == "slideshow") {
        if (args.size() != 2 || (args[1] != "run" && args[1] != "stop")) {
            usage = "slideshow takes run or stop";
            return std::nullopt;
        }
        const bool run = args[1] == "run";
        return WritingCommand{"slideshow " + args[1], true,
                              [run](app::IQVREngine &engine) { return engine.SetSlideshowRunning(run); }};
    }
    usage = "\"" + name + "\" is not a writing command";
    return std::nullopt;
}

int WritingStep::AnswerBatchStep(int step, int)
{
    if (step != app::kStepWriteSettings)
        return app::kResultUnsupported;
    // Only the settings step writes; every other step is declined and the fallback is ignored.
    // command_ is a reference, so the WritingCommand passed to the constructor must outlive this
    // step.
    return command_.write(engine_);
}

} // namespace qvr::cli
