/*
 * Parses and prints the operator's SWITCH=BITS text for memory switch records.
 * parseSwitchAssignment splits the text at the first '=' and checks the number with
 * parseSwitchNumber. It then checks each of the eight bit characters and stores them reversed, so
 * that record[1] holds bit 1. switchBitsText writes them back bit 8 first. Every failure returns
 * nothing and leaves a readable message in reason.
 */
#include "pages/dipconfig/switch_assignment.h"

#include "pages/dipconfig/switch_row.h"

#include <charconv>
#include <cstdio>

namespace qvr::pages {

namespace {

constexpr std::size_t kBitCount = 8;

bool isBitCharacter(char c) { return c == kBitOff || c == kBitOn || c == kBitKeep; }

/* A character for a message: itself when printable, else its code. */
std::string shown(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    // Only 0x21 to 0x7E are quoted. A space or a control byte shows as its code, for example
    // "0x20".
    if (byte >= 0x21 && byte < 0x7F)
        return std::string("'") + c + "'";
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", byte);
    return code;
}

} // namespace

std::optional<std::uint8_t> parseSwitchNumber(std::string_view text, std::string &reason)
{
    reason.clear();
    if (text.empty()) {
        reason = "the switch number is missing";
        return std::nullopt;
    }
    // Checking the digits first gives a message that names the offending character, so "+5" and
    // "-1" fail here.
    for (char c : text) {
        if (c < '0' || c > '9') {
            reason = "the switch number may hold only the digits 0 to 9, not " + shown(c);
            return std::nullopt;
        }
    }
    unsigned value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A string of digits too long for unsigned fails through from_chars' error. "0" and "300" fail
    // the 1..255 range.
    if (error != std::errc() || stop != text.data() + text.size() || value < 1 || value > 255) {
        reason = "the switch number must lie between 1 and 255";
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

std::optional<app::MemorySwitchRecord> parseSwitchAssignment(std::string_view text, std::string &reason)
{
    reason.clear();
    // Only the first '=' splits the text, so in "10=0=000000" the bits hold the second '=' and
    // fail the character check.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        reason = "expected SWITCH=BITS, for example 10=00000101";
        return std::nullopt;
    }
    const auto number = parseSwitchNumber(text.substr(0, equals), reason);
    if (!number)
        return std::nullopt;
    const std::string_view bits = text.substr(equals + 1);
    if (bits.size() != kBitCount) {
        reason = "BITS must be eight characters (bit 8 first), not " + std::to_string(bits.size());
        return std::nullopt;
    }
    app::MemorySwitchRecord record{};
    record[0] = *number;
    for (std::size_t i = 0; i < kBitCount; ++i) {
        // The first character is bit 8. For "10=00000101" this gives record[0]=10, record[3]='1',
        // record[2]='0', record[1]='1' and '0' in the rest.
        const std::size_t bit = kBitCount - i; // the text starts with bit 8
        if (!isBitCharacter(bits[i])) {
            reason = "bit " + std::to_string(bit) + " is " + shown(bits[i]) +
                     "; each bit is 0 (off), 1 (on) or 2 (leave unchanged)";
            return std::nullopt;
        }
        record[bit] = static_cast<std::uint8_t>(bits[i]);
    }
    return record;
}

std::string switchBitsText(const app::MemorySwitchRecord &record)
{
    std::string text;
    // The count runs 8 down to 1; the loop stops when bit reaches 0.
    for (std::size_t bit = kBitCount; bit >= 1; --bit) {
        const char c = static_cast<char>(record[bit]);
        text += isBitCharacter(c) ? c : '?';
    }
    return text;
}

} // namespace qvr::pages
