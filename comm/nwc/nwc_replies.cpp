/*
 * Turns received protocol replies into settings structures. Most parsers call successful, which
 * checks a minimum size and a zero result, then copy fields at fixed offsets. Numbers are read
 * big-endian with readBe16 and readBe32, while MAC addresses, IPv4 addresses and texts are copied
 * raw and so keep their byte order. parseIdentity checks sizes itself because it accepts two
 * result codes, and parseSearchReply and toNicInfo build on its Identity.
 */
#include "comm/nwc/nwc_replies.h"

#include <algorithm>
#include <cstring>

namespace qvr::comm::nwc {
namespace {

constexpr std::size_t kIdentityLength = 68;
constexpr std::size_t kExtendedIdentityLength = 76;

/* A reply of at least minLength bytes (never less than the header) with result 0. */
bool successful(Bytes reply, std::size_t minLength)
{
    // max keeps the header size as the floor, so a minLength below it cannot let a shorter reply
    // through.
    return reply.size() >= std::max(minLength, kHeaderSize) && replyResult(reply) == kResultOk;
}

void copyOut(Bytes reply, std::size_t offset, std::size_t length, void *out)
{
    std::memcpy(out, reply.data() + offset, length);
}

} // namespace

int parseIdentity(Bytes reply, Identity &out)
{
    if (reply.size() < std::max(kIdentityLength, kHeaderSize))
        return NWC_ERR_REPLY;
    std::uint16_t result = replyResult(reply);
    // Example: a 70-byte reply with result 0 passes as a plain identity, but with kResultExtended
    // it fails, since the extension needs 76 bytes.
    bool extended = result == kResultExtended;
    if (result != kResultOk && !extended)
        return NWC_ERR_REPLY;
    if (extended && reply.size() < kExtendedIdentityLength)
        return NWC_ERR_REPLY;

    // Filled in a local copy and assigned at the end, so out is untouched on any error.
    Identity id;
    id.result = result;
    copyOut(reply, 14, 32, id.name);
    id.value46 = readBe32(reply, 46);
    id.hwVersion = readBe16(reply, 50);
    id.swVersion = readBe16(reply, 52);
    copyOut(reply, 54, 6, id.mac.data());
    id.value60 = readBe32(reply, 60);
    id.value64 = readBe32(reply, 64);
    if (extended) {
        copyOut(reply, 68, 4, id.extension);
        id.capabilities = readBe32(reply, 72);
        // Only an extended reply can mark a device wireless; a plain one leaves the flag false.
        id.wireless = id.extension[1] == 2;
    }
    out = id;
    return NWC_OK;
}

bool parseSearchReply(Bytes reply, std::uint32_t sender, DeviceRecord &out)
{
    constexpr std::uint32_t kListedCapability = 0x4;
    Identity id;
    if (parseIdentity(reply, id) != NWC_OK)
        return false;
    // A plain reply is listed by its name's first two bytes and an extended one only by its
    // capability flag; parseIdentity accepts no other result.
    bool listed = id.result == kResultOk ? (id.name[0] == 'N' && id.name[1] == 'X')
                                         : (id.capabilities & kListedCapability) != 0;
    if (!listed)
        return false;
    out.ip = sender;
    out.identity = id;
    return true;
}

NicInfo toNicInfo(const Identity &identity, std::uint32_t ip)
{
    NicInfo info{};
    std::memcpy(info.mac, identity.mac.data(), sizeof info.mac);
    info.ip = ip;
    info.hwVersion = identity.hwVersion;
    info.swVersion = identity.swVersion;
    info.wireless = identity.wireless ? 1 : 0;
    return info;
}

int parseSessionMac(Bytes reply, Mac &out)
{
    if (!successful(reply, 25))
        return NWC_ERR_REPLY;
    copyOut(reply, kSessionMacOffset, out.size(), out.data());
    return NWC_OK;
}

int parseTcpIp(Bytes reply, TcpIpSettings &out)
{
    if (!successful(reply, 35))
        return NWC_ERR_REPLY;
    TcpIpSettings settings{};
    std::uint16_t mode = readBe16(reply, 21);
    // Example: a mode field of 0 is stored as 0x8000, while a mode of 1 stays 1.
    settings.mode = mode == 0 ? 0x8000 : mode;
    copyOut(reply, 23, 4, &settings.ip);
    copyOut(reply, 27, 4, &settings.mask);
    copyOut(reply, 31, 4, &settings.gateway);
    out = settings;
    return NWC_OK;
}

int parseWirelessMode(Bytes reply, WirelessSettings &out)
{
    if (!successful(reply, 80))
        return NWC_ERR_REPLY;
    out.mode = reply[21];
    copyOut(reply, 22, 32, out.ssid);
    // Terminates after the 32 copied bytes, so a network name that fills the whole field still
    // reads as a string.
    out.ssid[32] = '\0';
    return NWC_OK;
}

int parseWirelessSecurity(Bytes reply, WirelessSettings &out)
{
    if (!successful(reply, 34))
        return NWC_ERR_REPLY;
    out.authentication = reply[31];
    out.encryption = reply[32];
    out.keyIndex = reply[33];
    // Encryption 0 gives key length 0, 1 gives 5, and any other value gives 13.
    out.keyLength = out.encryption == 0 ? 0 : out.encryption == 1 ? 5 : 13;
    return NWC_OK;
}

int parseWiFiStatus(Bytes reply, std::span<std::uint8_t, 45> out)
{
    if (!successful(reply, 64))
        return NWC_ERR_REPLY;
    std::uint16_t value = readBe16(reply, 21);
    out[0] = reply[20];
    // Stored in host order, unlike the reply's big-endian field.
    std::memcpy(&out[1], &value, sizeof value);
    copyOut(reply, 23, 3, &out[3]);   // three single bytes
    copyOut(reply, 26, 4, &out[6]);
    copyOut(reply, 30, 2, &out[10]);
    copyOut(reply, 32, 32, &out[12]);
    out[44] = 0;
    return NWC_OK;
}

int parseText(Bytes reply, std::span<char, 256> out)
{
    // Example: 256 output bytes from offset 14 need 270 bytes. The last byte is then forced to
    // NUL, which leaves at most 255 characters of text.
    if (!successful(reply, 14 + out.size()))
        return NWC_ERR_REPLY;
    copyOut(reply, 14, out.size(), out.data());
    out[out.size() - 1] = '\0';
    return NWC_OK;
}

int parseDnsNames(Bytes reply, DnsRecord record)
{
    constexpr std::size_t length = NWC_DNS_OFF_NAMES + NWC_DNS_NAMES_SIZE;
    if (!successful(reply, 14 + length))
        return NWC_ERR_REPLY;
    copyOut(reply, 14, length, &record[NWC_DNS_OFF_HEAD]);
    return NWC_OK;
}

int parseDnsServers(Bytes reply, DnsRecord record)
{
    if (!successful(reply, 17))
        return NWC_ERR_REPLY;
    // Example: count 2 needs eight address bytes from offset 17, so a reply shorter than 25 bytes
    // fails after the count check.
    std::size_t count = reply[16];
    if (count > NWC_DNS_MAX_SERVERS)
        return NWC_ERR_UNEXPECTED;
    if (!hasBytes(reply, 17, 4 * count))
        return NWC_ERR_REPLY;
    // Nothing reaches the record until every check has passed, so a refused reply leaves it as it
    // was.
    copyOut(reply, 14, 3, &record[NWC_DNS_OFF_FLAGS]); // flags and count
    copyOut(reply, 17, 4 * count, &record[NWC_DNS_OFF_SERVERS]);
    return NWC_OK;
}

int parseAsb(Bytes reply, std::span<std::uint8_t, 12> out)
{
    if (!successful(reply, 27))
        return NWC_ERR_REPLY;
    copyOut(reply, 15, out.size(), out.data());
    return NWC_OK;
}

int parseRxName(Bytes reply, std::span<char, 32> out)
{
    if (!successful(reply, 184))
        return NWC_ERR_REPLY;
    copyOut(reply, 20, out.size(), out.data());
    return NWC_OK;
}

int parseBufferSize(Bytes reply, std::uint32_t &a, std::uint32_t &b)
{
    if (!successful(reply, 22))
        return NWC_ERR_REPLY;
    a = readBe32(reply, 14);
    b = readBe32(reply, 18);
    return NWC_OK;
}

int parseConnectionIp(Bytes reply, std::span<std::uint8_t, 4> out)
{
    if (!successful(reply, 18))
        return NWC_ERR_REPLY;
    copyOut(reply, 14, out.size(), out.data());
    return NWC_OK;
}

int parseOnline(Bytes reply)
{
    if (!successful(reply, 15))
        return NWC_ERR_REPLY;
    // Returned as a non-negative int, so it never collides with the negative error codes.
    return reply[14];
}

int parseControlReply(Bytes reply)
{
    return successful(reply, kHeaderSize) ? NWC_OK : NWC_ERR_REPLY;
}

} // namespace qvr::comm::nwc
