/*
 * Maps each two-letter key code to a position from 0 to 2703 (first letter's index times 52 plus
 * the second's) and back, so the first free code is found by marking every held position in a
 * table and scanning it upward.
 */
#include "pages/imaging/key_code.h"

#include <array>

namespace qvr::imaging {

namespace {

/* The letter at a position of the order: A to Z, then a to z. */
char letterAt(int index)
{
    return static_cast<char>(index < 26 ? 'A' + index : 'a' + (index - 26));
}

// The inverse of letterAt; it expects a letter that isKeyCodeLetter accepts, so its callers check
// the code first.
int indexOf(char letter)
{
    return letter <= 'Z' ? letter - 'A' : 26 + (letter - 'a');
}

} // namespace

bool isKeyCodeLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isValidKeyCode(std::string_view code)
{
    return code.size() == 2 && isKeyCodeLetter(code[0]) && isKeyCodeLetter(code[1]);
}

bool keyCodeInUse(std::span<const ImageEntry> entries, std::string_view code, const ImageEntry *own)
{
    for (const ImageEntry &entry : entries) {
        if (&entry != own && entry.keyCode == code)
            return true;
    }
    return false;
}

std::optional<std::string> firstFreeKeyCode(std::span<const ImageEntry> entries, const ImageEntry *own)
{
    std::array<bool, kKeyCodeCount> held{};
    for (const ImageEntry &entry : entries) {
        // The entry own is skipped so that its own code counts as free, and an invalid code takes
        // no position.
        if (&entry != own && isValidKeyCode(entry.keyCode))
            held[static_cast<std::size_t>(indexOf(entry.keyCode[0]) * 52 + indexOf(entry.keyCode[1]))] = true;
    }
    // Example: with "AA" and "AB" held, position 2 is the first free one; 2 / 52 = 0 gives 'A' and
    // 2 % 52 = 2 gives 'C', so the result is "AC".
    for (int code = 0; code < kKeyCodeCount; ++code) {
        if (!held[static_cast<std::size_t>(code)])
            return std::string{letterAt(code / 52), letterAt(code % 52)};
    }
    return std::nullopt;
}

} // namespace qvr::imaging
