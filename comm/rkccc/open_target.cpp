/*
 * Maps the open parameters onto the opener for the chosen connection type and builds the text that
 * identifies the target. Both functions switch on the same connection field, and in each the
 * network case takes its port from platform::netDataPort.
 */
#include "comm/rkccc/open_target.h"

#include "comm/rkccc/printer_channel.h"
#include "comm/rkccc/serial_channel.h"
#include "comm/rkccc/tcp_channel.h"
#include "comm/rkccc/usb_access.h"
#include "platform/settings.h"

#include <cstring>

namespace qvr::rkccc {
namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{2000};

std::string_view portInfoOf(const OpenParams &params)
{
    // Bounded by the field's size, so a portInfo without a NUL stops after 256 bytes.
    return {params.portInfo, ::strnlen(params.portInfo, sizeof params.portInfo)};
}

std::array<std::uint8_t, 4> addressOf(const OpenParams &params)
{
    return {params.address[0], params.address[1], params.address[2], params.address[3]};
}

} // namespace

std::chrono::milliseconds timeoutOf(const OpenParams &params)
{
    // Zero or negative means the 2000 ms default.
    return params.timeoutMs > 0 ? std::chrono::milliseconds(params.timeoutMs) : kDefaultTimeout;
}

std::string targetOf(const OpenParams &params)
{
    auto n = [](int value) { return std::to_string(value); };
    switch (params.connection) {
    case RKCCC_CONN_SERIAL:
        // Only these four serial fields enter the text: index 0, baud code 3, 8 data bits and no
        // parity give "serial 0 3 8 0".
        return "serial " + n(params.serialIndex) + " " + n(params.baudCode) + " " + n(params.dataBits) + " " +
               n(params.parity);
    case RKCCC_CONN_PARALLEL: return "parallel " + n(params.parallelIndex);
    case RKCCC_CONN_USB_PRINTER: return "usb-printer " + std::string(portInfoOf(params));
    case RKCCC_CONN_USB_VENDOR: return "usb-vendor " + std::string(portInfoOf(params));
    case RKCCC_CONN_NETWORK: {
        auto a = addressOf(params);
        return "network " + n(a[0]) + "." + n(a[1]) + "." + n(a[2]) + "." + n(a[3]) + ":" + n(platform::netDataPort());
    }
    // Unknown types, RKCCC_CONN_INIT among them, still get a text; openTarget rejects them.
    default: return "connection " + n(params.connection);
    }
}

OpenResult openTarget(const OpenParams &params)
{
    switch (params.connection) {
    case RKCCC_CONN_SERIAL:
        return openSerial(params.serialIndex, {params.baudCode, params.dataBits, params.parity});
    case RKCCC_CONN_PARALLEL: return openParallel(params.parallelIndex);
    case RKCCC_CONN_USB_PRINTER: return openUsbPrinter(portInfoOf(params));
    case RKCCC_CONN_USB_VENDOR: return openUsbVendor(portInfoOf(params));
    // The parameters' timeout is the wait allowed for the connection.
    case RKCCC_CONN_NETWORK: return openNetwork(addressOf(params), platform::netDataPort(), timeoutOf(params));
    default: return OpenResult::failed("unknown connection type " + std::to_string(params.connection));
    }
}

} // namespace qvr::rkccc
