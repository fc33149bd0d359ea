// qvrctl net: find network interfaces and read or change their network settings.
#pragma once

#include "cli/cli_options.h"

#include <string>
#include <vector>

namespace qvr::cli {

/* Runs "net discover|show|set ..." (args start after "net"); returns an ExitCode. */
int runNetCommand(const std::vector<std::string> &args, const GlobalOptions &options);

} // namespace qvr::cli
