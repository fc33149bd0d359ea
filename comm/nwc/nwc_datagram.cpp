/*
 * Builds and checks the datagrams of the network configuration protocol. The RequestWriter
 * constructor lays the header into a caller's buffer: magic, kind letter, class, command, a zero
 * result and a length placeholder. Payload fields then go through reserve, and once one field has
 * not fitted every later write does nothing; finish patches the big-endian payload length.
 * answersRequest compares a received datagram with the request it was sent for, and readBe16 and
 * readBe32 decode big-endian reply fields.
 */
#include "comm/nwc/nwc_datagram.h"

#include <algorithm>
#include <cstring>

namespace qvr::comm::nwc {
namespace {

constexpr std::uint8_t kMagic[5] = {'K', 'A', 'V', 'E', 'L'};

char lowerCase(char letter)
{
    // ASCII-only folding, so a request kind 'Q' is matched by a reply kind 'q'; anything that is
    // not an upper-case letter passes unchanged.
    return (letter >= 'A' && letter <= 'Z') ? static_cast<char>(letter - 'A' + 'a') : letter;
}

} // namespace

std::uint16_t readBe16(Bytes data, std::size_t offset)
{
    // Example: bytes 0x12 0x34 at offset give 0x1234.
    return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}

std::uint32_t readBe32(Bytes data, std::size_t offset)
{
    return (std::uint32_t{data[offset]} << 24) | (std::uint32_t{data[offset + 1]} << 16) |
           (std::uint32_t{data[offset + 2]} << 8) | std::uint32_t{data[offset + 3]};
}

RequestWriter::RequestWriter(Buffer buffer, char kind, std::uint16_t cls, std::uint16_t command) : buffer_(buffer)
{
    // The constructor writes 5 + 1 + 2 + 2 + 2 + 2 = 14 bytes, which is kHeaderSize; a buffer
    // smaller than that overflows here and finish returns an empty span.
    bytes(Bytes(kMagic, sizeof kMagic));
    u8(static_cast<std::uint8_t>(kind));
    be16(cls);
    be16(command);
    be16(0); // result
    be16(0); // payload length, filled in by finish()
}

bool RequestWriter::reserve(std::size_t count)
{
    // Comparing count with the room left, not used_ + count with the size, cannot wrap for a huge
    // count. The flag is sticky, so a smaller later field cannot land after a dropped one and
    // leave a gap.
    if (overflow_ || count > buffer_.size() - used_) {
        overflow_ = true;
        return false;
    }
    return true;
}

RequestWriter &RequestWriter::u8(std::uint8_t value)
{
    if (reserve(1))
        buffer_[used_++] = value;
    return *this;
}

RequestWriter &RequestWriter::be16(std::uint16_t value)
{
    if (reserve(2)) {
        buffer_[used_++] = static_cast<std::uint8_t>(value >> 8);
        buffer_[used_++] = static_cast<std::uint8_t>(value);
    }
    return *this;
}

RequestWriter &RequestWriter::bytes(Bytes data)
{
    if (reserve(data.size()) && !data.empty()) {
        std::memcpy(buffer_.data() + used_, data.data(), data.size());
        used_ += data.size();
    }
    return *this;
}

RequestWriter &RequestWriter::zeros(std::size_t count)
{
    if (reserve(count)) {
        std::fill_n(buffer_.begin() + static_cast<std::ptrdiff_t>(used_), count, std::uint8_t{0});
        used_ += count;
    }
    return *this;
}

Bytes RequestWriter::finish()
{
    // Example: used_ of 20 gives a payload of 6, written as 0x00 0x06 into the length field. A
    // payload above 0xFFFF cannot be expressed in 16 bits and is refused.
    if (overflow_ || used_ < kHeaderSize || used_ - kHeaderSize > 0xFFFF)
        return {};
    std::size_t payload = used_ - kHeaderSize;
    buffer_[kOffLength] = static_cast<std::uint8_t>(payload >> 8);
    buffer_[kOffLength + 1] = static_cast<std::uint8_t>(payload);
    return Bytes(buffer_.data(), used_);
}

bool answersRequest(Bytes request, Bytes reply, const Mac *mac, std::size_t macOffset)
{
    if (request.size() < kHeaderSize || reply.size() < kHeaderSize)
        return false;
    // Both spans hold at least a header, so the five magic bytes and the header fields read below
    // are in range.
    if (!std::equal(std::begin(kMagic), std::end(kMagic), reply.begin()))
        return false;
    if (static_cast<char>(reply[kOffKind]) != lowerCase(static_cast<char>(request[kOffKind])))
        return false;
    // Class and command are compared as one four-byte range. Result and length are left out
    // because the reply carries its own.
    if (!std::equal(request.begin() + kOffClass, request.begin() + kOffResult, reply.begin() + kOffClass))
        return false;
    if (mac) {
        // Guards a macOffset that lies past the end of a short reply before the six bytes are
        // compared.
        if (!hasBytes(reply, macOffset, mac->size()))
            return false;
        if (!std::equal(mac->begin(), mac->end(), reply.begin() + static_cast<std::ptrdiff_t>(macOffset)))
            return false;
    }
    return true;
}

} // namespace qvr::comm::nwc
