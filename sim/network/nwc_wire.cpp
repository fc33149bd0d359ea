#include "sim/network/nwc_wire.h"

#include <algorithm>
#include <cstring>

namespace qvr::sim::nwc {
namespace {

bool isRequestKind(char kind)
{
    return kind == kQuery || kind == kSet || kind == kControl || kind == kQueryByMac || kind == kSetByMac;
}

char lowerCase(char kind)
{
    return static_cast<char>(kind - 'A' + 'a');
}

/* Bytes of a session request before its password: MAC (6) and the three step bytes. */
constexpr std::size_t kSessionTraceablePayload = 9;

} // namespace

std::optional<Request> decodeRequest(std::span<const std::uint8_t> datagram)
{
    if (datagram.size() < kHeaderSize || std::memcmp(datagram.data(), kMagic.data(), kMagic.size()) != 0)
        return std::nullopt;
    Request request;
    request.kind = static_cast<char>(datagram[5]);
    if (!isRequestKind(request.kind))
        return std::nullopt;
    request.cls = read16(datagram, 6);
    request.command = read16(datagram, 8);
    std::size_t length = read16(datagram, 12);
    if (length > datagram.size() - kHeaderSize)
        return std::nullopt;
    request.payload = datagram.subspan(kHeaderSize, length);
    return request;
}

std::size_t traceableLength(std::span<const std::uint8_t> datagram)
{
    auto request = decodeRequest(datagram);
    if (!request)
        return std::min(datagram.size(), kHeaderSize);
    bool set = request->kind == kSet || request->kind == kSetByMac;
    if (set && request->cls == kInterfaceClass && request->command == kSession)
        return kHeaderSize + std::min(request->payload.size(), kSessionTraceablePayload);
    if (set && request->cls == kInterfaceClass && request->command == kWirelessKeys)
        return kHeaderSize;
    return kHeaderSize + request->payload.size();
}

Reply::Reply(const Request &request, std::uint16_t result, std::size_t totalSize)
    : bytes_(std::max(totalSize, kHeaderSize), 0)
{
    std::memcpy(bytes_.data(), kMagic.data(), kMagic.size());
    bytes_[5] = static_cast<std::uint8_t>(lowerCase(request.kind));
    put16(6, request.cls);
    put16(8, request.command);
    put16(10, result);
    put16(12, static_cast<std::uint16_t>(bytes_.size() - kHeaderSize));
}

void Reply::put8(std::size_t offset, std::uint8_t value)
{
    if (offset < bytes_.size())
        bytes_[offset] = value;
}

void Reply::put16(std::size_t offset, std::uint16_t value)
{
    put8(offset, static_cast<std::uint8_t>(value >> 8));
    put8(offset + 1, static_cast<std::uint8_t>(value));
}

void Reply::put32(std::size_t offset, std::uint32_t value)
{
    put16(offset, static_cast<std::uint16_t>(value >> 16));
    put16(offset + 2, static_cast<std::uint16_t>(value));
}

void Reply::putBytes(std::size_t offset, std::span<const std::uint8_t> bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i)
        put8(offset + i, bytes[i]);
}

void Reply::putText(std::size_t offset, std::size_t width, std::string_view text)
{
    std::size_t n = std::min(width, text.size());
    for (std::size_t i = 0; i < n; ++i)
        put8(offset + i, static_cast<std::uint8_t>(text[i]));
}

} // namespace qvr::sim::nwc
