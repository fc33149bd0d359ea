// Changes of a device's network settings, each in a password-protected session. Arguments are
// checked before anything is sent. The caller holds the module lock.
#pragma once

#include "comm/public/nwc.h"
#include "comm/nwc/nwc_state.h"

namespace qvr::comm::nwc {

/* NWCSetSettingsByIP (mac null) and NWCSetSettingsByMAC: checks the records, sends the given ones
 * and commits (the whole sequence once more when the commit fails); the caller then waits for the
 * device's restart (awaitRestart). */
int setSettings(ModuleState &state, std::uint32_t ip, const Mac *mac, const TcpIpSettings *tcp,
                const WirelessSettings *wl, const char *password);

/* NWCSetLocation (kCmdLocation) and NWCSetAdmin (kCmdAdmin): a text of at most 255 bytes. */
int setText(ModuleState &state, std::uint32_t ip, std::uint16_t command, const char *text, const char *password);

/* NWCSetDNS: the 354-byte record, at most 8 servers; commits, and the caller waits for the device's
 * restart (awaitRestart). */
int setDns(ModuleState &state, std::uint32_t ip, const std::uint8_t *record, const char *password);

/* NWCChangePasswd: authenticates with the old password and commits with the new one. */
int changePassword(ModuleState &state, std::uint32_t ip, const char *oldPassword, const char *newPassword);

} // namespace qvr::comm::nwc
