// UTF-8 <-> UTF-16 conversion for texts that cross between the UTF-8 world (files, devices) and
// the program's UTF-16 texts. Ill-formed input never fails: each ill-formed part becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace qvr::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

/* Decodes the code point at the front of the text and removes its bytes. An ill-formed sequence
 * gives U+FFFD and removes its maximal well-formed prefix (at least one byte), so a broken sequence
 * never swallows the character after it. Empty text gives U+FFFD and stays empty. */
char32_t takeUtf8(std::string_view &text);

/* Invalid UTF-8 becomes U+FFFD (one per maximal ill-formed part). */
std::u16string utf8ToUtf16(std::string_view text);

/* An unpaired surrogate becomes U+FFFD. */
std::string utf16ToUtf8(std::u16string_view text);

} // namespace qvr::platform
