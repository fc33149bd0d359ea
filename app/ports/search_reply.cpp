/*
 * Builds the 14-byte search request and checks a received datagram against it, accepting either of
 * two reply forms.
 */
#include "app/ports/search_reply.h"

#include <cstring>

namespace qvr::ports {

namespace {
constexpr std::size_t kHeaderLength = 14;
constexpr std::size_t kNxLength = 18;
constexpr std::size_t kExtendedLength = 76;
constexpr std::uint8_t kExtendedForm = 0xE0;
} // namespace

std::array<std::uint8_t, 14> SearchRequest()
{
    return {'K', 'A', 'V', 'E', 'L', 'P', 0, 0, 0, 0, 0, 0, 0, 0};
}

bool IsSearchReply(const std::uint8_t *bytes, std::size_t length)
{
    if (!bytes || length < kHeaderLength)
        return false;
    const auto request = SearchRequest();
    for (std::size_t i = 0; i < 10; ++i) {
        // Byte 5 must be the request's byte plus 32, the ASCII lower-case offset, so 'P' becomes
        // 'p'.
        const std::uint8_t expected = i == 5 ? static_cast<std::uint8_t>(request[i] + 32) : request[i];
        if (bytes[i] != expected)
            return false;
    }
    if (bytes[10] != 0 && bytes[10] != kExtendedForm)
        return false;
    // Bytes 12-13 are the big-endian length of the rest; for example, an 18-byte reply must carry
    // 0x00 0x04.
    if (static_cast<std::size_t>(bytes[12] << 8 | bytes[13]) != length - kHeaderLength)
        return false;
    // Each length check comes before reading bytes 14-17 or byte 75, so no read goes past the
    // datagram.
    if (bytes[10] == 0 && bytes[11] == 0)
        return length >= kNxLength && std::memcmp(bytes + 14, "NX-K", 4) == 0;
    if (bytes[10] == kExtendedForm && bytes[11] == 0)
        return length >= kExtendedLength && bytes[75] == 4;
    return false;
}

} // namespace qvr::ports
