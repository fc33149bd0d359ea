/*
 * Gives a port record its defaults, and writes and reads its fixed-size UTF-16 text fields.
 * Writers store at most kPortTextUnits - 1 units, so a field always ends in a zero. They never
 * split a surrogate pair and zero every unit past the text. Readers stop at the first zero.
 */
#include "comm/public/port_record.h"

#include <algorithm>

#include "platform/utf.h"

namespace qvr::comm {
namespace {

constexpr std::size_t kMaxUnits = kPortTextUnits - 1;

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

PortRecord freshPortRecord()
{
    PortRecord r{};
    r.ReadTimeout = 2000;
    r.WriteTimeout = 2000;
    r.SerialSpeed = 9600;
    r.SerialDataLength = 8;
    r.DeviceType = -1;
    return r;
}

void setPortText(PortText &field, std::u16string_view text)
{
    std::size_t n = std::min(text.size(), kMaxUnits);
    // A cut between a high and a low surrogate drops the high one too: were kMaxUnits 3, the units
    // A, B, high, low would give n = 2.
    if (n < text.size() && n > 0 && isHighSurrogate(text[n - 1]) && isLowSurrogate(text[n]))
        --n;
    std::copy_n(text.data(), n, field);
    std::fill(field + n, field + kPortTextUnits, u'\0');
}

void setPortText(PortText &field, std::string_view utf8)
{
    // Decode only as much as fits, so an overlong source costs no more than the field holds.
    std::size_t n = 0;
    while (!utf8.empty()) {
        const char32_t cp = platform::takeUtf8(utf8);
        if (cp >= 0x10000) {
            // A code point above U+FFFF needs two units; if only one is left, decoding stops
            // rather than store half a pair.
            if (n + 2 > kMaxUnits)
                break;
            // U+1F600 gives 0xF600 after the subtraction, so 0xD800 + 0x3D = 0xD83D and 0xDC00 +
            // 0x200 = 0xDE00.
            field[n++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            field[n++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            if (n + 1 > kMaxUnits)
                break;
            field[n++] = static_cast<char16_t>(cp);
        }
    }
    std::fill(field + n, field + kPortTextUnits, u'\0');
}

std::u16string_view portTextView(const PortText &field)
{
    // A field with no zero in it gives all kPortTextUnits units as its length.
    const char16_t *end = std::find(field, field + kPortTextUnits, u'\0');
    return std::u16string_view(field, static_cast<std::size_t>(end - field));
}

std::string portTextUtf8(const PortText &field)
{
    return platform::utf16ToUtf8(portTextView(field));
}

} // namespace qvr::comm
