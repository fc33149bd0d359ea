// Key codes of registered images: two letters, each A to Z or a to z (2,704 codes), ordered by
// the first letter, then the second, capitals before small letters: AA, AB, ..., AZ, Aa, ..., zz.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pages/imaging/image_entry.h"

namespace qvr::imaging {

inline constexpr int kKeyCodeCount = 52 * 52;

bool isKeyCodeLetter(char c);
bool isValidKeyCode(std::string_view code);

/* Whether an entry other than own already holds the code. */
bool keyCodeInUse(std::span<const ImageEntry> entries, std::string_view code, const ImageEntry *own = nullptr);

/* The first code in order, from "AA", that no entry other than own holds; none when all are held. */
std::optional<std::string> firstFreeKeyCode(std::span<const ImageEntry> entries, const ImageEntry *own = nullptr);

} // namespace qvr::imaging
