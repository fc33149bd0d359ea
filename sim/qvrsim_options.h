// Command line of the qvrsim program.
#pragma once

#include "sim/nwc_responder.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::sim {

struct QvrsimOptions {
    bool help = false;
    std::optional<NwcResponderConfig> nwc;
};

/* Parses the arguments after the program name. Nothing, with the reason in `error`, for an
 * unknown option, a missing value, a value that does not parse or an address outside loopback.
 * Reasons never quote a password. */
std::optional<QvrsimOptions> parseQvrsimOptions(const std::vector<std::string_view> &args, std::string &error);

/* The --help text. */
std::string qvrsimUsage();

/* Blanks the values of password fields in the arguments in place, so they no longer show in the
 * process list. */
void scrubPasswords(int argc, char **argv);

/* One line describing a played interface, without its password. */
std::string describeInterface(const NwcInterfaceState &state, const Endpoint &endpoint, bool hasPassword);

} // namespace qvr::sim
