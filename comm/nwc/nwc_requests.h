// Requests of the network configuration protocol that carry a payload, written into a caller's
// buffer. Pure functions; each returns the whole datagram, or an empty span when it does not fit.
// The kind letter is the caller's: 'S' for a device addressed by IP, 'I' by MAC address.
#pragma once

#include "comm/public/nwc.h"
#include "comm/nwc/nwc_datagram.h"

#include <string_view>

namespace qvr::comm::nwc {

using ConstDnsRecord = std::span<const std::uint8_t, NWC_DNS_RECORD_SIZE>;

/* A bare request: header only, or header and payload. */
Bytes buildRequest(Buffer out, char kind, std::uint16_t cls, std::uint16_t command, Bytes payload = {});

/* The three session steps, told apart by the three bytes after the MAC address. */
enum class SessionStep { Authenticate, Close, Commit };

/* Session request: MAC, the step's three bytes, password length (16-bit), password. */
Bytes buildSessionRequest(Buffer out, char kind, const Mac &mac, SessionStep step, std::string_view password);

/* TCP/IP settings: 0x01, MAC, mode, address, mask, gateway (21 bytes). */
Bytes buildTcpIpRequest(Buffer out, char kind, const Mac &mac, const TcpIpSettings &settings);

/* Wireless security: MAC, authentication, encryption, key index (9 bytes). */
Bytes buildWirelessSecurityRequest(Buffer out, char kind, const Mac &mac, const WirelessSettings &settings);

/* Wireless keys: MAC, key length, then the four key slots of 15 bytes each (present flag and 14
 * key bytes). A slot that is not present goes out as zeros, and only the first key-length bytes of
 * a present key are sent, so nothing but the keys themselves leaves the caller's record. */
Bytes buildWirelessKeysRequest(Buffer out, char kind, const Mac &mac, const WirelessSettings &settings);

/* Location or administrator text: 256 bytes, the text NUL-terminated and zero-padded. The text
 * must be at most 255 bytes (else the request is empty). */
Bytes buildTextRequest(Buffer out, char kind, std::uint16_t command, std::string_view text);

/* DNS names: 317 payload bytes, the record's first two bytes and then its host and domain texts, in
 * the places the device's own reply uses. The request is shorter than the reply's names area: the
 * area's last two bytes (the tail of the domain text's padding) are not sent. */
Bytes buildDnsNamesRequest(Buffer out, char kind, ConstDnsRecord record);

/* DNS servers: the record's two flag bytes, the server count and that many IPv4 addresses. The
 * count must be at most 8 (else the request is empty). */
Bytes buildDnsServersRequest(Buffer out, char kind, ConstDnsRecord record);

} // namespace qvr::comm::nwc
