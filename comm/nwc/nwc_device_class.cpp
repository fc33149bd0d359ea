/*
 * Device-class requests. Each one is a single bare request through askDevice, and its reply goes
 * to a parser that fills the caller's buffer or yields the value. Null output pointers are
 * rejected before any socket is opened.
 */
#include "comm/nwc/nwc_device_class.h"

#include "comm/public/nwc.h"
#include "comm/nwc/nwc_exchange.h"
#include "comm/nwc/nwc_replies.h"

namespace qvr::comm::nwc {

int getAsb(ModuleState &state, std::uint32_t ip, std::uint8_t *out)
{
    if (!out)
        return NWC_ERR_ARGUMENT;
    // The fixed-extent span commits the parser to 12 bytes, so out must reach 12 bytes.
    return askDevice(state, ip, Kind::Query, kClassDevice, kCmdAsb, {},
                     [out](Bytes reply) { return parseAsb(reply, std::span<std::uint8_t, 12>(out, 12)); });
}

int getRxName(ModuleState &state, std::uint32_t ip, char *out)
{
    if (!out)
        return NWC_ERR_ARGUMENT;
    return askDevice(state, ip, Kind::Query, kClassDevice, kCmdRxName, {},
                     [out](Bytes reply) { return parseRxName(reply, std::span<char, 32>(out, 32)); });
}

int getOnline(ModuleState &state, std::uint32_t ip)
{
    // The parser's int is returned as it stands, so the online byte and a negative error share one
    // return value.
    return askDevice(state, ip, Kind::Query, kClassDevice, kCmdOnline, {}, parseOnline);
}

int getBufferSize(ModuleState &state, std::uint32_t ip, std::uint32_t *a, std::uint32_t *b)
{
    if (!a || !b)
        return NWC_ERR_ARGUMENT;
    return askDevice(state, ip, Kind::Query, kClassDevice, kCmdBufferSize, {},
                     [a, b](Bytes reply) { return parseBufferSize(reply, *a, *b); });
}

int getConnectionIp(ModuleState &state, std::uint32_t ip, std::uint8_t *out)
{
    if (!out)
        return NWC_ERR_ARGUMENT;
    return askDevice(state, ip, Kind::Query, kClassDevice, kCmdConnectionIp, {},
                     [out](Bytes reply) { return parseConnectionIp(reply, std::span<std::uint8_t, 4>(out, 4)); });
}

int control(ModuleState &state, std::uint32_t ip, std::uint16_t command, Bytes payload)
{
    // askDevice builds an Exchange without a MAC, so the Control letter goes out unchanged. An
    // empty payload sends just the header.
    return askDevice(state, ip, Kind::Control, kClassDevice, command, payload, parseControlReply);
}

} // namespace qvr::comm::nwc
