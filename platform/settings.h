// Machine settings that tests and installations override.
//
// Each setting is read from the environment variable of the same name, else from the settings file
// "KAVEL/QVR.ini" (section "Settings") in the all-users data folder, else its default.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qvr::platform {

/* The address that a broadcast request goes to (QVR_BROADCAST_ADDR, default 255.255.255.255),
 * as a dotted IPv4 text. */
std::string broadcastAddress();
/* The TCP data port of a network device (QVR_NET_DATA_PORT, default 9100). */
std::uint16_t netDataPort();
/* The community of the network self-test request (QVR_SNMP_COMMUNITY, default "dirir").
 * A secret: never print or log it. */
std::string snmpCommunity();

/* The machine settings file. */
std::filesystem::path settingsFile();

/* A setting by name: environment, then settings file, then fallback. */
std::string setting(const char *name, const std::string &fallback);

} // namespace qvr::platform
