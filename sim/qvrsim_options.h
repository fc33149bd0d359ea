// Command line of the qvrsim program.
#pragma once

#include "sim/display/display_model.h"
#include "sim/network/nwc_responder.h"
#include "sim/printer/printer_model.h"
#include "sim/outputs/sim_outputs.h"
#include "sim/transport/transport_faults.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::sim {

enum class SimRole { display, printer, printerWithoutDisplay };

struct QvrsimOptions {
    bool help = false;
    /* The network configuration responder on its own (--nwc). */
    std::optional<NwcResponderConfig> nwc;

    SimRole role = SimRole::display;
    DisplayOptions display;  // also the display behind a printer
    PrinterOptions printer;

    std::vector<std::filesystem::path> ptys;
    std::vector<Endpoint> tcps;
    /* No identity responder beside the TCP transports. */
    bool noNwc = false;
    unsigned baud = 0;
    SimFaults faults;
    SimOutputPaths outputs;
};

/* Parses the arguments after the program name. Nothing, with the reason in `error`, for an
 * unknown option, a missing value, a value that does not parse or an address outside loopback.
 * Files named by --userdata, --state-in and the password options are read here. Reasons never
 * quote a password. */
std::optional<QvrsimOptions> parseQvrsimOptions(const std::vector<std::string_view> &args, std::string &error);

/* The --help text. */
std::string qvrsimUsage();

/* Blanks the values of password fields in the arguments in place, so they no longer show in the
 * process list. */
void scrubPasswords(int argc, char **argv);

/* One line describing a played interface, without its password. */
std::string describeInterface(const NwcInterfaceState &state, const Endpoint &endpoint, bool hasPassword);

/* The name of a role as --role takes it. */
std::string roleName(SimRole role);

} // namespace qvr::sim
