// UTF-8 <-> UTF-16: well-formed text round-trips, each ill-formed part becomes one U+FFFD.
#include "platform/utf.h"
#include "tests/support/test_env.h"

using namespace qvr::platform;

// Each maximal invalid part becomes one U+FFFD. C0 can never start a sequence, so "C0 AF" gives
// two replacements. E0 needs A0..BF next and ED needs 80..9F next, so in their cases each byte is
// replaced separately. A cut sequence like "E2 82" followed by 'A' gives one replacement and keeps
// the 'A'.
TEST(Utf, Utf8ToUtf16ReplacesEachMaximalIllFormedPart)
{
    const struct {
        const char *name;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"ascii", "COM3", u"COM3"},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"embedded nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead bytes", "\xF5\xFF\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"cut sequence keeps the next character", "\xE2\x82" "A", u"\uFFFDA"},
        {"cut at the end", "x\xF0\x9F\x98", u"x\uFFFD"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.name;
}

// Every surrogate without its partner, including each half of a reversed pair, becomes the three
// bytes EF BF BD.
TEST(Utf, Utf16ToUtf8ReplacesUnpairedSurrogates)
{
    const struct {
        const char *name;
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone high at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
        {"lone low", u"\xDE00z", "\xEF\xBF\xBDz"},
        {"reversed pair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8) << c.name;
}

// The test covers the first and last code point of each UTF-8 length, plus both edges of the
// surrogate gap.
TEST(Utf, EveryEncodingLengthBoundaryRoundTrips)
{
    for (char32_t cp : {0x01u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        std::u16string one;
        if (cp >= 0x10000) {
            // This is the standard UTF-16 split. For 0x10FFFF, cp - 0x10000 is 0xFFFFF, which
            // gives a high unit of D800 + 0x3FF = DBFF and a low unit of DC00 + 0x3FF = DFFF.
            one += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            one += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            one += static_cast<char16_t>(cp);
        }
        const std::string utf8 = utf16ToUtf8(one);
        EXPECT_EQ(utf8ToUtf16(utf8), one) << std::hex << static_cast<unsigned>(cp);
        std::string_view rest = utf8;
        // takeUtf8 decodes exactly one code point and moves the view past it, so nothing is left.
        EXPECT_EQ(takeUtf8(rest), cp);
        EXPECT_TRUE(rest.empty());
    }
}
