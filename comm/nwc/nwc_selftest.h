// The network self-test: one SNMP version 1 set request to UDP port 161 that makes the device run
// its self-test. The reply is not waited for.
//
// The device keeps its self-test variable under its maker's private enterprise tree:
// 1.3.6.1.4.1.<kDeviceEnterpriseNumber>.1.1.3.1.1.35.0, an INTEGER. The enterprise number is a
// property of the device.
#pragma once

#include "comm/nwc/nwc_datagram.h"
#include "comm/nwc/nwc_state.h"

#include <string_view>

namespace qvr::comm::nwc {

inline constexpr std::uint32_t kDeviceEnterpriseNumber = 3377;
inline constexpr std::uint16_t kSnmpPort = 161;
inline constexpr std::uint32_t kSelfTestRequestId = 0x001122;
/* Longest community the request carries. */
inline constexpr std::size_t kMaxCommunity = 255;

/* The SNMP set request (BER): version 1, the community, request id 0x001122, error status and
 * index 0, one variable binding of the self-test object to value. Empty when the community is
 * longer than kMaxCommunity or the request does not fit out. */
Bytes buildSelfTestRequest(Buffer out, std::string_view community, int value);

/* NWCSelfTest: NWC_OK once the request has gone out; NWC_ERR_SOCKET or NWC_ERR_SEND when it
 * could not be sent, NWC_ERR_ARGUMENT when the configured community is too long. */
int selfTest(std::uint32_t ip, int value);

} // namespace qvr::comm::nwc
