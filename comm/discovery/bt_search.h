// Bluetooth port discovery: the COM ports that belong to remembered Bluetooth devices.
#pragma once

#include "comm/discovery/bluetooth_backend.h"
#include "comm/public/port_record.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qvr::comm {

class CBTSearch {
public:
    /* Search results. */
    static constexpr int kFound = 0;   // at least one device with a COM port
    static constexpr int kNone = 2;    // no such device
    static constexpr int kError = 1;   // the platform reported an error
    static constexpr int kMissing = 3; // Bluetooth missing, or the radio kept failing

    struct FoundDevice {
        BluetoothDevice device;
        std::string comName; // "COM7"
    };

    explicit CBTSearch(BluetoothBackend &backend);
    virtual ~CBTSearch() = default;

    /* Finds the remembered devices that have a COM port. A radio that reports a general failure is
     * asked again one second later, ten times in all, before the search gives kMissing. */
    int Search();
    const std::vector<FoundDevice> &devices() const { return devices_; }

private:
    BluetoothBackend &backend_;
    std::vector<FoundDevice> devices_;
};

/* Lists the ports of type 5: for each known COM name in number order that a remembered device is
 * bound to, a fresh record (PortTypeName "COM", PortName, BtAddress, DeviceName, PortType 5), while
 * *count is below capacity. False when Bluetooth is not usable or the search failed: the caller then
 * lists plain serial ports. */
bool listBluetoothPorts(BluetoothBackend &backend, PortRecord *out, std::int32_t capacity, std::int32_t *count);

} // namespace qvr::comm
