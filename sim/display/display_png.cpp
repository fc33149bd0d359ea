/*
 * Reads width and height from the fixed leading bytes of a PNG: the signature, then an IHDR chunk
 * whose length field must be 13.
 */
#include "sim/display/display_png.h"

#include <cstring>

namespace qvr::sim {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
/* Signature, chunk length, chunk type, 13 data bytes, CRC. */
constexpr std::size_t kHeaderLength = 8 + 4 + 4 + 13 + 4;

std::uint32_t bigEndian32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

} // namespace

std::optional<PngSize> readPngSize(const std::uint8_t *data, std::size_t length)
{
    if (length < kHeaderLength || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        return std::nullopt;
    if (bigEndian32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return std::nullopt;
    // Width and height are the first two big-endian words of the IHDR data, at offsets 16 and 20;
    // zero or anything above 2^31 - 1 is rejected.
    PngSize size{bigEndian32(data + 16), bigEndian32(data + 20)};
    constexpr std::uint32_t kLargest = 0x7FFFFFFF;
    if (size.width == 0 || size.height == 0 || size.width > kLargest || size.height > kLargest)
        return std::nullopt;
    return size;
}

} // namespace qvr::sim
