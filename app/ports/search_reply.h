// The network page's device search: the request it broadcasts and the test a reply must pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvr::ports {

/* UDP port of the network configuration protocol. */
inline constexpr std::uint16_t kSearchPort = 3289;
/* Largest reply read. */
inline constexpr std::size_t kSearchReplyMax = 512;

/* "KAVELP" followed by eight zero bytes. */
std::array<std::uint8_t, 14> SearchRequest();

/* A reply to the search: the request's 14 bytes with byte 5 in lower case, byte 10 0 or 0xE0 and
 * bytes 12-13 the big-endian length of the rest; then either bytes 10-11 zero and "NX-K" at 14, or
 * byte 10 0xE0, byte 11 zero and byte 75 equal to 4. Only the datagram's own bytes are read. */
bool IsSearchReply(const std::uint8_t *bytes, std::size_t length);

} // namespace qvr::ports
