// What qvrctl tells the operator about a result code: one table for every command.
#pragma once

#include <string>

namespace qvr::cli {

/* Results of qvrctl's own checks, beside the program's codes. */
inline constexpr int kResultUnknownModel = -1102;     // the device names a model this program does not know
inline constexpr int kResultNoDisplaySupport = -1103; // the printer does not support a customer display

/* The cause in words an operator can act on. */
std::string resultMessage(int code);

/* The cause of a failed open, from the library's text for it (the system's error and the device
 * node): port busy, permission denied and what to do, or the text itself. Empty when there is none. */
std::string openFailureMessage(const std::string &systemText);

} // namespace qvr::cli
