// PortRecord: defaults of a fresh record, and text fields that are always cut and terminated safely.
#include "comm/public/port_record.h"
#include "tests/support/test_env.h"

#include <cstring>

using namespace qvr::comm;

TEST(PortRecord, FreshRecordIsZeroBytesWithTheDefaults)
{
    PortRecord r = freshPortRecord();
    EXPECT_EQ(r.ReadTimeout, 2000);
    EXPECT_EQ(r.WriteTimeout, 2000);
    EXPECT_EQ(r.SerialSpeed, 9600);
    EXPECT_EQ(r.SerialDataLength, 8);
    EXPECT_EQ(r.DeviceType, -1);
    // Once the five defaulted fields are cleared, every byte, padding included, must be zero.
    r.ReadTimeout = r.WriteTimeout = r.SerialSpeed = r.SerialDataLength = r.DeviceType = 0;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&r);
    for (std::size_t i = 0; i < sizeof r; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

// A field holds at most 259 units plus a terminator. A surrogate pair that would span the cut is
// dropped whole. With 258 'a' the pair would need units 258 and 259, so only 258 units are kept.
// 200 pairs are cut at 258 for the same reason.
TEST(PortRecord, TextsAreCutTo259UnitsWithoutSplittingASurrogatePair)
{
    const std::u16string face = u"\U0001F600"; // two units
    const struct {
        const char *name;
        std::u16string text;
        std::size_t kept;
    } cases[] = {
        {"short", u"COM3", 4},
        {"exactly 259", std::u16string(259, u'a'), 259},
        {"260", std::u16string(260, u'a'), 259},
        {"overlong", std::u16string(5000, u'a'), 259},
        {"pair ends at unit 259", std::u16string(257, u'a') + face, 259},
        {"pair would straddle the cut", std::u16string(258, u'a') + face + u"b", 258},
        {"pairs all the way", [&] {
             std::u16string s;
             for (int i = 0; i < 200; ++i)
                 s += face;
             return s;
         }(), 258},
    };
    for (const auto &c : cases) {
        for (bool fromUtf8 : {false, true}) {
            PortRecord r = freshPortRecord();
            // The field is first filled with 'x' to its limit, so the check below shows the
            // shorter write clears every unit after its text.
            setPortText(r.PortName, std::u16string(300, u'x')); // leftovers must not survive
            if (fromUtf8) {
                std::string utf8;
                // The only non-ASCII text in the cases is the face, so each high surrogate is
                // replaced by the face's UTF-8 bytes, skipping its low half.
                for (std::size_t i = 0; i < c.text.size(); ++i) {
                    if (c.text[i] >= 0xD800 && c.text[i] <= 0xDBFF) {
                        utf8 += "\xF0\x9F\x98\x80";
                        ++i;
                    } else {
                        utf8 += static_cast<char>(c.text[i]);
                    }
                }
                setPortText(r.PortName, utf8);
            } else {
                setPortText(r.PortName, c.text);
            }
            EXPECT_EQ(portTextView(r.PortName), std::u16string_view(c.text).substr(0, c.kept))
                << c.name << (fromUtf8 ? " (UTF-8)" : " (UTF-16)");
            // Every unit after the kept text, up to the field's end, must be zero.
            for (std::size_t i = c.kept; i < kPortTextUnits; ++i)
                ASSERT_EQ(r.PortName[i], u'\0') << c.name << " unit " << i;
            EXPECT_EQ(r.ReadTimeout, 2000) << "the neighbouring field is untouched";
        }
    }
}

TEST(PortRecord, MultiByteUtf8CountsInUnitsNotBytes)
{
    PortRecord r{};
    std::string euros;
    for (int i = 0; i < 300; ++i)
        euros += "\xE2\x82\xAC";
    setPortText(r.DeviceName, euros);
    // The cut counts UTF-16 units, not bytes: 259 euro signs are kept, which is 777 bytes of UTF-8
    // when read back.
    EXPECT_EQ(portTextView(r.DeviceName), std::u16string(259, u'\u20AC'));
    EXPECT_EQ(portTextUtf8(r.DeviceName), euros.substr(0, 259 * 3));

    setPortText(r.DeviceName, std::string_view("QV-\xFF" "R"));
    // The invalid 0xFF byte becomes one U+FFFD, and the text after it is kept.
    EXPECT_EQ(portTextView(r.DeviceName), u"QV-\uFFFDR");
}

TEST(PortRecord, AFieldWithoutTerminatorReadsAsItsFullSize)
{
    PortRecord r{};
    std::fill(std::begin(r.PortName), std::end(r.PortName), u'z');
    // With no terminator, the view spans the whole field, kPortTextUnits units, which is one more
    // than the 259 a write keeps.
    EXPECT_EQ(portTextView(r.PortName).size(), kPortTextUnits);
    EXPECT_EQ(portTextUtf8(r.PortName), std::string(kPortTextUnits, 'z'));
    PortRecord copy{};
    setPortText(copy.PortName, portTextView(r.PortName));
    // Writing the full-width text back keeps one unit less, leaving room for the terminator.
    EXPECT_EQ(portTextView(copy.PortName).size(), kPortTextUnits - 1) << "written back terminated";
}
