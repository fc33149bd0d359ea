// Identification of the network interface behind a network port, for the port's description: its
// MAC address, interface name and versions, and whether the device answers the identity and the
// settings queries.
#pragma once

#include <cstdint>
#include <string>

namespace qvr::comm::nwc {

struct InterfaceIdentity {
    bool identityAnswered = false; /* the identity query succeeded; the texts below are set */
    bool settingsAnswered = false; /* the settings query succeeded as well */
    std::string portInfo;          /* MAC address, "00:11:22:AA:BB:CC" */
    std::string ifName;            /* interface name, UTF-8 */
    std::string ifVersion;         /* hardware version, "1.02" */
    std::string ifSoftVer;         /* software version */
};

/* Identifies the interface at ip (network order). Takes the module lock for the whole
 * identification, so it runs between, never inside, other network configuration calls. */
InterfaceIdentity identifyInterface(std::uint32_t ip);

/* The interface name by hardware version: a wired interface from the version table, a wireless
 * one of version 0x1400 and above "Wi-Fi I/F", below that the device's own name (rxName, when it
 * gave a non-empty one) or "NX-W Series". */
std::string interfaceName(std::uint16_t hwVersion, bool wireless, const std::string *rxName);

/* A version as "%X.%02X" of its high and low byte. */
std::string versionText(std::uint16_t version);

} // namespace qvr::comm::nwc
