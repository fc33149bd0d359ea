// Network devices: a TCP connection to the device's data port.
#pragma once

#include "comm/rkccc/open_result.h"

#include <array>
#include <chrono>
#include <cstdint>

namespace qvr::rkccc {

/* Connects to a.b.c.d on the data port, waiting up to timeout. A device that refuses the connection
 * or does not accept it in time gives RKCCC_NO_ANSWER. */
OpenResult openNetwork(const std::array<std::uint8_t, 4> &address, std::uint16_t port,
                       std::chrono::milliseconds timeout);

} // namespace qvr::rkccc
