// qvrctl record and apply: a writing command collected into a version 1 settings file instead of
// being sent, and such a file (or a version 2 backup) sent to a display.
#pragma once

#include "cli/cli_options.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qvr::cli {

class DeviceSession;

/* "record FILE COMMAND ..." and "apply FILE" (args start after the command's name); an ExitCode. */
int runRecordCommand(const std::vector<std::string> &args, const GlobalOptions &options);
int runApplyCommand(const std::vector<std::string> &args, const GlobalOptions &options);

const char *recordUsage();
const char *applyUsage();

/* Restores a version 2 backup file to the identified display of the session, reporting as every
 * command does; an ExitCode. Provided by the backup and restore jobs' command. */
int restoreBackup(DeviceSession &session, const std::filesystem::path &file, const GlobalOptions &options);

} // namespace qvr::cli
