// qvrsim: the virtual display. Plays the network configuration responder until SIGINT or SIGTERM.
#include "sim/nwc_responder.h"
#include "sim/qvrsim_options.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>

int main(int argc, char **argv)
{
    using namespace qvr::sim;

    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string error;
    auto options = parseQvrsimOptions(args, error);
    args.clear();
    scrubPasswords(argc, argv);
    if (!options) {
        std::fprintf(stderr, "qvrsim: %s\n", error.c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(qvrsimUsage().c_str(), stdout);
        return 0;
    }

    // The serving thread inherits the blocked signals, so they reach only sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto responder = NwcResponder::open(std::move(*options->nwc), error);
    if (!responder) {
        std::fprintf(stderr, "qvrsim: %s\n", error.c_str());
        return 1;
    }
    if (!responder->start()) {
        std::fprintf(stderr, "qvrsim: cannot start the responder thread\n");
        return 1;
    }
    for (std::size_t i = 0; i < responder->interfaceCount(); ++i) {
        std::string line = describeInterface(responder->state(i), responder->interfaceEndpoint(i),
                                             !responder->passwordMatches(i, ""));
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    responder->stop();
    return 0;
}
