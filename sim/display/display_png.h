// Pixel size of a PNG picture, read from its signature and IHDR chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qvr::sim {

struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/* The size from the header, or nothing when the bytes do not start with the PNG signature and a
 * well-formed IHDR chunk (length 13, non-zero width and height within 2^31 - 1). Only the first
 * 33 bytes are examined. */
std::optional<PngSize> readPngSize(const std::uint8_t *data, std::size_t length);

} // namespace qvr::sim
