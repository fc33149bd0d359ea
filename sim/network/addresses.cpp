/*
 * Parses and formats the simulator's address texts: dotted-quad IPv4, an address with optional
 * port, and MAC addresses. Parsing returns nothing on any malformed text rather than a partial
 * value.
 */
#include "sim/network/addresses.h"

#include <charconv>
#include <cstdio>

namespace qvr::sim {
namespace {

/* A decimal number of one to `maxDigits` digits, no sign, no leading '+'. */
std::optional<unsigned> parseDecimal(std::string_view text, std::size_t maxDigits)
{
    // from_chars accepts no sign and maxDigits bounds the length, so "0255" fails for an octet
    // while "007" gives 7.
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Any trailing non-digit makes the whole part invalid, as does a value too large for unsigned.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<Ipv4> parseIpv4(std::string_view text)
{
    Ipv4 address{};
    for (std::size_t i = 0; i < address.size(); ++i) {
        std::size_t dot = text.find('.');
        bool last = i + 1 == address.size();
        // The first three parts must end at a dot and the last must not: "1.2.3" fails on its
        // third part, "1.2.3.4.5" on its fourth.
        if (last != (dot == std::string_view::npos))
            return std::nullopt;
        auto part = parseDecimal(text.substr(0, dot), 3);
        if (!part || *part > 255)
            return std::nullopt;
        address[i] = static_cast<std::uint8_t>(*part);
        if (!last)
            text.remove_prefix(dot + 1);
    }
    return address;
}

std::string formatIpv4(const Ipv4 &address)
{
    return std::to_string(address[0]) + '.' + std::to_string(address[1]) + '.' + std::to_string(address[2]) +
           '.' + std::to_string(address[3]);
}

std::optional<Endpoint> parseEndpoint(std::string_view text, std::uint16_t defaultPort)
{
    Endpoint endpoint;
    endpoint.port = defaultPort;
    std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        // The text after the first colon must be all digits, so a second colon fails; five digits
        // allow 99999, which the range check then rejects along with 0.
        auto port = parseDecimal(text.substr(colon + 1), 5);
        if (!port || *port == 0 || *port > 65535)
            return std::nullopt;
        endpoint.port = static_cast<std::uint16_t>(*port);
        text = text.substr(0, colon);
    }
    auto address = parseIpv4(text);
    if (!address)
        return std::nullopt;
    endpoint.address = *address;
    return endpoint;
}

std::string formatEndpoint(const Endpoint &endpoint)
{
    return formatIpv4(endpoint.address) + ':' + std::to_string(endpoint.port);
}

std::optional<MacAddress> parseMac(std::string_view text)
{
    MacAddress mac{};
    if (text.size() != 17)
        return std::nullopt;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        int high = hexDigit(text[i * 3]);
        int low = hexDigit(text[i * 3 + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // Separators are checked one by one, so ':' and '-' may be mixed; the last pair has none
        // after it.
        if (i + 1 < mac.size() && text[i * 3 + 2] != ':' && text[i * 3 + 2] != '-')
            return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return mac;
}

std::string formatMac(const MacAddress &mac)
{
    // Seventeen characters and the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

} // namespace qvr::sim
