#include "comm/discovery/usb_backend.h"

#include <cstdio>

namespace qvr::comm {

std::string usbPortInfo(const UsbDevice &device)
{
    char head[32];
    std::snprintf(head, sizeof head, "usb#vid_%04x&pid_%04x#", device.vendorId, device.productId);
    std::string info = head;
    info += device.serialNumber.empty() ? device.portPath : device.serialNumber;
    // ASCII letters only, whatever the locale: bytes of multi-byte UTF-8 sequences stay as they are.
    for (char &c : info) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return info;
}

} // namespace qvr::comm
