// The bits of the main window's change mask, one per page that holds edits the batch save writes.
// A page sends its bit with the unsaved-changes message when the operator edits it; the save and the
// close question read the mask. One table, so no two pages share a bit.
#pragma once

#include <cstdint>

namespace qvr::pages {

inline constexpr std::uint32_t kImageRegistrationChangeBit = 0x01;
inline constexpr std::uint32_t kSlideShowChangeBit = 0x02;
inline constexpr std::uint32_t kBackgroundFrameChangeBit = 0x04;
inline constexpr std::uint32_t kMemorySwitchChangeBit = 0x10;
/* The first bit no page of the program uses: for pages outside the program, such as test pages. */
inline constexpr std::uint32_t kFirstFreeChangeBit = 0x100;

} // namespace qvr::pages
