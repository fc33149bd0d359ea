// The stepping of the key code fields: character codes 65 to 90 (A to Z) and 97 to 122 (a to z),
// the gap between them skipped.
#pragma once

#include <optional>

namespace qvr::imaging {

inline constexpr int kFirstKeyCharacter = 65;  // 'A'
inline constexpr int kLastCapital = 90;        // 'Z'
inline constexpr int kFirstSmallLetter = 97;   // 'a'
inline constexpr int kLastKeyCharacter = 122;  // 'z'

/* One step up (change > 0) or down from the field's value; an empty field (none) starts at the
 * first code going up and at the last going down. */
int keyCharacterStep(std::optional<int> current, int change);

/* The value a field keeps when the operator leaves it: a code in the gap becomes 'Z', and the
 * value is held within 'A' .. 'z'. */
int keyCharacterOnLeave(int value);

} // namespace qvr::imaging
