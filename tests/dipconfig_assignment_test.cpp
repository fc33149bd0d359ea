// "SWITCH=BITS" as an operator types it: the record it gives (bit 1 first) and every refusal.
#include "pages/dipconfig/switch_assignment.h"

#include <gtest/gtest.h>

#include <string>

namespace qvr::pages {
namespace {

using app::MemorySwitchRecord;

// Each case checks that the bits typed bit 8 first are stored bit 1 first: "10=00000101" gives
// record[1] and record[3] as '1' and the rest as '0'. switchBitsText turns the record back into
// the typed text, and leading zeros in the switch number are accepted ("007" gives 7).
TEST(SwitchAssignment, BitsAreTypedBitEightFirstAndStoredBitOneFirst)
{
    const struct {
        const char *text;
        MemorySwitchRecord record;
    } cases[] = {
        {"10=00000101", {10, '1', '0', '1', '0', '0', '0', '0', '0'}},
        {"5=10002222", {5, '2', '2', '2', '2', '0', '0', '0', '1'}},
        {"255=11111111", {255, '1', '1', '1', '1', '1', '1', '1', '1'}},
        {"007=22222220", {7, '0', '2', '2', '2', '2', '2', '2', '2'}},
    };
    for (const auto &c : cases) {
        // Starting from "stale" shows that a successful parse clears the reason.
        std::string reason = "stale";
        const auto record = parseSwitchAssignment(c.text, reason);
        ASSERT_TRUE(record) << c.text << ": " << reason;
        EXPECT_EQ(*record, c.record) << c.text;
        EXPECT_TRUE(reason.empty());
        const std::string text(c.text);
        EXPECT_EQ(switchBitsText(*record), text.substr(text.find('=') + 1));
    }
    // Bits other than '0', '1' and '2' come out as '?': with record bits 1 to 8 as '0', 0x00, '1',
    // '2', '0', '0', '0', 'x', the text bit 8 first is "?00021?0".
    EXPECT_EQ(switchBitsText({1, '0', 0x00, '1', '2', '0', '0', '0', 'x'}), "?00021?0");
}

// Reasons are matched as substrings, so only their telling part is fixed. A bad character is
// quoted when it is printable and given in hex otherwise, as with the space 0x20, the zero byte
// and 0xC3.
TEST(SwitchAssignment, AnythingElseIsRefusedWithItsReason)
{
    const struct {
        std::string text;
        const char *reason;
    } cases[] = {
        {"", "expected SWITCH=BITS"},
        {"10", "expected SWITCH=BITS"},
        {"=00000000", "switch number is missing"},
        {"x=00000000", "only the digits 0 to 9, not 'x'"},
        {"-1=00000000", "not '-'"},
        {" 9=00000000", "not 0x20"},
        {"0=00000000", "between 1 and 255"},
        {"256=00000000", "between 1 and 255"},
        {"99999999999999999999=00000000", "between 1 and 255"},
        {"10=", "eight characters (bit 8 first), not 0"},
        {"10=0000000", "not 7"},
        {"10=000000000", "not 9"},
        {"10=0000000x", "bit 1 is 'x'"},
        {"10=30000000", "bit 8 is '3'"},
        {"10=0000 000", "bit 4 is 0x20"},
        {"10=00=00000", "bit 6 is '='"},
        {std::string("10=000\0" "0000", 11), "bit 5 is 0x00"},
        {"10=0000000\xC3", "bit 1 is 0xC3"},
    };
    for (const auto &c : cases) {
        std::string reason;
        EXPECT_FALSE(parseSwitchAssignment(c.text, reason)) << c.text;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.text << ": " << reason;
    }
}

// A number on its own is parsed as decimal digits only, so "1.5" and "0x0A" are refused.
TEST(SwitchAssignment, SwitchNumbersAlone)
{
    std::string reason;
    EXPECT_EQ(parseSwitchNumber("12", reason), 12);
    EXPECT_EQ(parseSwitchNumber("1", reason), 1);
    EXPECT_FALSE(parseSwitchNumber("", reason));
    EXPECT_EQ(reason, "the switch number is missing");
    EXPECT_FALSE(parseSwitchNumber("1.5", reason));
    EXPECT_FALSE(parseSwitchNumber("0x0A", reason));
}

} // namespace
} // namespace qvr::pages
