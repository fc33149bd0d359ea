// Opt-in wire trace for diagnosing field failures; off unless QVR_TRACE names a file
// (or "stderr"). Callers pass only what may be seen: secrets are left out before tracing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvr::platform::trace {

bool enabled();

/* One line: channel, direction ("->" sent, "<-" received), peer, then the bytes in hexadecimal. */
void bytes(std::string_view channel, std::string_view direction, std::string_view peer,
           const std::uint8_t *data, std::size_t length);

/* One free-form line. */
void note(std::string_view channel, std::string_view text);

} // namespace qvr::platform::trace
