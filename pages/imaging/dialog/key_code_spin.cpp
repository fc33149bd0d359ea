/*
 * Steps and settles character codes so the key code fields land on 'A'..'Z' or 'a'..'z'. Going
 * down from 91..97 lands on 90, and leaving a field on 95 gives 90.
 */
#include "pages/imaging/dialog/key_code_spin.h"

#include <algorithm>

namespace qvr::imaging {

int keyCharacterStep(std::optional<int> current, int change)
{
    if (change > 0) {
        if (!current)
            return kFirstKeyCharacter;
        // Going up from 90 through 96 jumps straight to 97.
        if (*current >= kLastCapital && *current < kFirstSmallLetter)
            return kFirstSmallLetter;
        return std::clamp(*current + 1, kFirstKeyCharacter, kLastKeyCharacter);
    }
    if (!current)
        return kLastKeyCharacter;
    if (*current > kLastCapital + 1 && *current <= kFirstSmallLetter)
        return kLastCapital;
    return std::clamp(*current - 1, kFirstKeyCharacter, kLastKeyCharacter);
}

int keyCharacterOnLeave(int value)
{
    if (value > kLastCapital && value < kFirstSmallLetter)
        return kLastCapital;
    return std::clamp(value, kFirstKeyCharacter, kLastKeyCharacter);
}

} // namespace qvr::imaging
