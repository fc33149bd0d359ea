/*
 * Parses the "usb#vid_XXXX&pid_XXXX#ID" port identity into a UsbTarget and decides whether a
 * device matches it. Both the fixed prefix and the ID are compared without regard to ASCII letter
 * case.
 */
#include "comm/rkccc/usb_target.h"

#include <algorithm>

namespace qvr::rkccc {
namespace {

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool sameText(std::string_view a, std::string_view b)
{
    // Unequal lengths compare false; only ASCII A to Z are folded.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

/* Four hexadecimal digits. */
std::optional<std::uint16_t> hex4(std::string_view text)
{
    if (text.size() != 4)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        char d = lower(c);
        if (d >= '0' && d <= '9')
            value = value * 16 + unsigned(d - '0');
        else if (d >= 'a' && d <= 'f')
            value = value * 16 + unsigned(d - 'a' + 10);
        else
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::optional<UsbTarget> parseUsbPortInfo(std::string_view portInfo)
{
    constexpr std::string_view kVendor = "usb#vid_", kProduct = "&pid_";
    // 8 for "usb#vid_", 4 vendor digits, 5 for "&pid_", 4 product digits and 1 for '#' put the ID
    // at 22; e.g. "usb#vid_1a2b&pid_0c0d#SN1" gives vendor 0x1a2b, product 0x0c0d and ID "SN1".
    constexpr std::size_t kIdStart = 8 + 4 + 5 + 4 + 1;
    // Requiring a size above 22 also refuses an empty ID.
    if (portInfo.size() <= kIdStart || !sameText(portInfo.substr(0, 8), kVendor) ||
        !sameText(portInfo.substr(12, 5), kProduct) || portInfo[21] != '#')
        return std::nullopt;
    auto vendor = hex4(portInfo.substr(8, 4));
    auto product = hex4(portInfo.substr(17, 4));
    if (!vendor || !product)
        return std::nullopt;
    std::string_view id = portInfo.substr(kIdStart);
    // Control characters below 0x20 are refused in the ID.
    if (std::any_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return std::nullopt;
    return UsbTarget{*vendor, *product, std::string(id)};
}

bool isUsbTarget(const UsbTarget &target, std::uint16_t vendorId, std::uint16_t productId, std::string_view serial,
                 std::string_view portPath)
{
    if (vendorId != target.vendorId || productId != target.productId)
        return false;
    return sameText(serial.empty() ? portPath : serial, target.id);
}

} // namespace qvr::rkccc
