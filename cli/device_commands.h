// qvrctl's device commands: ports, identify, info, text, selftest, slideshow run|stop,
// current-settings.
#pragma once

#include "cli/cli_options.h"

#include <string>
#include <vector>

namespace qvr::cli {

/* True when name is one of the commands below. */
bool isDeviceCommand(const std::string &name);

/* Runs the command (args start after its name); an ExitCode. */
int runDeviceCommand(const std::string &name, const std::vector<std::string> &args, const GlobalOptions &options);

/* The command's usage text, for --help. */
const char *deviceCommandUsage(const std::string &name);

} // namespace qvr::cli
