// Turns the open parameters into a connection of the requested type.
#pragma once

#include "comm/rkccc/open_result.h"

#include <chrono>

namespace qvr::rkccc {

/* What the parameters name: equal texts mean the same device with the same line settings. */
std::string targetOf(const OpenParams &params);

/* Opens the connection the parameters name (any type but RKCCC_CONN_INIT). */
OpenResult openTarget(const OpenParams &params);

/* The wait the parameters allow for a connection and for a stalled write. */
std::chrono::milliseconds timeoutOf(const OpenParams &params);

} // namespace qvr::rkccc
