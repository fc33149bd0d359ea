// The size arithmetic of a resize that keeps the aspect ratio of the natural picture within the
// limits of a layout.
#pragma once

#include <cstdint>

#include "pages/imaging/image_entry.h"

namespace qvr::imaging {

/* The size for a new width: the height is width / natural width * natural height + 0.5, cut
 * toward zero. A height of 0 or less becomes 1, one above the layout's height becomes that
 * height, and in both cases the width is derived back from the height the same way. Sizes end
 * within 1 .. the layout's limits. */
PixelSize sizeForWidth(PixelSize natural, PixelSize layout, std::int32_t width);

/* The same for a new height, deriving the width. */
PixelSize sizeForHeight(PixelSize natural, PixelSize layout, std::int32_t height);

/* The size a picture is offered at when resized to a layout with the aspect ratio kept: width and
 * height each cut to the layout's, then the height derived from the width. The layout must be at
 * least 1 x 1 and the natural size not empty. */
PixelSize fitToLayout(PixelSize natural, PixelSize layout);

} // namespace qvr::imaging
