// The USB-port list: the display maker's devices (vendor 0xFFA1, product high byte 0x02 or 0x0E)
// among the machine's USB devices, as port records.
#pragma once

#include "comm/public/port_record.h"
#include "comm/discovery/usb_backend.h"

#include <vector>

namespace qvr::comm {

/* One record per kept device, in the backend's order: PortTypeName "USB", PortName "%03d" of the
 * 1-based position, PortType 3, PortInfo (usbPortInfo), USBClass 0 when the kernel printer driver
 * serves the device and 1 otherwise, IFExtra, IFVersion, IFSerialNum and the product-string fields.
 * Records start all zero, not from the record defaults. */
std::vector<PortRecord> enumerateUsbPorts(UsbBackend &backend);

} // namespace qvr::comm
