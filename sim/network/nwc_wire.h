// Device side of the network configuration datagrams: the 14-byte header, request decoding and
// reply building. Multi-byte fields are big-endian; reply fields are placed at absolute datagram
// offsets, the positions at which clients read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace qvr::sim::nwc {

inline constexpr std::uint16_t kDefaultPort = 3289;
inline constexpr std::size_t kHeaderSize = 14;
/* Largest request the device reads; longer datagrams are bad input. */
inline constexpr std::size_t kMaxRequest = 1024;
inline constexpr std::string_view kMagic = "KAVEL";

/* Request kinds; a reply carries the same letter in lower case. */
inline constexpr char kQuery = 'Q';
inline constexpr char kSet = 'S';
inline constexpr char kControl = 'C';
inline constexpr char kQueryByMac = 'P'; // also the search
inline constexpr char kSetByMac = 'I';

/* Classes. */
inline constexpr std::uint16_t kInterfaceClass = 0x0000;
inline constexpr std::uint16_t kDeviceClass = 0x0300;

/* Commands of the network interface class. */
inline constexpr std::uint16_t kIdentity = 0x0000;
inline constexpr std::uint16_t kLocation = 0x0003;
inline constexpr std::uint16_t kAdministrator = 0x0004;
inline constexpr std::uint16_t kTcpIp = 0x0010;
inline constexpr std::uint16_t kDnsNames = 0x0011;
inline constexpr std::uint16_t kDnsServers = 0x0012;
inline constexpr std::uint16_t kWirelessNetwork = 0x0051;
inline constexpr std::uint16_t kWirelessKeys = 0x0052;
inline constexpr std::uint16_t kWifiStatus = 0x0061;
inline constexpr std::uint16_t kWirelessSecurity = 0x0064;
inline constexpr std::uint16_t kSession = 0x0100;

/* Commands of the device class. */
inline constexpr std::uint16_t kRxName = 0x0001;
inline constexpr std::uint16_t kAsb = 0x0010;
inline constexpr std::uint16_t kReset = 0x0012;
inline constexpr std::uint16_t kClearBuffer = 0x0013;
inline constexpr std::uint16_t kBufferSize = 0x0014;
inline constexpr std::uint16_t kForceSend = 0x0015;
inline constexpr std::uint16_t kClearTimeout = 0x0016;
inline constexpr std::uint16_t kConnectionIp = 0x0017;
inline constexpr std::uint16_t kOnline = 0x0020;

/* Reply results. */
inline constexpr std::uint16_t kOk = 0x0000;
inline constexpr std::uint16_t kDenied = 0x1000;   // wrong password, or values the device will not take
inline constexpr std::uint16_t kRefused = 0x2000;  // not allowed now (no session, wrong target, unsupported)
inline constexpr std::uint16_t kExtendedIdentity = 0xE000;

/* A request whose header is sound: payload holds exactly the declared payload length. */
struct Request {
    char kind = 0;
    std::uint16_t cls = 0;
    std::uint16_t command = 0;
    std::span<const std::uint8_t> payload;
};

/* The request in a datagram, or nothing when it is shorter than the header, lacks the magic, has
 * an unknown kind letter or declares more payload than it carries. Bytes after the declared payload
 * are ignored. */
std::optional<Request> decodeRequest(std::span<const std::uint8_t> datagram);

/* How many leading bytes of a datagram may be traced: session and key requests carry a password or
 * key material after their first bytes, and a datagram that does not decode is traced as its header
 * only. */
std::size_t traceableLength(std::span<const std::uint8_t> datagram);

/* A reply of a fixed total size, zero-filled, with its header written; fields go at absolute
 * datagram offsets. Writes past the end are dropped (the layouts are fixed, so none occur). */
class Reply {
public:
    Reply(const Request &request, std::uint16_t result, std::size_t totalSize);

    void put8(std::size_t offset, std::uint8_t value);
    void put16(std::size_t offset, std::uint16_t value);
    void put32(std::size_t offset, std::uint32_t value);
    void putBytes(std::size_t offset, std::span<const std::uint8_t> bytes);
    /* Text in a field of `width` bytes, cut to the width, NUL-padded. */
    void putText(std::size_t offset, std::size_t width, std::string_view text);

    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

/* Big-endian reads from a payload; the caller has checked the bounds. */
inline std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

} // namespace qvr::sim::nwc
