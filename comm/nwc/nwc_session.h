// The password-protected session through which every setting is changed: an identity exchange
// that yields the device's MAC address, then authenticate, and either close (the change is done)
// or commit (the device keeps the change and restarts).
#pragma once

#include "comm/nwc/nwc_exchange.h"
#include "comm/nwc/nwc_requests.h"
#include "comm/nwc/nwc_state.h"

#include <chrono>
#include <string_view>

namespace qvr::comm::nwc {

/* A caller's password: NWC_ERR_ARGUMENT when null, NWC_ERR_PASSWORD when longer than 16
 * characters, else NWC_OK with out viewing it. */
int checkPassword(const char *password, std::string_view &out);

class Session {
public:
    explicit Session(Exchange &exchange) : exchange_(exchange) {}

    /* The identity exchange; a device addressed by MAC must show its MAC address in the reply.
     * NWC_OK, NWC_ERR_REPLY, or an exchange failure. */
    int begin();

    /* NWC_OK; NWC_ERR_PASSWORD when the device rejects the password, NWC_ERR_REFUSED for any other
     * non-zero result; or an exchange failure. */
    int authenticate(std::string_view password);
    /* NWC_OK; NWC_ERR_REFUSED for a non-zero result; or an exchange failure. */
    int close(std::string_view password);
    /* As close; password is the one the device keeps from now on. */
    int commit(std::string_view password);

    const Mac &mac() const { return mac_; }

private:
    int step(SessionStep step, std::string_view password);

    Exchange &exchange_;
    Mac mac_{};
};

/* How long a device takes to restart after a commit. */
inline constexpr std::chrono::milliseconds kRestartTime{5000};

/* After a change that ends in a commit: when result is NWC_OK the device restarts, so this releases
 * the module lock (other calls, NWCGetLastError among them, go on meanwhile) and waits for the
 * restart on the program's clock. Returns result. */
int awaitRestart(ModuleLock &lock, int result);

} // namespace qvr::comm::nwc
