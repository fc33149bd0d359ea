// Every parser of network configuration replies over arbitrary datagrams: nothing may read past
// the bytes received.
#include "comm/nwc/nwc_datagram.h"
#include "comm/nwc/nwc_replies.h"

#include <cstddef>
#include <cstdint>

using namespace qvr::comm::nwc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Bytes reply(data, size);
    // A fixed request header of kHeaderSize bytes that each reply is checked against.
    const std::uint8_t request[kHeaderSize] = {'K', 'A', 'V', 'E', 'L', 'Q', 0, 0, 0, 0x10, 0, 0, 0, 0};
    const Mac mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    // Each reply is matched three ways: without a MAC, then with one at each of the two MAC
    // offsets.
    answersRequest(request, reply);
    answersRequest(request, reply, &mac, kIdentityMacOffset);
    answersRequest(request, reply, &mac, kTcpIpMacOffset);

    // Every parser gets the same reply, and its results are discarded; the run only fails if a
    // parser reads past the received bytes.
    Identity identity;
    parseIdentity(reply, identity);
    DeviceRecord device;
    parseSearchReply(reply, 0x0100007F, device);
    Mac sessionMac;
    parseSessionMac(reply, sessionMac);
    TcpIpSettings tcp;
    parseTcpIp(reply, tcp);
    WirelessSettings wl;
    parseWirelessMode(reply, wl);
    parseWirelessSecurity(reply, wl);
    // Each output buffer has a fixed size, so a parser writing past it is caught as well.
    std::uint8_t dns[NWC_DNS_RECORD_SIZE];
    parseDnsNames(reply, dns);
    parseDnsServers(reply, dns);
    std::uint8_t status[45];
    parseWiFiStatus(reply, status);
    char text[256];
    parseText(reply, text);
    std::uint8_t asb[12];
    parseAsb(reply, asb);
    char name[32];
    parseRxName(reply, name);
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    parseBufferSize(reply, a, b);
    std::uint8_t address[4];
    parseConnectionIp(reply, address);
    parseOnline(reply);
    parseControlReply(reply);
    return 0;
}
