// What qvrctl tells the operator about a result code: one table for every command, where each code
// has one name and one meaning.
#pragma once

#include <cerrno>
#include <string>

namespace qvr::cli {

/* Results of qvrctl's own checks, beside the program's codes, with numbers no other layer uses. */
inline constexpr int kResultUnknownModel = -1110;     // the device names a model this program does not know
inline constexpr int kResultNoDisplaySupport = -1111; // the printer does not support a customer display
inline constexpr int kResultModelMismatch = -1112;    // a settings file for another model than the display's

/* The code's name, as --json reports it ("TIMEOUT"); "UNKNOWN" for a code the table lacks. */
const char *resultName(int code);

/* The cause in words an operator can act on. */
std::string resultMessage(int code);

/* The cause of a failed open of `port` from the system's error number, with the library's text for
 * it (the system's error and the device node): permission denied and the group to join, port busy,
 * no such device, nothing answering. The library's text alone for any other number; empty when
 * there is neither. */
std::string openFailureMessage(int systemError, const std::string &systemText, const std::string &port);

} // namespace qvr::cli
