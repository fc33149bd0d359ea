// The identity by which a USB port names its device: "usb#vid_ffa1&pid_XXXX#ID", ID the device's
// serial string or, for a device without one, its bus and port path ("1-2.3").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvr::rkccc {

struct UsbTarget {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string id;
};

/* Nothing when the text is not such an identity (case does not matter). */
std::optional<UsbTarget> parseUsbPortInfo(std::string_view portInfo);

/* Whether a device is the target: same ids, and its serial string (when it has one, else its port
 * path) equals the target's ID, case ignored. */
bool isUsbTarget(const UsbTarget &target, std::uint16_t vendorId, std::uint16_t productId, std::string_view serial,
                 std::string_view portPath);

} // namespace qvr::rkccc
