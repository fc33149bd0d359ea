// PortRecord: the fixed-size description of one port, passed by value between the main program and
// the communication library (arrays of records for lists). The layout is part of that contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace qvr::comm {

/* Size of every text field in UTF-16 code units, terminator included. */
inline constexpr std::size_t kPortTextUnits = 260;
using PortText = char16_t[kPortTextUnits];

/* Port types of PortRecord::PortType. */
inline constexpr std::int32_t kPortSerial = 1;
inline constexpr std::int32_t kPortParallel = 2;
inline constexpr std::int32_t kPortUsb = 3;
inline constexpr std::int32_t kPortNetwork = 4;
inline constexpr std::int32_t kPortBluetooth = 5;

struct PortRecord {
    PortText PortTypeName;          // "COM", "LPT", "USB", "NET"; read from the saved list: the raw text of its PortType
    PortText PortName;              // COM3, LPT1, a dotted IPv4 address, or "001".. for a USB port
    std::int32_t ReadTimeout;       // default read time-out, ms
    std::int32_t WriteTimeout;      // default write time-out, ms
    std::int32_t PortHander;        // 1: handled by the maker's port service (cannot be opened); 0: direct
    PortText PortPath;              // USB device interface path; "tcp://" or "pipe://" address of a service port
    PortText PortInfo;              // MAC address of a network port, USB identification of a USB port
    PortText DeviceName;            // model name of the device, or the Bluetooth device name
    std::int32_t SerialMemorySwitch;
    std::int32_t SerialSpeed;       // baud rate
    std::int32_t SerialParity;
    std::int32_t SerialDataLength;  // data bits
    std::int32_t SerialFlowControl;
    std::int32_t USBIFType;
    std::int32_t USBClass;          // 0: printer class, 1: vendor class
    PortText BtAddress;             // Bluetooth device address; never stored in the saved list
    PortText IFName;                // interface name
    PortText IFVersion;             // interface hardware version "%X.%02X"
    PortText IFSoftVer;             // interface software version "%X.%02X"
    PortText IFSerialNum;
    PortText IFExtra;
    std::int32_t PRSVersion;        // version of the port service handling the port (2 or 3; 0 none)
    std::int32_t DeviceType;        // -1 unknown; 0 display behind a printer; 2 the display itself; 3 not a real COM/LPT device
    std::int32_t PortType;          // kPortSerial .. kPortBluetooth
};

static_assert(std::is_standard_layout_v<PortRecord> && std::is_trivially_copyable_v<PortRecord>);
static_assert(sizeof(PortRecord) == 11 * kPortTextUnits * sizeof(char16_t) + 13 * sizeof(std::int32_t),
              "no padding anywhere in the record");
static_assert(offsetof(PortRecord, ReadTimeout) == 1040);
static_assert(offsetof(PortRecord, PortPath) == 1052);
static_assert(offsetof(PortRecord, SerialMemorySwitch) == 2612);
static_assert(offsetof(PortRecord, BtAddress) == 2640);
static_assert(offsetof(PortRecord, PRSVersion) == 5760);
static_assert(offsetof(PortRecord, PortType) == 5768);
static_assert(sizeof(PortRecord) == 5772);

/* A record of all zero bytes with the defaults applied: time-outs 2000 ms, 9600 baud, 8 data bits,
 * DeviceType -1 (not known). */
PortRecord freshPortRecord();

/* Set a text field, cut to kPortTextUnits - 1 units and NUL-filled to its end. The cut never splits a
 * surrogate pair: a pair that does not fit is left out whole. */
void setPortText(PortText &field, std::u16string_view text);
/* The same from UTF-8; invalid UTF-8 becomes U+FFFD. */
void setPortText(PortText &field, std::string_view utf8);

/* The text of a field up to its terminator, or all kPortTextUnits units when it has none. */
std::u16string_view portTextView(const PortText &field);
std::string portTextUtf8(const PortText &field);

} // namespace qvr::comm
