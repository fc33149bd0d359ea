// USB devices of the two classes a display may use, chosen by the port's identity (see usb_target.h):
// the printer class through the kernel's usblp node, the vendor class through libusb bulk endpoints.
#pragma once

#include "comm/rkccc/open_result.h"
#include "comm/rkccc/usb_target.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace qvr::rkccc {

/* The usblp node (/dev/usb/lpN) of the target among the printer nodes of a sysfs class folder
 * (normally /sys/class/usbmisc); nothing when no node belongs to it. */
std::optional<std::string> findUsbPrinterNode(const UsbTarget &target, const std::filesystem::path &usbmiscDir);

/* Opens the usblp node of the device named by portInfo. */
OpenResult openUsbPrinter(std::string_view portInfo);

/* Opens the device named by portInfo through libusb and claims its vendor-class interface (else the
 * first with a bulk OUT and a bulk IN endpoint). */
OpenResult openUsbVendor(std::string_view portInfo);

} // namespace qvr::rkccc
