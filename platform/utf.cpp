/*
 * Converts between UTF-8 and UTF-16 by way of code points. takeUtf8 decodes one code point and
 * consumes its bytes, and utf8ToUtf16 loops over it and splits code points above U+FFFF into
 * surrogate pairs. utf16ToUtf8 joins the pairs back and encodes each code point with appendUtf8.
 * Ill-formed input yields U+FFFD, so neither conversion fails.
 */
#include "utf.h"

namespace qvr::platform {
namespace {

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Code points below 0x80 take one byte, below 0x800 two, below 0x10000 three, and the rest four.
// The only caller passes at most U+10FFFF, so a four-byte lead stays within F0 to F4. Example:
// U+00E9 gives C3 A9.
void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

char32_t takeUtf8(std::string_view &text)
{
    if (text.empty())
        return kReplacementCharacter;
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(0);
    if (lead < 0x80) {
        text.remove_prefix(1);
        return lead;
    }

    // Well-formed sequences: the lead byte fixes the length and the range of the second byte, which
    // excludes overlong forms, surrogates and code points above U+10FFFF.
    std::size_t trailing;
    char32_t cp;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        cp = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        text.remove_prefix(1);
        return kReplacementCharacter;
    }

    // Each accepted trailing byte adds six bits, and only the first trailing byte must lie in the
    // narrowed range. Example E0 A0 80: A0 passes the low bound A0 and cp becomes 0x20, then 80
    // makes it 0x800. With E0 80 the first trailing byte is below A0, so one byte is removed and
    // U+FFFD is returned. A sequence cut off by the end of the text removes the bytes it has.
    std::size_t used = 1;
    while (used <= trailing && used < text.size()) {
        const unsigned char b = byteAt(used);
        if (b < low || b > high)
            break;
        cp = (cp << 6) | (b & 0x3F);
        low = 0x80;
        high = 0xBF;
        ++used;
    }
    text.remove_prefix(used);
    return used == trailing + 1 ? cp : kReplacementCharacter;
}

std::u16string utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // UTF-16 never needs more units than the UTF-8 text has bytes, so this reserve is an upper
    // bound.
    out.reserve(text.size());
    while (!text.empty()) {
        const char32_t cp = takeUtf8(text);
        if (cp >= 0x10000) {
            // Example U+1F600: subtracting 0x10000 leaves 0xF600, which gives D83D and then DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        if (isHighSurrogate(u) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
            u = kReplacementCharacter;
        }
        appendUtf8(out, u);
    }
    return out;
}

} // namespace qvr::platform
