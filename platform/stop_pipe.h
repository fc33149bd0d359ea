// The stop pipe of the stopper program: a FIFO in the per-user runtime folder on which the stopper
// waits. The program that started it tells it to finish with one 4-byte little-endian value.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qvr::platform {

inline constexpr std::uint32_t kServiceStopRequest = 0xFFFFFFFFu;

std::filesystem::path stopPipePath();

/* Writes the stop request into the pipe when it exists and a stopper reads it; false otherwise.
 * Never creates the pipe and never blocks. */
bool sendStopRequest();

/* Whether a stopper reads the pipe now. */
bool stopPipeHasReader();

} // namespace qvr::platform
