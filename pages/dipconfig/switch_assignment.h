// Memory switch values as an operator types them: "SWITCH=BITS", the switch number in decimal and
// eight bit characters, bit 8 first: 0 off, 1 on, 2 leave unchanged.
#pragma once

#include "app/engine/iqvr_engine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvr::pages {

/* A switch number, 1 to 255 in decimal; nothing, with the reason, for anything else. */
std::optional<std::uint8_t> parseSwitchNumber(std::string_view text, std::string &reason);

/* "SWITCH=BITS" into a record (which holds bit 1 first); nothing, with the reason, for anything
 * else. */
std::optional<app::MemorySwitchRecord> parseSwitchAssignment(std::string_view text, std::string &reason);

/* A record's eight bit characters, bit 8 first (the form parseSwitchAssignment reads); a character
 * other than 0, 1 or 2 shows as '?'. */
std::string switchBitsText(const app::MemorySwitchRecord &record);

} // namespace qvr::pages
