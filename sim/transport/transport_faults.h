// Faults the virtual display can be told to show on its byte streams (--fault), so tests can see
// how the host copes with a device that misbehaves.
#pragma once

#include "sim/device_model.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvr::sim {

struct SimFaults {
    bool silent = false;     // accepts everything, answers nothing
    bool garbage = false;    // every answer byte is replaced by a wrong one
    std::optional<std::uint64_t> dropAfter; // closes a connection after this many received bytes
    bool badBlock = false;   // a multi-block reply carries a wrong header byte (the models do it)
    std::chrono::milliseconds slow{0}; // every answer goes out this much later
    bool refuseOpen = false; // connections are reset at once; a pseudo-terminal cannot be opened
    bool refuseFileWrite = false; // the display refuses every device file write (the models do it)
};

/* Adds one fault named as --fault takes it: "silent", "garbage", "drop-after=N", "bad-block",
 * "slow=MS", "refuse-open", "refuse-file-write". False, with the reason in `error`, for anything else. */
bool addFault(SimFaults &faults, std::string_view text, std::string &error);

/* The faults as a short text for the readiness line ("none" without any). */
std::string describeFaults(const SimFaults &faults);

/* What the garbage fault sends instead of an answer: every byte changed, the length kept. */
void garble(Bytes &bytes);

} // namespace qvr::sim
