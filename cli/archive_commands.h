// qvrctl backup and restore: the backup and restore page's jobs from the command line.
#pragma once

#include "cli/cli_options.h"

#include <string>
#include <vector>

namespace qvr::cli {

/* "backup FILE" and "restore FILE" (args start after the command's name); an ExitCode. */
int runBackupCommand(const std::vector<std::string> &args, const GlobalOptions &options);
int runRestoreCommand(const std::vector<std::string> &args, const GlobalOptions &options);

const char *backupUsage();
const char *restoreUsage();

} // namespace qvr::cli
