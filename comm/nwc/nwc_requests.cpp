/*
 * Serialises outgoing kClassNic requests into a caller's Buffer through RequestWriter's chained
 * calls, each ending in finish. Functions first check their own limits (password length, key
 * length, text length, DNS server count) and return an empty span, before writing anything, when
 * one is exceeded. IPv4 fields are copied byte for byte through addressBytes, so they leave in the
 * order they sit in memory.
 */
#include "comm/nwc/nwc_requests.h"

#include <cstring>

namespace qvr::comm::nwc {
namespace {

/* The bytes of an IPv4 field of a record, which in memory are already in network order. The field
 * is taken by value: a packed record's field may sit at any address. */
std::array<std::uint8_t, 4> addressBytes(std::uint32_t address)
{
    std::array<std::uint8_t, 4> bytes;
    // memcpy copies the bytes instead of reading the number, so no byte swap takes place.
    std::memcpy(bytes.data(), &address, bytes.size());
    return bytes;
}

} // namespace

Bytes buildRequest(Buffer out, char kind, std::uint16_t cls, std::uint16_t command, Bytes payload)
{
    return RequestWriter(out, kind, cls, command).bytes(payload).finish();
}

Bytes buildSessionRequest(Buffer out, char kind, const Mac &mac, SessionStep step, std::string_view password)
{
    static constexpr std::uint8_t kAuthenticate[3] = {0xF0, 0x00, 0x0A};
    static constexpr std::uint8_t kClose[3] = {0x00, 0x00, 0x00};
    static constexpr std::uint8_t kCommit[3] = {0x01, 0x00, 0x12};
    // Any step other than Authenticate or Close gets the Commit bytes.
    const std::uint8_t *stepBytes = step == SessionStep::Authenticate ? kAuthenticate
                                    : step == SessionStep::Close      ? kClose
                                                                      : kCommit;
    if (password.size() > NWC_MAX_PASSWORD)
        return {};
    return RequestWriter(out, kind, kClassNic, kCmdSession)
        .bytes(mac)
        .bytes(Bytes(stepBytes, 3))
        .be16(static_cast<std::uint16_t>(password.size()))
        .bytes(Bytes(reinterpret_cast<const std::uint8_t *>(password.data()), password.size()))
        .finish();
}

Bytes buildTcpIpRequest(Buffer out, char kind, const Mac &mac, const TcpIpSettings &settings)
{
    return RequestWriter(out, kind, kClassNic, kCmdTcpIp)
        .u8(0x01)
        .bytes(mac)
        .be16(settings.mode)
        .bytes(addressBytes(settings.ip))
        .bytes(addressBytes(settings.mask))
        .bytes(addressBytes(settings.gateway))
        .finish();
}

Bytes buildWirelessSecurityRequest(Buffer out, char kind, const Mac &mac, const WirelessSettings &settings)
{
    return RequestWriter(out, kind, kClassNic, kCmdWirelessSecurity)
        .bytes(mac)
        .u8(settings.authentication)
        .u8(settings.encryption)
        .u8(settings.keyIndex)
        .finish();
}

Bytes buildWirelessKeysRequest(Buffer out, char kind, const Mac &mac, const WirelessSettings &settings)
{
    // The slot size comes from the key array itself, so the padding of each slot is computed from
    // the same bound that limits keyLength.
    constexpr std::size_t slotBytes = sizeof settings.keys[0].key;
    if (settings.keyLength > slotBytes)
        return {};
    RequestWriter writer(out, kind, kClassNic, kCmdWirelessKeys);
    writer.bytes(mac).u8(settings.keyLength);
    for (const WirelessKey &slot : settings.keys) {
        if (slot.present) {
            // Example: keyLength 5 writes the flag 1, five key bytes and slotBytes - 5 zeros, so
            // every slot has the same size whatever the key length.
            writer.u8(1).bytes(Bytes(slot.key, settings.keyLength)).zeros(slotBytes - settings.keyLength);
        } else {
            writer.zeros(1 + slotBytes);
        }
    }
    return writer.finish();
}

Bytes buildTextRequest(Buffer out, char kind, std::uint16_t command, std::string_view text)
{
    constexpr std::size_t fieldBytes = 256;
    // The >= test guarantees at least one zero byte after the text. Example: a 10-byte text is
    // sent followed by 246 zeros.
    if (text.size() >= fieldBytes)
        return {};
    return RequestWriter(out, kind, kClassNic, command)
        .bytes(Bytes(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()))
        .zeros(fieldBytes - text.size())
        .finish();
}

/* The payload length of the DNS names request that devices expect. */
constexpr std::size_t kDnsNamesRequestBytes = 317;

Bytes buildDnsNamesRequest(Buffer out, char kind, ConstDnsRecord record)
{
    return RequestWriter(out, kind, kClassNic, kCmdDnsNames)
        .bytes(record.subspan(NWC_DNS_OFF_HEAD, kDnsNamesRequestBytes))
        .finish();
}

Bytes buildDnsServersRequest(Buffer out, char kind, ConstDnsRecord record)
{
    // The count comes from the caller's record and bounds how many address bytes are copied.
    // Example: count 3 sends 3 + 12 payload bytes.
    std::size_t count = record[NWC_DNS_OFF_COUNT];
    if (count > NWC_DNS_MAX_SERVERS)
        return {};
    return RequestWriter(out, kind, kClassNic, kCmdDnsServers)
        .bytes(record.subspan(NWC_DNS_OFF_FLAGS, 3))
        .bytes(record.subspan(NWC_DNS_OFF_SERVERS, 4 * count))
        .finish();
}

} // namespace qvr::comm::nwc
