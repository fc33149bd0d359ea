// Options that apply to every qvrctl command.
#pragma once

#include <string>

namespace qvr::cli {

struct GlobalOptions {
    std::string port;    // --port TYPE,NAME[,...]; empty: the first saved port
    bool json = false;   // machine-readable output
    int timeoutMs = -1;  // reply time-out; -1 keeps each command's default
    bool trace = false;  // wire trace on standard error
};

/* Exit codes of qvrctl. */
enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

} // namespace qvr::cli
