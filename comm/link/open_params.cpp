/*
 * Turns a port record into the device I/O library's open parameters. The port name is parsed
 * according to the port type into a COM, LPT or USB index or an IPv4 address, and the line
 * settings are checked against the codes the library accepts. Every failure writes a readable
 * reason into the caller's error string.
 */
#include "comm/link/open_params.h"

#include <cstring>

namespace qvr::comm {
namespace {

constexpr int kMaxComNumber = 32;
constexpr int kMaxLptNumber = 9;
// One byte short of the field, so copied text never fills the whole of portInfo.
constexpr std::size_t kMaxPortInfoBytes = sizeof(OpenParams::portInfo) - 1;

/* The number after a prefix ("COM", "LPT"; any case) when the rest is 1 to 3 decimal digits, else -1. */
int numberAfter(std::u16string_view text, std::u16string_view prefix)
{
    // Text with no digits after the prefix, or more than three, gives -1: "COM" and "COM1234"
    // fail, "COM123" passes.
    if (text.size() <= prefix.size() || text.size() > prefix.size() + 3)
        return -1;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char16_t c = text[i];
        // Lowercase letters are raised before comparing, so "com7" matches "COM"; the prefix must
        // be given in capitals. With an empty prefix the whole text must be digits.
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
        if (c != prefix[i])
            return -1;
    }
    int n = 0;
    for (char16_t c : text.substr(prefix.size())) {
        if (c < u'0' || c > u'9')
            return -1;
        n = n * 10 + (c - u'0');
    }
    return n;
}

/* The I/O library's code of a serial speed, or -1. */
int baudCode(std::int32_t speed)
{
    switch (speed) {
    case 1200: return 0;
    case 2400: return 1;
    case 4800: return 2;
    case 9600: return 3;
    case 19200: return 4;
    case 38400: return 5;
    case 57600: return 6;
    case 115200: return 7;
    default: return -1;
    }
}

/* The serial port index of a COM name (COM1 is 0), or -1 with the reason in error. */
int comIndex(const PortRecord &port, std::string &error)
{
    int n = numberAfter(portTextView(port.PortName), u"COM");
    // "COM5" gives index 4; COM0 parses as 0 and COM33 as 33, and both are rejected here.
    if (n < 1 || n > kMaxComNumber) {
        error = "\"" + portTextUtf8(port.PortName) + "\" is not a serial port COM1 to COM32";
        return -1;
    }
    return n - 1;
}

/* The UTF-8 text cut to at most max bytes without splitting a character. */
std::string cutUtf8(std::string text, std::size_t max)
{
    if (text.size() <= max)
        return text;
    std::size_t end = max;
    // text[end] is the first byte past the cut; while it is a continuation byte (10xxxxxx) the cut
    // moves back. With max 5 and a two-byte character in bytes 4 and 5, end stops at 4 and four
    // bytes remain.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

} // namespace

bool parseDottedAddress(std::u16string_view text, std::array<std::uint8_t, 4> &address)
{
    std::size_t part = 0;
    std::size_t digits = 0;
    unsigned value = 0;
    // The loop runs one step past the end so the last part is stored like one closed by a dot. An
    // empty part, as in "1..2.3" or a trailing dot, or a fifth part fails; on false, address may
    // already hold earlier parts.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u'.') {
            if (digits == 0 || part >= 4)
                return false;
            address[part++] = static_cast<std::uint8_t>(value);
            digits = 0;
            value = 0;
            continue;
        }
        char16_t c = text[i];
        // At most three digits per part and a value up to 255: "256" and "0001" fail, "010" reads
        // as 10.
        if (c < u'0' || c > u'9' || ++digits > 3)
            return false;
        value = value * 10 + static_cast<unsigned>(c - u'0');
        if (value > 255)
            return false;
    }
    return part == 4;
}

bool buildOpenParams(const PortRecord &port, OpenParams &params, std::string &error)
{
    params = OpenParams{};
    switch (port.PortType) {
    case kPortSerial: {
        params.connection = RKCCC_CONN_SERIAL;
        // Both lookups run before either is checked, so a bad COM name is reported ahead of a bad
        // speed.
        params.serialIndex = comIndex(port, error);
        params.baudCode = baudCode(port.SerialSpeed);
        if (params.serialIndex < 0)
            return false;
        if (params.baudCode < 0) {
            error = "serial speed " + std::to_string(port.SerialSpeed) + " is not supported";
            return false;
        }
        params.dataBits = port.SerialDataLength;
        params.parity = port.SerialParity;
        break;
    }
    case kPortParallel: {
        int n = numberAfter(portTextView(port.PortName), u"LPT");
        if (n < 1 || n > kMaxLptNumber) {
            error = "\"" + portTextUtf8(port.PortName) + "\" is not a parallel port LPT1 to LPT9";
            return false;
        }
        params.connection = RKCCC_CONN_PARALLEL;
        params.parallelIndex = n - 1;
        break;
    }
    case kPortUsb: {
        params.connection = port.USBClass == 1 ? RKCCC_CONN_USB_VENDOR : RKCCC_CONN_USB_PRINTER;
        int n = numberAfter(portTextView(port.PortName), u"");
        // A name of 1 to 3 digits gives its number less one; "0" or a non-numeric name gives -1.
        params.usbIndex = n > 0 ? n - 1 : -1; // the device itself is chosen by PortInfo
        std::string info = cutUtf8(portTextUtf8(port.PortInfo), kMaxPortInfoBytes);
        std::memcpy(params.portInfo, info.data(), info.size());
        break;
    }
    case kPortNetwork: {
        std::array<std::uint8_t, 4> address;
        if (!parseDottedAddress(portTextView(port.PortName), address)) {
            error = "\"" + portTextUtf8(port.PortName) + "\" is not an IPv4 address";
            return false;
        }
        params.connection = RKCCC_CONN_NETWORK;
        std::memcpy(params.address, address.data(), address.size());
        break;
    }
    case kPortBluetooth:
        params.connection = RKCCC_CONN_SERIAL;
        params.serialIndex = comIndex(port, error);
        if (params.serialIndex < 0)
            return false;
        // Bluetooth is opened as a serial port with fixed settings; the record's own speed, data
        // length and parity are not read.
        params.baudCode = baudCode(115200);
        params.dataBits = 8;
        params.parity = 0;
        params.serialKind = 3;
        break;
    default:
        error = "unknown port type " + std::to_string(port.PortType);
        return false;
    }
    params.always1 = 1;
    params.isDisplay = port.DeviceType == kDeviceTypeDisplay ? 1 : 0;
    params.timeoutMs = 2000;
    return true;
}

} // namespace qvr::comm
