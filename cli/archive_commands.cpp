/*
 * Runs qvrctl's backup and restore commands, and the restore step of apply. Each command checks
 * what it can locally before any device traffic: backup creates and removes a probe file beside
 * its target, and restore loads and verifies the backup file. Only after that check is a
 * DeviceSession connected and the archive job run with terminal progress. The job's result code is
 * reported through reportFailure or reportSuccess. Failed jobs call waitIfRestarting with their
 * code, and a successful backup waits for the display's restart before it reports.
 */
#include "cli/archive_commands.h"

#include "app/engine/result_codes.h"
#include "cli/command_output.h"
#include "cli/device_session.h"
#include "cli/record_commands.h"
#include "cli/switch_rows.h"
#include "pages/archive/archive_jobs.h"
#include "app/backup_format/bak_file.h"
#include "pages/archive/backup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qvr::cli {

namespace {

const char kBackupUsage[] =
    "usage: qvrctl --port TYPE,NAME backup FILE\n"
    "  Reads the display's settings, memory switches and user data into a backup file FILE, as the\n"
    "  backup and restore page does. FILE is replaced only when the whole backup succeeded.\n";

const char kRestoreUsage[] =
    "usage: qvrctl --port TYPE,NAME restore FILE\n"
    "  Plays a backup file back to the display, as the backup and restore page does; the display\n"
    "  restarts afterwards (about 20 seconds).\n";

/* Why a backup file is refused, in the operator's words. */
std::string loadFailure(std::int32_t code)
{
    // Every code other than the four named ones maps to the damaged-file text.
    switch (code) {
    case archive::kBakBadArgument: return "the file is too short to be a backup file";
    case archive::kBakOpenFailed: return "the file cannot be opened";
    case archive::kBakReadFailed: return "the file cannot be read";
    case archive::kBakNotFound: return "the file is not a version 2 backup file";
    default: return "the backup file is damaged (its table, length or check sum does not match)";
    }
}

/* Why a backup could not be written to target, checked before the device is touched: a file is
 * created beside it (as the finished backup will be) and removed again. Empty when it can. */
std::string targetProblem(const std::filesystem::path &target)
{
    std::error_code error;
    if (std::filesystem::is_directory(target, error))
        return target.string() + " is a folder: give the backup file's name";
    // A bare name such as out.bak has an empty parent path, so the current folder is checked
    // instead.
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    if (!std::filesystem::is_directory(folder, error))
        return "the folder " + folder.string() + " does not exist";
    std::filesystem::path probe = target;
    // For out.bak in process 4321 the probe is out.bak.~4321.check, so the process id keeps
    // concurrent runs apart. O_EXCL below refuses a file that already exists, so an existing file
    // is never opened, truncated or unlinked here.
    probe += ".~" + std::to_string(::getpid()) + ".check";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return "cannot create a file in " + folder.string() + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

int restoreLoaded(DeviceSession &session, archive::CBakFileV2 &loaded, const std::string &file, const char *command,
                  const GlobalOptions &options)
{
    // The session's port type is passed to the job along with the already loaded file.
    const int r = archive::runRestoreJob(session.manager(), loaded, session.port().PortType,
                                         terminalProgress(command), app::RestartWait::UntilAnswered);
    if (r != app::kResultOk) {
        // waitIfRestarting is given the result code, so whether it waits depends on how the
        // restore failed. describeInterrupted then tells the operator to restore the same file
        // again.
        session.waitIfRestarting(r);
        return reportFailure(options, command, r,
                             "the restore failed: " + session.describeInterrupted(r, "restore " + file + " again"));
    }
    return reportSuccess(options, command, r, "restored " + file);
}

} // namespace

const char *backupUsage() { return kBackupUsage; }
const char *restoreUsage() { return kRestoreUsage; }

int runBackupCommand(const std::vector<std::string> &args, const GlobalOptions &options)
{
    // --help counts only as the first argument. It prints the usage to standard output and exits
    // with kExitOk, whatever follows it.
    if (!args.empty() && args[0] == "--help") {
        std::fputs(kBackupUsage, stdout);
        return kExitOk;
    }
    // Exactly one non-empty argument is accepted; anything else is a usage error.
    if (args.size() != 1 || args[0].empty())
        return reportUsage("backup takes one FILE", kBackupUsage);
    // The target is checked before connecting, so an unusable path fails with kResultBackupFile
    // and the display is never contacted.
    if (const std::string problem = targetProblem(args[0]); !problem.empty())
        return reportFailure(options, "backup", archive::kResultBackupFile,
                             "cannot back up into " + args[0] + ": " + problem + "; nothing was sent (result " +
                                 std::to_string(archive::kResultBackupFile) + ")");
    DeviceSession session(options);
    if (const int status = connectSession(session, "backup", kBackupUsage, options); status != kExitOk)
        return status;

    pages::CMemorySwitchRows rows;
    const auto sources = switchBackupSources(session.models(), session.engine(), rows);
    archive::CBakFileV2 written;
    const int r = archive::runBackupJob(session.manager(), args[0], session.model(), sources, written,
                                        terminalProgress("backup"));
    // Reading the user data ends with the display's restart, also when a later step fails; the next
    // command should find it ready.
    if (r != app::kResultOk) {
        session.waitIfRestarting(r);
        // kResultBackupFile gets its own message because it concerns the local file, not the
        // display.
        if (r == archive::kResultBackupFile)
            return reportFailure(options, "backup", r, "the backup file " + args[0] + " could not be written or read back");
        return reportFailure(options, "backup", r, "the backup failed: " + session.describe(r));
    }
    // A successful backup also ends with the display restarting, so the command waits for it
    // before reporting success.
    session.waitForRestart();
    return reportSuccess(options, "backup", r, "backed up " + session.model() + " into " + args[0]);
}

int runRestoreCommand(const std::vector<std::string> &args, const GlobalOptions &options)
{
    if (!args.empty() && args[0] == "--help") {
        std::fputs(kRestoreUsage, stdout);
        return kExitOk;
    }
    if (args.size() != 1 || args[0].empty())
        return reportUsage("restore takes one FILE", kRestoreUsage);
    // The file is checked before the device is touched.
    archive::CBakFileV2 loaded;
    // Any load failure is reported as kResultInvalid, with loadFailure's reason in the text,
    // before a session is opened.
    if (const std::int32_t code = loaded.Load(args[0]); code != archive::kBakOk)
        return reportFailure(options, "restore", app::kResultInvalid,
                             "cannot restore " + args[0] + ": " + loadFailure(code) + " (result " +
                                 std::to_string(app::kResultInvalid) + ")");
    DeviceSession session(options);
    if (const int status = connectSession(session, "restore", kRestoreUsage, options); status != kExitOk)
        return status;
    return restoreLoaded(session, loaded, args[0], "restore", options);
}

// For callers that already hold a connected session; failures and success are reported under the
// command name apply.
int restoreBackup(DeviceSession &session, const std::filesystem::path &file, const GlobalOptions &options)
{
    archive::CBakFileV2 loaded;
    if (const std::int32_t code = loaded.Load(file); code != archive::kBakOk)
        return reportFailure(options, "apply", app::kResultInvalid,
                             "cannot restore " + file.string() + ": " + loadFailure(code) + " (result " +
                                 std::to_string(app::kResultInvalid) + ")");
    return restoreLoaded(session, loaded, file.string(), "apply", options);
}

} // namespace qvr::cli
