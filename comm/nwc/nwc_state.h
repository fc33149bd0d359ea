// The module state that the network configuration functions share, and the one process-wide lock
// that guards it: overlapping calls from several threads are served one after the other. The last
// socket error belongs to each calling thread.
#pragma once

#include "comm/nwc/nwc_datagram.h"
#include "comm/nwc/nwc_replies.h"

#include <array>
#include <mutex>
#include <vector>

namespace qvr::comm::nwc {

inline constexpr int kDefaultTimeoutSeconds = 6;
inline constexpr int kDefaultTries = 2;

struct ModuleState {
    /* Requests are written here; one that carried a password or key is wiped after its exchange. */
    std::array<std::uint8_t, kMaxDatagram> send{};
    /* Datagrams are received here; only the bytes of the current datagram are ever looked at. */
    std::array<std::uint8_t, kMaxDatagram> receive{};
    /* Reply time-out of one try, in seconds. */
    int timeoutSeconds = kDefaultTimeoutSeconds;
    /* Tries per exchange. */
    int tries = kDefaultTries;
    /* Devices listed by the last search. */
    std::vector<DeviceRecord> devices;
};

/* errno of the calling thread's last failed socket call. */
int &lastError();

/* Holds the module lock until it is released or goes out of scope, and gives access to the state
 * while it is held. */
class ModuleLock {
public:
    ModuleLock();
    ModuleLock(const ModuleLock &) = delete;
    ModuleLock &operator=(const ModuleLock &) = delete;

    ModuleState &state();
    /* Lets other calls in, for a wait that needs no state. */
    void release() { guard_.unlock(); }

private:
    std::unique_lock<std::mutex> guard_;
};

} // namespace qvr::comm::nwc
