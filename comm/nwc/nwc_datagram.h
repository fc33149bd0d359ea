// Framing of the network configuration protocol: the 14-byte header that every request and reply
// carries, bounded request writing, big-endian field access and the rules that match a reply to
// the request it answers. Pure functions, no sockets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qvr::comm::nwc {

using Bytes = std::span<const std::uint8_t>;
using Buffer = std::span<std::uint8_t>;
using Mac = std::array<std::uint8_t, 6>;

inline constexpr std::size_t kHeaderSize = 14;
/* Size of the send and receive buffers; a longer datagram is cut to this. */
inline constexpr std::size_t kMaxDatagram = 1024;
inline constexpr std::uint16_t kNwcPort = 3289;

/* Request kinds; a reply carries the same letter in lower case. */
enum class Kind : char {
    Query = 'Q',
    Set = 'S',
    Control = 'C',
    QueryByMac = 'P', /* also the search */
    SetByMac = 'I',
};

/* Classes. */
inline constexpr std::uint16_t kClassNic = 0x0000;
inline constexpr std::uint16_t kClassDevice = 0x0300;

/* Commands of the network interface class. */
inline constexpr std::uint16_t kCmdIdentity = 0x0000;
inline constexpr std::uint16_t kCmdLocation = 0x0003;
inline constexpr std::uint16_t kCmdAdmin = 0x0004;
inline constexpr std::uint16_t kCmdTcpIp = 0x0010;
inline constexpr std::uint16_t kCmdDnsNames = 0x0011;
inline constexpr std::uint16_t kCmdDnsServers = 0x0012;
inline constexpr std::uint16_t kCmdWirelessMode = 0x0051;
inline constexpr std::uint16_t kCmdWirelessKeys = 0x0052;
inline constexpr std::uint16_t kCmdWiFiStatus = 0x0061;
inline constexpr std::uint16_t kCmdWirelessSecurity = 0x0064;
inline constexpr std::uint16_t kCmdSession = 0x0100;

/* Commands of the device class. */
inline constexpr std::uint16_t kCmdRxName = 0x0001;
inline constexpr std::uint16_t kCmdAsb = 0x0010;
inline constexpr std::uint16_t kCmdReset = 0x0012;
inline constexpr std::uint16_t kCmdClearBuffer = 0x0013;
inline constexpr std::uint16_t kCmdBufferSize = 0x0014;
inline constexpr std::uint16_t kCmdForceSend = 0x0015;
inline constexpr std::uint16_t kCmdClearTimeout = 0x0016;
inline constexpr std::uint16_t kCmdConnectionIp = 0x0017;
inline constexpr std::uint16_t kCmdOnline = 0x0020;

/* Reply results. */
inline constexpr std::uint16_t kResultOk = 0x0000;
inline constexpr std::uint16_t kResultDenied = 0x1000; /* wrong password, or refused */
inline constexpr std::uint16_t kResultRefused = 0x2000;
inline constexpr std::uint16_t kResultExtended = 0xE000; /* success with extended identity data */

/* Header fields of a reply (or request). */
inline constexpr std::size_t kOffKind = 5;
inline constexpr std::size_t kOffClass = 6;
inline constexpr std::size_t kOffCommand = 8;
inline constexpr std::size_t kOffResult = 10;
inline constexpr std::size_t kOffLength = 12;

/* Big-endian reads; the caller has checked that the bytes are there. */
std::uint16_t readBe16(Bytes data, std::size_t offset);
std::uint32_t readBe32(Bytes data, std::size_t offset);

/* True when data holds at least length bytes from offset on. */
inline bool hasBytes(Bytes data, std::size_t offset, std::size_t length)
{
    return offset <= data.size() && length <= data.size() - offset;
}

/* Writes one request into a fixed buffer: header first, then payload fields; finish() fills in the
 * payload length. A field that does not fit marks the request as overflowed and finish() then
 * gives an empty request, so a request is never cut silently. */
class RequestWriter {
public:
    RequestWriter(Buffer buffer, char kind, std::uint16_t cls, std::uint16_t command);

    RequestWriter &u8(std::uint8_t value);
    RequestWriter &be16(std::uint16_t value);
    RequestWriter &bytes(Bytes data);
    RequestWriter &zeros(std::size_t count);

    /* The whole request, or an empty span when a field did not fit. */
    Bytes finish();

private:
    bool reserve(std::size_t count);

    Buffer buffer_;
    std::size_t used_ = 0;
    bool overflow_ = false;
};

/* The reply's result field; the caller has matched the reply, so the header is there. */
inline std::uint16_t replyResult(Bytes reply) { return readBe16(reply, kOffResult); }

/* Whether a received datagram answers the request: at least a header, the magic, the request's
 * kind letter in lower case and the request's class and command. With a MAC filter, also the six
 * bytes at macOffset must be there and equal mac. */
bool answersRequest(Bytes request, Bytes reply, const Mac *mac = nullptr, std::size_t macOffset = 0);

} // namespace qvr::comm::nwc
