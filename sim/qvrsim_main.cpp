// qvrsim: the virtual display. Plays the device on its transports and the network configuration
// responder until SIGINT or SIGTERM.
#include "sim/display/display_model.h"
#include "sim/network/nwc_responder.h"
#include "sim/printer/printer_model.h"
#include "sim/qvrsim_options.h"
#include "sim/transport/transport_pty.h"
#include "sim/transport/transport_server.h"
#include "sim/transport/transport_tcp.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

using namespace qvr::sim;

// Builds the device the transports play, chosen by role. The printer-nodisplay role gets a printer
// with a null display. Every other role builds the display first. The display is returned as the
// device itself for the display role, or handed to the printer as the display behind it. When
// display creation fails, the null pointer is returned with `error` as DisplayModel::create left
// it.
std::unique_ptr<DeviceModel> createModel(const QvrsimOptions &options, std::string &error)
{
    if (options.role == SimRole::printerWithoutDisplay)
        return PrinterModel::create(options.printer, nullptr, error);
    auto display = DisplayModel::create(options.display, error);
    if (!display || options.role == SimRole::display)
        return display;
    return PrinterModel::create(options.printer, std::move(display), error);
}

/* The addresses the network configuration responder listens or plays at: a TCP transport there
 * needs no identity responder of its own. */
std::vector<Ipv4> nwcAddresses(const std::optional<NwcResponderConfig> &nwc)
{
    std::vector<Ipv4> addresses;
    if (nwc) {
        addresses.push_back(nwc->listen.address);
        for (const NwcInterfaceConfig &interface : nwc->interfaces)
            addresses.push_back(interface.address);
    }
    return addresses;
}

// Builds, in order, the model, one transport per --pty link, one per --tcp endpoint, and the
// output files. Every transport shares the same baud and fault settings. The first failure returns
// null with its reason in `error`; whatever was already built is released by its owning pointers.
std::unique_ptr<SimServer> createServer(const QvrsimOptions &options, const std::vector<Ipv4> &answered,
                                        std::string &error)
{
    auto model = createModel(options, error);
    if (!model)
        return nullptr;
    StreamSettings settings{options.baud, options.faults};
    std::vector<std::unique_ptr<StreamTransport>> transports;
    for (const auto &link : options.ptys) {
        auto pty = PtyTransport::open(link, settings, error);
        if (!pty)
            return nullptr;
        transports.push_back(std::move(pty));
    }
    std::string deviceName = options.role == SimRole::display ? options.display.model : options.printer.name;
    for (const Endpoint &endpoint : options.tcps) {
        std::optional<NwcInterfaceConfig> identity;
        if (!options.noNwc && std::find(answered.begin(), answered.end(), endpoint.address) == answered.end()) {
            identity = NwcInterfaceConfig::defaults(endpoint.address);
            // The device name is the display model or the printer name, depending on the role. It
            // is cut to kNwcNameSize bytes to fit the identity's rx-name.
            identity->state.device.rxName = deviceName.substr(0, kNwcNameSize);
        }
        auto tcp = TcpTransport::open(endpoint, settings, std::move(identity), error);
        if (!tcp)
            return nullptr;
        transports.push_back(std::move(tcp));
    }
    auto outputs = SimOutputs::open(options.outputs, error);
    if (!outputs)
        return nullptr;
    return std::make_unique<SimServer>(std::move(model), std::move(transports), std::move(outputs));
}

} // namespace

int main(int argc, char **argv)
{
    // These views point into argv, which scrubPasswords overwrites in place a few steps later.
    // Clearing them first leaves nothing that reads the blanked text.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string error;
    auto options = parseQvrsimOptions(args, error);
    args.clear();
    scrubPasswords(argc, argv);
    if (!options) {
        std::fprintf(stderr, "qvrsim: %s\n\n%s", error.c_str(), qvrsimUsage().c_str());
        // A bad command line exits with status 2 and prints the usage text. Failures to open or
        // start exit with status 1.
        return 2;
    }
    if (options->help) {
        std::fputs(qvrsimUsage().c_str(), stdout);
        return 0;
    }

    // The serving threads inherit the blocked signals, so they reach only sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // This runs before the responder and server threads are started below, because a thread takes
    // the signal mask it has when it is created.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Computed before options->nwc is moved into the responder. After the move, the optional's
    // content can no longer be relied on.
    std::vector<Ipv4> answered = nwcAddresses(options->nwc);
    std::unique_ptr<NwcResponder> responder;
    if (options->nwc) {
        responder = NwcResponder::open(std::move(*options->nwc), error);
        if (!responder) {
            std::fprintf(stderr, "qvrsim: %s\n", error.c_str());
            return 1;
        }
        if (!responder->start()) {
            std::fprintf(stderr, "qvrsim: cannot start the responder thread\n");
            return 1;
        }
    }

    std::unique_ptr<SimServer> server;
    if (!options->ptys.empty() || !options->tcps.empty()) {
        server = createServer(*options, answered, error);
        if (!server) {
            std::fprintf(stderr, "qvrsim: %s\n", error.c_str());
            return 1;
        }
        if (!server->start()) {
            std::fprintf(stderr, "qvrsim: cannot start the serving thread\n");
            return 1;
        }
    }

    if (responder) {
        for (std::size_t i = 0; i < responder->interfaceCount(); ++i) {
            // An interface that the empty password opens is reported as having no password.
            std::string line = describeInterface(responder->state(i), responder->interfaceEndpoint(i),
                                                 !responder->passwordMatches(i, ""));
            std::printf("%s\n", line.c_str());
        }
    }
    if (server)
        for (const std::string &line : server->describeTransports())
            std::printf("%s\n", line.c_str());
    // The ready line names what is played. Without a server, only the network interfaces run,
    // whatever the role says.
    std::string played = "network interfaces only";
    if (server && options->role == SimRole::display)
        played = "display " + options->display.model;
    else if (server && options->role == SimRole::printer)
        played = "printer " + options->printer.name + " with display " + options->display.model;
    else if (server)
        played = "printer " + options->printer.name + " without display";
    std::printf("qvrsim ready: %s\n", played.c_str());
    std::fflush(stdout);

    int signal = 0;
    // Waits here until SIGINT or SIGTERM. The server is then stopped before the responder.
    sigwait(&stopSignals, &signal);
    if (server)
        server->stop();
    if (responder)
        responder->stop();
    return 0;
}
