// The device status: the printer's four status bytes and its battery report translated into device
// status codes, and the model flags, derived from the device name, that choose the status masks and
// the status requests.
#pragma once

#include <cstdint>
#include <string_view>

namespace qvr::comm {

struct ModelFlags {
    bool realTimeStatus = true; // the model answers real-time status requests
    bool hFamily = false;       // H-family status masks
    bool inkStatus = false;
    bool batteryStatus = false;
    bool extendedStatus = false; // the fourth status byte carries the near-end bit
};

/* The flags of the model named by a port record's DeviceName; the defaults for an empty name. */
ModelFlags modelFlagsOf(std::u16string_view deviceName);

/* The device status code of four status bytes. The masks are the printer series' when
 * printerSeries is set, else the H-family's for an H-family model, else the defaults. */
std::int32_t translateStatus(const std::uint8_t status[4], bool printerSeries, const ModelFlags &flags);

/* The device status code of a battery report, from its second byte. */
std::int32_t translateBattery(std::uint8_t bits);

} // namespace qvr::comm
