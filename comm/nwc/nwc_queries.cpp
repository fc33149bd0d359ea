/*
 * Reads a device's network interface settings over one Exchange per call. Each function checks its
 * output pointers, opens the exchange on ip (by MAC when one is given), sends kClassNic queries
 * and hands each reply to a parser from nwc_replies before asking again. A negative ask length or
 * a parser's error code is returned unchanged and ends the call. getWiFiStatus and getText go
 * through askDevice with the parser as a callback instead of driving an exchange themselves.
 */
#include "comm/nwc/nwc_queries.h"

#include <cstring>

namespace qvr::comm::nwc {

int queryIdentity(Exchange &exchange, Identity &out)
{
    // kIdentityMacOffset tells ask where this reply carries the MAC address, which a by-MAC
    // exchange must find there.
    int length = exchange.ask(Kind::Query, kClassNic, kCmdIdentity, {}, kIdentityMacOffset);
    if (length < 0)
        return length;
    return parseIdentity(exchange.reply(), out);
}

int getNicInfo(ModuleState &state, std::uint32_t ip, NicInfo *out)
{
    if (!out)
        return NWC_ERR_ARGUMENT;
    Exchange exchange(state, ip);
    if (int opened = exchange.open(); opened != NWC_OK)
        return opened;
    Identity identity;
    if (int parsed = queryIdentity(exchange, identity); parsed != NWC_OK)
        return parsed;
    *out = toNicInfo(identity, ip);
    return NWC_OK;
}

int getSettings(ModuleState &state, std::uint32_t ip, const Mac *mac, TcpIpSettings *tcp, WirelessSettings *wl)
{
    if (!tcp && !wl)
        return NWC_ERR_ARGUMENT;
    // Zeroed before any traffic, so a failure leaves an output zeroed or holding only what earlier
    // steps parsed. A wired device's wireless record stays zero and the call still returns NWC_OK.
    if (tcp)
        *tcp = TcpIpSettings{};
    if (wl)
        *wl = WirelessSettings{};

    Exchange exchange(state, ip, mac);
    if (int opened = exchange.open(); opened != NWC_OK)
        return opened;
    Identity identity;
    // The identity is queried even when only settings are wanted, because its wireless flag
    // decides whether the wireless queries are sent.
    if (int parsed = queryIdentity(exchange, identity); parsed != NWC_OK)
        return parsed;

    if (tcp) {
        int length = exchange.ask(Kind::Query, kClassNic, kCmdTcpIp, {}, kTcpIpMacOffset);
        if (length < 0)
            return length;
        if (int parsed = parseTcpIp(exchange.reply(), *tcp); parsed != NWC_OK)
            return parsed;
    }
    if (wl && identity.wireless) {
        // Mode first, then security; both parsers fill different parts of the same record.
        for (std::uint16_t command : {kCmdWirelessMode, kCmdWirelessSecurity}) {
            int length = exchange.ask(Kind::Query, kClassNic, command);
            if (length < 0)
                return length;
            int parsed = command == kCmdWirelessMode ? parseWirelessMode(exchange.reply(), *wl)
                                                     : parseWirelessSecurity(exchange.reply(), *wl);
            if (parsed != NWC_OK)
                return parsed;
        }
    }
    return NWC_OK;
}

int getWiFiStatus(ModuleState &state, std::uint32_t ip, std::uint8_t *out)
{
    if (!out)
        return NWC_ERR_ARGUMENT;
    return askDevice(state, ip, Kind::Query, kClassNic, kCmdWiFiStatus, {},
                     [out](Bytes reply) { return parseWiFiStatus(reply, std::span<std::uint8_t, 45>(out, 45)); });
}

int getText(ModuleState &state, std::uint32_t ip, std::uint16_t command, char *out)
{
    if (!out)
        return NWC_ERR_ARGUMENT;
    return askDevice(state, ip, Kind::Query, kClassNic, command, {},
                     [out](Bytes reply) { return parseText(reply, std::span<char, 256>(out, 256)); });
}

int getDns(ModuleState &state, std::uint32_t ip, std::uint8_t *record)
{
    if (!record)
        return NWC_ERR_ARGUMENT;
    DnsRecord dns(record, NWC_DNS_RECORD_SIZE);
    // Zeroed before the exchange, so the record never keeps the caller's old bytes. Names are
    // written before the servers query, so they remain in the record if that query then fails.
    std::memset(record, 0, NWC_DNS_RECORD_SIZE);

    Exchange exchange(state, ip);
    if (int opened = exchange.open(); opened != NWC_OK)
        return opened;
    int length = exchange.ask(Kind::Query, kClassNic, kCmdDnsNames);
    if (length < 0)
        return length;
    if (int parsed = parseDnsNames(exchange.reply(), dns); parsed != NWC_OK)
        return parsed;
    length = exchange.ask(Kind::Query, kClassNic, kCmdDnsServers);
    if (length < 0)
        return length;
    return parseDnsServers(exchange.reply(), dns);
}

} // namespace qvr::comm::nwc
