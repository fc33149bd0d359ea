// Parsers of the replies of the network configuration protocol. Pure functions over the bytes
// actually received: a field is read only when the reply holds it, and an output is written only
// once the whole reply has been found good. Each returns NWC_OK or a negative NWC_ERR_* code
// (NWC_ERR_REPLY for a reply that is too short or carries a non-zero result).
#pragma once

#include "comm/public/nwc.h"
#include "comm/nwc/nwc_datagram.h"

namespace qvr::comm::nwc {

using DnsRecord = std::span<std::uint8_t, NWC_DNS_RECORD_SIZE>;

/* Where the device's MAC address sits in replies that a by-MAC request filters on. */
inline constexpr std::size_t kIdentityMacOffset = 54;
inline constexpr std::size_t kTcpIpMacOffset = 15;
inline constexpr std::size_t kSessionMacOffset = 14;

/* Identity of a device, from the reply to the search and to the identity query. */
struct Identity {
    std::uint16_t result = 0;
    char name[33] = {};           /* 32 bytes of the reply, always NUL-terminated */
    std::uint32_t value46 = 0;    /* kept, not interpreted */
    std::uint16_t hwVersion = 0;
    std::uint16_t swVersion = 0;
    Mac mac{};
    std::uint32_t value60 = 0;    /* kept, not interpreted */
    std::uint32_t value64 = 0;    /* kept, not interpreted */
    std::uint8_t extension[4] = {}; /* extended replies only */
    std::uint32_t capabilities = 0; /* extended replies only */
    bool wireless = false;        /* extended reply whose second extension byte is 2 */
};

/* The identity: result 0 with at least 68 bytes, or result 0xE000 with the extended fields
 * (76 bytes). */
int parseIdentity(Bytes reply, Identity &out);

/* A device found by the search: the sender's address (network order) and its identity. */
struct DeviceRecord {
    std::uint32_t ip = 0;
    Identity identity;
};

/* Whether the search lists a device that answered with this reply: a good identity with result 0
 * and a name beginning with "NX", or an extended one whose capability flags have bit 0x4. */
bool parseSearchReply(Bytes reply, std::uint32_t sender, DeviceRecord &out);

/* NicInfo of an identity, reporting the given address. */
NicInfo toNicInfo(const Identity &identity, std::uint32_t ip);

/* The MAC address of the session's identity exchange (at least 25 bytes, result 0). */
int parseSessionMac(Bytes reply, Mac &out);

/* TCP/IP settings (at least 35 bytes, result 0); a mode of 0 reads as 0x8000. */
int parseTcpIp(Bytes reply, TcpIpSettings &out);

/* Wireless mode and network name (at least 80 bytes, result 0). */
int parseWirelessMode(Bytes reply, WirelessSettings &out);

/* Wireless authentication, encryption and key index (at least 34 bytes, result 0); the key length
 * follows from the encryption. The keys themselves are never read. */
int parseWirelessSecurity(Bytes reply, WirelessSettings &out);

/* Wi-Fi status (at least 64 bytes, result 0) into 45 bytes: byte 20, the 16-bit value at 21 (in
 * host order), bytes 23 to 25, four bytes from 26, two from 30, 32 from 32, then a NUL. */
int parseWiFiStatus(Bytes reply, std::span<std::uint8_t, 45> out);

/* Location or administrator text (at least 270 bytes, result 0): 256 bytes, the last one always
 * NUL so the output is a terminated string. */
int parseText(Bytes reply, std::span<char, 256> out);

/* DNS names into the record (at least 333 bytes, result 0): record bytes 0-1 and 2-318. */
int parseDnsNames(Bytes reply, DnsRecord record);

/* DNS servers into the record (result 0): flags, count (more than 8: NWC_ERR_UNEXPECTED) and the
 * count's addresses, all of which the reply must hold. */
int parseDnsServers(Bytes reply, DnsRecord record);

/* Device class replies, all needing result 0. */
int parseAsb(Bytes reply, std::span<std::uint8_t, 12> out);       /* at least 27 bytes */
int parseRxName(Bytes reply, std::span<char, 32> out);            /* at least 184 bytes */
int parseBufferSize(Bytes reply, std::uint32_t &a, std::uint32_t &b); /* at least 22 bytes */
int parseConnectionIp(Bytes reply, std::span<std::uint8_t, 4> out); /* at least 18 bytes */
/* The online byte (0..255), or an error code; at least 15 bytes. */
int parseOnline(Bytes reply);
/* A control request's reply: NWC_OK for result 0. */
int parseControlReply(Bytes reply);

} // namespace qvr::comm::nwc
