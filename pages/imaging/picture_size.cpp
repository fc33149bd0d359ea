/*
 * Sizes a picture within a layout while keeping its natural aspect ratio: one side is clamped to
 * the layout, and the other is derived by rounded scaling, then derived again from the layout's
 * limit when it overflows.
 */
#include "pages/imaging/picture_size.h"

#include <algorithm>
#include <limits>

namespace qvr::imaging {

namespace {

/* value / from * to + 0.5, cut toward zero, held within 32 bits. */
std::int32_t scaled(std::int32_t value, std::int32_t from, std::int32_t to)
{
    if (from <= 0)
        return 0;
    // 480 of 800 scaled to 600 gives 360.5, cut to 360; a from of 0 or less gives 0.
    const double result = static_cast<double>(value) / from * to + 0.5;
    return static_cast<std::int32_t>(std::clamp<double>(result, std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max()));
}

std::int32_t withinLimit(std::int32_t value, std::int32_t limit)
{
    // A limit below 1 counts as 1.
    return std::clamp(value, 1, std::max(limit, 1));
}

} // namespace

PixelSize sizeForWidth(PixelSize natural, PixelSize layout, std::int32_t width)
{
    width = withinLimit(width, layout.width);
    std::int32_t height = scaled(width, natural.width, natural.height);
    // Natural 800 x 600 in a 480 x 272 layout at width 480: height 360 exceeds 272, so the width
    // becomes 272 / 600 * 800 + 0.5, cut to 363.
    if (height <= 0 || height > layout.height) {
        height = height <= 0 ? 1 : layout.height;
        width = withinLimit(scaled(height, natural.height, natural.width), layout.width);
    }
    return {width, withinLimit(height, layout.height)};
}

PixelSize sizeForHeight(PixelSize natural, PixelSize layout, std::int32_t height)
{
    height = withinLimit(height, layout.height);
    std::int32_t width = scaled(height, natural.height, natural.width);
    if (width <= 0 || width > layout.width) {
        width = width <= 0 ? 1 : layout.width;
        height = withinLimit(scaled(width, natural.width, natural.height), layout.height);
    }
    return {withinLimit(width, layout.width), height};
}

PixelSize fitToLayout(PixelSize natural, PixelSize layout)
{
    return sizeForWidth(natural, layout, std::min(layout.width, natural.width));
}

} // namespace qvr::imaging
