// Queries of a device's network interface: identity, TCP/IP and wireless settings, Wi-Fi status,
// location and administrator texts, DNS. The caller holds the module lock.
#pragma once

#include "comm/public/nwc.h"
#include "comm/nwc/nwc_exchange.h"
#include "comm/nwc/nwc_replies.h"

namespace qvr::comm::nwc {

/* The identity query on an open exchange (by MAC: the reply must show the MAC address). */
int queryIdentity(Exchange &exchange, Identity &out);

/* NWCGetNICInfo: the identity of the device at ip, reporting ip as its address. */
int getNicInfo(ModuleState &state, std::uint32_t ip, NicInfo *out);

/* NWCGetSettingsByIP (mac null) and NWCGetSettingsByMAC. Both outputs are zeroed first; the
 * wireless record is read only from a wireless device. */
int getSettings(ModuleState &state, std::uint32_t ip, const Mac *mac, TcpIpSettings *tcp, WirelessSettings *wl);

/* NWCGetWiFiStatus: 45 bytes, see parseWiFiStatus. */
int getWiFiStatus(ModuleState &state, std::uint32_t ip, std::uint8_t *out);

/* NWCGetLocation (kCmdLocation) and NWCGetAdmin (kCmdAdmin): 256 bytes, NUL-terminated. */
int getText(ModuleState &state, std::uint32_t ip, std::uint16_t command, char *out);

/* NWCGetDNS: the 354-byte record, zeroed first. */
int getDns(ModuleState &state, std::uint32_t ip, std::uint8_t *record);

} // namespace qvr::comm::nwc
