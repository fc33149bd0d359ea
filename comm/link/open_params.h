// The device I/O library's open parameters for a port record: the port type's connection, the COM,
// LPT or USB index, the serial line settings and the network address.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "comm/public/port_record.h"
#include "comm/rkccc/rkcccapi.h"

namespace qvr::comm {

/* A dotted IPv4 address of exactly four decimal numbers 0..255, in order a.b.c.d. */
bool parseDottedAddress(std::u16string_view text, std::array<std::uint8_t, 4> &address);

/* The I/O library's open parameters for a port. False, with the reason in error, for an unknown
 * port type, a COM number outside 1..32, an LPT number outside 1..9, a serial speed the library has
 * no code for, or a network address that is not four dotted numbers. */
bool buildOpenParams(const PortRecord &port, OpenParams &params, std::string &error);

} // namespace qvr::comm
