// The machine's USB devices as the library sees them: enumeration and plug events. The libusb
// backend serves real machines; tests put a fake behind the same interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvr::comm {

struct UsbDevice {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t usbRelease = 0;    // USB specification release, BCD (0x0200 = 2.0)
    std::uint16_t deviceRelease = 0; // device release number, BCD
    bool highSpeed = false;          // running at USB high speed
    std::string manufacturer;        // string descriptors, UTF-8; empty when absent
    std::string product;
    std::string serialNumber;
    std::string portPath;            // bus and port chain, "1-2.3"
    bool printerDriverBound = false; // the kernel printer driver (usblp) serves the device
};

/* The device's PortInfo: "usb#vid_ffa1&pid_XXXX#ID" in lower case, ID the serial number or, when the
 * device has none, its port path. Plug events and the I/O library identify the device by it. */
std::string usbPortInfo(const UsbDevice &device);

class UsbBackend {
public:
    virtual ~UsbBackend() = default;

    /* Every USB device present now. */
    virtual std::vector<UsbDevice> devices() = 0;

    /* Plug events: arrived (true) or removed (false), with the device's PortInfo. The handler runs
     * on a thread of the backend. False when the machine gives no plug events. */
    using PlugHandler = std::function<void(bool arrived, const std::string &portInfo)>;
    virtual bool watch(PlugHandler handler) = 0;
    /* Stops the events; when it returns, the handler is no longer running or called. Called from the
     * handler itself, it stops further calls and returns at once. */
    virtual void unwatch() = 0;
};

/* The libusb backend. */
std::unique_ptr<UsbBackend> makeLibusbBackend();

} // namespace qvr::comm
