// IPv4 and MAC addresses as the virtual display handles them: raw bytes in wire order, and the
// loopback rule that keeps every socket of the simulator on this machine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvr::sim {

/* An IPv4 address, bytes in network order. */
using Ipv4 = std::array<std::uint8_t, 4>;
/* A MAC address, bytes in wire order. */
using MacAddress = std::array<std::uint8_t, 6>;

/* An address and UDP port. */
struct Endpoint {
    Ipv4 address{};
    std::uint16_t port = 0;
    bool operator==(const Endpoint &) const = default;
};

/* Dotted-quad text ("127.0.0.2"); nothing else is accepted (no short forms, no names). */
std::optional<Ipv4> parseIpv4(std::string_view text);
std::string formatIpv4(const Ipv4 &address);

/* True for 127.0.0.0/8. */
constexpr bool isLoopback(const Ipv4 &address) { return address[0] == 127; }

/* "ADDRESS" or "ADDRESS:PORT"; the port, when given, is 1..65535, else defaultPort. */
std::optional<Endpoint> parseEndpoint(std::string_view text, std::uint16_t defaultPort);
std::string formatEndpoint(const Endpoint &endpoint);

/* Six two-digit hexadecimal bytes separated by ':' or '-'. */
std::optional<MacAddress> parseMac(std::string_view text);
/* "AA:BB:CC:DD:EE:FF". */
std::string formatMac(const MacAddress &mac);

} // namespace qvr::sim
