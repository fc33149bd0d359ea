// Starting a helper program of the program folder as its own process.
#pragma once

#include <filesystem>
#include <sys/types.h>

namespace qvr::platform {

/* Starts the program with no arguments in a process group of its own, with no open files but
 * standard input, output and error on /dev/null; its process id, or -1 when it could not start. */
pid_t startDetachedProgram(const std::filesystem::path &program);

} // namespace qvr::platform
