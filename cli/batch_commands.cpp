/*
 * Runs qvrctl's writing commands. runBatchCommand answers --help first. It then takes out the
 * immediate deletions, which deletionOf recognises and runDeletion carries out between one begin
 * and end of a DeviceSession. Every other command is parsed by parseBatchCommand into a
 * BatchCommandSpec and turned into a single step handler by prepareBatchCommand. That handler is
 * run through a CBatchSave on the session's manager and communicator, and the save's result
 * decides whether to wait for a display restart before reporting. isBatchCommand and
 * batchCommandUsage let the dispatcher pick this path and its help text.
 */
#include "cli/batch_commands.h"

#include "app/engine/batch_save.h"
#include "app/engine/result_codes.h"
#include "cli/command_output.h"
#include "cli/device_session.h"
#include "cli/msw_commands.h"
#include "pages/imaging/key_code.h"

#include <cstdio>

namespace qvr::cli {

namespace {


/* The deletions the pages run at once. */
enum class Deletion { None, Images, AllImages, Frame };

// "images delete" matches with any number of further words, so runDeletion can reject a missing
// key with a usage message. "images clear" and "frame clear" must stand alone, so "frame clear x"
// gets Deletion::None and falls through to the batch parser.
Deletion deletionOf(const std::vector<std::string> &args)
{
    if (args.size() >= 2 && args[0] == "images" && args[1] == "delete")
        return Deletion::Images;
    if (args.size() == 2 && args[0] == "images" && args[1] == "clear")
        return Deletion::AllImages;
    if (args.size() == 2 && args[0] == "frame" && args[1] == "clear")
        return Deletion::Frame;
    return Deletion::None;
}

int runDeletion(Deletion deletion, const std::vector<std::string> &args, const GlobalOptions &options)
{
    // deletionOf only returns a deletion when there are at least two words, so both indexes exist;
    // the name is, for example, "images delete".
    const std::string command = args[0] + " " + args[1];
    std::vector<app::ImageKey> keys;
    if (deletion == Deletion::Images) {
        if (args.size() < 3)
            return reportUsage("images delete takes at least one KEY", imagesUsage());
        // Every key is checked before connecting, so one bad key among several ends with a usage
        // error and nothing reaches the display. Each key's two letters become the two bytes of an
        // ImageKey: "Ab" gives {'A', 'b'}.
        for (std::size_t i = 2; i < args.size(); ++i) {
            if (!imaging::isValidKeyCode(args[i]))
                return reportUsage("\"" + args[i] + "\" is not a key: a key is two letters, A-Z or a-z", imagesUsage());
            keys.push_back({static_cast<std::uint8_t>(args[i][0]), static_cast<std::uint8_t>(args[i][1])});
        }
    }
    DeviceSession session(options);
    if (const int status = connectSession(session, command, batchCommandUsage(args[0]), options); status != kExitOk)
        return status;
    // When begin fails the switch is skipped, but session.end() below still runs and releases
    // whatever begin opened.
    int r = session.begin();
    app::IQVREngine &engine = session.engine();
    if (r == app::kResultOk) {
        switch (deletion) {
        case Deletion::Images:
            // Deleting stops at the first key the engine refuses; keys before it stay deleted, and
            // the failure report carries that key's result.
            for (const app::ImageKey &key : keys)
                if ((r = engine.DeleteNvImage(key)) != app::kResultOk)
                    break;
            break;
        case Deletion::AllImages:
            // Erasing takes the display a while before it answers again.
            r = engine.DeleteAllNvImages();
            // The longer time-out is set after the erase and before InitializeDisplay, so it
            // covers the re-initialisation while the display is slow to answer. SetTimeout(-1)
            // follows whatever the result.
            engine.SetTimeout(150000);
            if (r == app::kResultOk)
                r = engine.InitializeDisplay();
            engine.SetTimeout(-1);
            break;
        case Deletion::Frame:
            r = engine.DeleteBackgroundFrame();
            // A cleared frame also needs the display re-initialised, but unlike clearing all
            // images this runs with the time-out already in force.
            if (r == app::kResultOk)
                r = engine.InitializeDisplay();
            break;
        case Deletion::None:
            break;
        }
    }
    // The port is closed and routed back before reporting, on success and failure alike.
    session.end();
    if (r != app::kResultOk)
        return reportFailure(options, command, r, session.describe(r));
    return reportSuccess(options, command, r, {});
}

} // namespace

// "msw" alone or "msw" followed by any word other than "set" is not a batch command.
bool isBatchCommand(const std::vector<std::string> &args)
{
    if (isPictureCommand(args))
        return true;
    return args.size() >= 2 && args[0] == "msw" && args[1] == "set";
}

// "msw set" is tried first; anything else goes to parsePictureCommand, whose reason in usage is
// passed back unchanged when it fails.
std::optional<BatchCommandSpec> parseBatchCommand(const std::vector<std::string> &args, std::string &usage)
{
    BatchCommandSpec spec;
    if (args.size() >= 2 && args[0] == "msw" && args[1] == "set") {
        auto records = parseMswSet(args, usage);
        if (!records)
            return std::nullopt;
        spec.name = "msw set";
        spec.switches = std::move(*records);
        return spec;
    }
    auto pictures = parsePictureCommand(args, usage);
    if (!pictures)
        return std::nullopt;
    spec.name = pictures->name;
    spec.pictures = std::move(pictures);
    return spec;
}

std::unique_ptr<app::IBatchStepHandler> prepareBatchCommand(const BatchCommandSpec &spec, DeviceSession &session,
                                                            std::string &message, int &result)
{
    result = app::kResultOk;
    // A switch spec has no pictures and always gets a SwitchWrite over its records, with result
    // left at kResultOk. Only picture preparation can return null.
    if (!spec.pictures)
        return std::make_unique<SwitchWrite>(spec.switches, session.engine());
    return PictureWrite::prepare(*spec.pictures, session.engine(), session.models(), message, result);
}

int runBatchCommand(const std::vector<std::string> &args, const GlobalOptions &options)
{
    const std::string family = args.empty() ? std::string() : args[0];
    // --help counts only as the last of at least two words, e.g. "images set --help"; a lone
    // "images" goes on to parsing.
    if (args.size() >= 2 && args.back() == "--help") {
        std::fputs(batchCommandUsage(family), stdout);
        return kExitOk;
    }
    // Deletions are recognised before parsing, since they run at once rather than as a batch save.
    if (const Deletion deletion = deletionOf(args); deletion != Deletion::None)
        return runDeletion(deletion, args, options);
    std::string usage;
    const std::optional<BatchCommandSpec> spec = parseBatchCommand(args, usage);
    if (!spec)
        return reportUsage(usage, batchCommandUsage(family));

    DeviceSession session(options);
    if (const int status = connectSession(session, spec->name, batchCommandUsage(family), options); status != kExitOk)
        return status;
    std::string message;
    int r = app::kResultOk;
    const std::unique_ptr<app::IBatchStepHandler> participant = prepareBatchCommand(*spec, session, message, r);
    // A null participant means the command stopped before the save began, so the message can say
    // nothing was sent.
    if (!participant)
        return reportFailure(options, spec->name, r, message + " (result " + std::to_string(r) + "); nothing was sent");

    app::BatchSaveOptions save;
    save.progress = terminalProgress(spec->name);
    save.restartWait = app::RestartWait::UntilAnswered;
    app::CBatchSave batch(session.manager(), session.communicator(), {participant.get()}, save);
    r = batch.RunBatchSave();
    // A failed save has already routed a printer's output back and closed the port; it may have left
    // the user-setting mode on the way, which restarts the display.
    if (r != app::kResultOk && r != app::kBatchSavedWithoutSwitches) {
        session.waitIfRestarting(r);
        return reportFailure(options, spec->name, r, session.describeInterrupted(r, "run the command again"));
    }
    // Switches written directly restart the display without the save waiting for it; the next
    // command should find it ready.
    if (r == app::kResultOk && session.direct())
        session.waitForRestart();

    // Only a picture participant has a summary. For msw set the text stays empty, so reportSuccess
    // prints "msw set: done" and the JSON has no "pictures" field.
    const auto *pictures = dynamic_cast<const PictureWrite *>(participant.get());
    ResultFields fields;
    if (pictures)
        fields["pictures"] = pictures->summaryJson();
    return reportSuccess(options, spec->name, r, pictures ? pictures->summaryText() : std::string(), fields);
}

// Any other family, including an empty one, gets the msw usage.
const char *batchCommandUsage(const std::string &name)
{
    if (name == "images")
        return imagesUsage();
    if (name == "slideshow")
        return slideshowSetUsage();
    if (name == "frame")
        return frameUsage();
    return mswUsage();
}

} // namespace qvr::cli
