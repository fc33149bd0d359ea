// The byte vector every command, received reply and extracted reply datum is held in.
#pragma once

#include <cstdint>
#include <vector>

namespace qvr::app {

using ByteVector = std::vector<std::uint8_t>;

} // namespace qvr::app
