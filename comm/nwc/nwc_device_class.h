// Requests of the device class: the status and buffer of the device behind the network
// interface. The caller holds the module lock.
#pragma once

#include "comm/nwc/nwc_state.h"

namespace qvr::comm::nwc {

/* NWCGetASB: 12 status bytes. */
int getAsb(ModuleState &state, std::uint32_t ip, std::uint8_t *out);
/* NWCGetRxName: 32 bytes of name. */
int getRxName(ModuleState &state, std::uint32_t ip, char *out);
/* NWCGetOnline: the online byte (0..255), or an error code. */
int getOnline(ModuleState &state, std::uint32_t ip);
/* NWCGetBufferSize: the two sizes. */
int getBufferSize(ModuleState &state, std::uint32_t ip, std::uint32_t *a, std::uint32_t *b);
/* NWCGetConnectionIP: the IPv4 address (network order) connected to the device. */
int getConnectionIp(ModuleState &state, std::uint32_t ip, std::uint8_t *out);

/* NWCReset, NWCClearBuffer, NWCForceSend, NWCClearTimeout: a control request; NWC_OK for
 * result 0, else NWC_ERR_REPLY. */
int control(ModuleState &state, std::uint32_t ip, std::uint16_t command, Bytes payload = {});

} // namespace qvr::comm::nwc
