/*
 * Implements qvrctl record and apply. record parses a writing or batch command and runs it through
 * a batch save in file mode with no device connected, which writes its commands into a version 1
 * settings file for the program's own model. apply reads such a file before connecting, or
 * recognizes a version 2 backup and hands it to the restore. For a version 1 file it checks that
 * the file's model matches the display's, then sends the stored command bytes in a single call,
 * waiting if the display restarts.
 */
#include "cli/record_commands.h"

#include "app/engine/batch_save.h"
#include "app/engine/result_codes.h"
#include "app/shell/app_info.h"
#include "cli/batch_commands.h"
#include "cli/command_output.h"
#include "cli/device_session.h"
#include "cli/result_messages.h"
#include "cli/writing_command.h"
#include "app/backup_format/bak_file.h"
#include "platform/utf.h"

#include <cstdio>
#include <fstream>

namespace qvr::cli {

namespace {

const char kRecordUsage[] =
    "usage: qvrctl record FILE COMMAND ...\n"
    "  Runs a writing command (images set|add, slideshow set, frame set, msw set, selftest,\n"
    "  slideshow run|stop) without a device and saves the commands it would send, in the order of a\n"
    "  save, as a version 1 settings file FILE for the program's model. text cannot be recorded: the\n"
    "  display shows text at once.\n";

const char kApplyUsage[] =
    "usage: qvrctl --port TYPE,NAME apply FILE\n"
    "  Sends the commands of a version 1 settings file to the display, after checking the file; a\n"
    "  version 2 backup file is restored as the backup and restore page does.\n";

/* Backup format version of a file's header (byte 2), 0 when it cannot be read. */
int backupVersion(const std::filesystem::path &file)
{
    // A file shorter than three bytes fails the read and gives 0, which apply never takes for a
    // backup; otherwise byte 2 is returned unsigned, 0 to 255.
    std::ifstream in(file, std::ios::binary);
    char header[3] = {};
    if (!in.read(header, sizeof header))
        return 0;
    return static_cast<unsigned char>(header[2]);
}

std::string backupReaderText(std::int32_t code)
{
    // Any code not listed here is reported as damage.
    switch (code) {
    case archive::kBakOpenFailed: return "the file cannot be opened";
    case archive::kBakReadFailed: return "the file cannot be read";
    case archive::kBakBadArgument: return "the file is too short to be a settings file";
    default: return "the file is damaged (its length or check sum does not match)";
    }
}

} // namespace

const char *recordUsage() { return kRecordUsage; }
const char *applyUsage() { return kApplyUsage; }

// args[0] is the output FILE and the rest is the command to record, so in "record out.bin frame
// set f.png" the file is out.bin and the command is "frame set f.png". isBatchCommand is asked
// first, so a command it accepts is parsed as a batch command, never as a writing command.
int runRecordCommand(const std::vector<std::string> &args, const GlobalOptions &options)
{
    if (!args.empty() && args[0] == "--help") {
        std::fputs(kRecordUsage, stdout);
        return kExitOk;
    }
    if (args.size() < 2)
        return reportUsage("record takes FILE and a writing command", kRecordUsage);
    const std::vector<std::string> words(args.begin() + 1, args.end());
    std::string usage;
    std::optional<WritingCommand> command;
    std::optional<BatchCommandSpec> batchCommand;
    if (isBatchCommand(words)) {
        batchCommand = parseBatchCommand(words, usage);
        if (!batchCommand)
            return reportUsage(usage, kRecordUsage);
    } else {
        command = parseWritingCommand(words, usage);
        if (!command)
            return reportUsage(usage, kRecordUsage);
        // Commands the display acts on at once, such as text, are refused here instead of being
        // saved.
        if (!command->recordable)
            return reportUsage(command->name + " cannot be recorded: the display acts on it at once", kRecordUsage);
    }
    const std::string name = command ? command->name : batchCommand->name;

    // No device: the file is for the program's own model.
    DeviceSession session(options);
    // The session is never connected. The model name comes from the program's own information and
    // becomes the file's model; for a batch command it is also the model information that gets
    // selected.
    shell::CAppInfo appInfo;
    const std::string model = platform::utf16ToUtf8(appInfo.GetModelName());
    std::unique_ptr<app::IBatchStepHandler> participant;
    if (command) {
        participant = std::make_unique<WritingStep>(*command, session.engine());
    } else {
        // A batch command is prepared against model information, so the model must be selected
        // before preparing; a writing step needs no selection.
        if (!session.models().SelectModel(platform::utf8ToUtf16(model)))
            return reportFailure(options, "record", kResultUnknownModel,
                                 "the model information of " + model + " cannot be read (result " +
                                     std::to_string(kResultUnknownModel) + ")");
        std::string message;
        int r = app::kResultOk;
        participant = prepareBatchCommand(*batchCommand, session, message, r);
        if (!participant)
            return reportFailure(options, "record", r, message + " (result " + std::to_string(r) + "); nothing was recorded");
    }
    // fileMode with settingsFile makes the save produce the file named by args[0]. batch is given
    // only participant's raw pointer, while participant keeps ownership until the function
    // returns.
    app::BatchSaveOptions save;
    save.fileMode = true;
    save.settingsFile = args[0];
    save.modelName = model;
    app::CBatchSave batch(session.manager(), session.communicator(), {participant.get()}, save);
    const int r = batch.RunBatchSave();
    if (r != app::kResultOk)
        return reportFailure(options, "record", r, resultMessage(r) + " (result " + std::to_string(r) + ")");
    return reportSuccess(options, "record", r, "recorded " + name + " into " + args[0]);
}

int runApplyCommand(const std::vector<std::string> &args, const GlobalOptions &options)
{
    if (!args.empty() && args[0] == "--help") {
        std::fputs(kApplyUsage, stdout);
        return kExitOk;
    }
    if (args.size() != 1)
        return reportUsage("apply takes one FILE", kApplyUsage);
    const std::filesystem::path file = args[0];

    // Check the file before the device is touched.
    archive::SettingsFileV1 settings;
    const std::int32_t read = archive::readSettingsFileV1(file, settings);
    // A reader result of kBakNotFound with header byte 2 equal to 2 marks a version 2 backup; any
    // other failure ends here with the reader's message.
    const bool backup = read == archive::kBakNotFound && backupVersion(file) == 2;
    if (read != archive::kBakOk && !backup)
        return reportFailure(options, "apply", app::kResultInvalid,
                             "not a usable settings file: " + backupReaderText(read) + " (result " +
                                 std::to_string(app::kResultInvalid) + ")");
    // An empty payload is refused for version 1 files only.
    if (!backup && settings.payload.empty())
        return reportFailure(options, "apply", app::kResultInvalid, "the settings file holds no commands");

    DeviceSession session(options);
    if (const int status = connectSession(session, "apply", kApplyUsage, options); status != kExitOk)
        return status;
    if (backup)
        return restoreBackup(session, file, options);

    // Both names lose their variant before the comparison, so two variants of one model match; a
    // file with no model name is applied to any display.
    std::u16string fileModel = platform::utf8ToUtf16(settings.modelName);
    std::u16string deviceModel = platform::utf8ToUtf16(session.model());
    session.models().StripVariant(fileModel);
    session.models().StripVariant(deviceModel);
    if (!fileModel.empty() && fileModel != deviceModel)
        return reportFailure(options, "apply", kResultModelMismatch,
                             "the settings file is for the model " + settings.modelName + ", the display is " +
                                 session.model() + " (result " + std::to_string(kResultModelMismatch) + ")");

    // The command bytes are sent in one call, and only when begin succeeds; waitIfRestarting then
    // gets whichever result came last.
    int r = session.begin();
    if (r == app::kResultOk)
        r = session.engine().SendCommandBytes(settings.payload);
    // Recorded memory switches end with leaving the user-setting mode: the display restarts.
    session.waitIfRestarting(r);
    if (r != app::kResultOk)
        return reportFailure(options, "apply", r, session.describe(r));
    return reportSuccess(options, "apply", r, "applied " + args[0]);
}

} // namespace qvr::cli
