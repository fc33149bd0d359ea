// The search for devices: one request, then every answer until the network falls quiet.
//
// A search ends when no datagram has arrived for the idle period, and at the latest
// kSearchCapIdlePeriods idle periods after the request went out, so a stream of datagrams cannot
// keep it going. It lists at most kMaxSearchDevices devices, each MAC address once (the first
// answer counts). The caller holds the module lock.
#pragma once

#include "comm/public/nwc.h"
#include "comm/nwc/nwc_state.h"

namespace qvr::comm::nwc {

inline constexpr int kDefaultSearchSeconds = 5;
inline constexpr int kSearchCapIdlePeriods = 3;
inline constexpr std::size_t kMaxSearchDevices = 256;

/* NWCListUp: replaces the device list; the number of devices found, or an error code. */
int listUp(ModuleState &state, std::uint32_t ip, int seconds);

/* NWCGetNIC: entry index of the device list. */
int getNic(const ModuleState &state, int index, NicInfo *out);

} // namespace qvr::comm::nwc
