/*
 * Builds and sends one SNMP version 1 SetRequest that sets a single INTEGER variable on the
 * device. The object identifier and the integer are first encoded into small Encoded buffers.
 * buildSelfTestRequest then computes every nested length from the inside out and writes the
 * message through BerWriter, which returns an empty span when the buffer is too small. selfTest
 * reads the community from the platform settings, builds the request into a 512-byte buffer, wipes
 * both the community copy and the buffer, and returns the send result.
 */
#include "comm/nwc/nwc_selftest.h"

#include "comm/public/nwc.h"
#include "comm/nwc/nwc_socket.h"
#include "platform/settings.h"

#include <array>
#include <string.h>
#include <string>

namespace qvr::comm::nwc {
namespace {

constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagSetRequest = 0xA3;
constexpr std::uint8_t kSnmpVersion1 = 0;

/* A short run of encoded bytes (an object identifier or an integer's content). */
struct Encoded {
    std::array<std::uint8_t, 32> bytes{};
    std::size_t size = 0;
    void push(std::uint8_t byte) { bytes[size++] = byte; }
    Bytes view() const { return Bytes(bytes.data(), size); }
};

/* Appends a sub-identifier in base 128, high groups first with the continuation bit. */
void pushSubidentifier(Encoded &out, std::uint32_t value)
{
    std::uint8_t groups[5];
    std::size_t count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    // Example: 300 splits into groups 0x2C and 0x02 and is written as 0x82 0x2C. A value of 0
    // writes a single 0x00, because the do-while always stores one group.
    while (count > 1)
        out.push(static_cast<std::uint8_t>(groups[--count] | 0x80));
    out.push(groups[0]);
}

Encoded selfTestOid()
{
    Encoded oid;
    oid.push(1 * 40 + 3); // 1.3
    for (std::uint32_t arc : {6u, 1u, 4u, 1u, kDeviceEnterpriseNumber, 1u, 1u, 3u, 1u, 1u, 35u, 0u})
        pushSubidentifier(oid, arc);
    return oid;
}

/* The shortest two's-complement content of an INTEGER. */
Encoded integerContent(std::int32_t value)
{
    auto raw = static_cast<std::uint32_t>(value);
    std::uint8_t all[4] = {static_cast<std::uint8_t>(raw >> 24), static_cast<std::uint8_t>(raw >> 16),
                           static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw)};
    std::size_t first = 0;
    // Drops leading bytes that only repeat the sign. Example: 128 keeps 00 80 so the value stays
    // positive, -1 shrinks to FF, and 0 shrinks to 00.
    while (first < 3 && ((all[first] == 0x00 && !(all[first + 1] & 0x80)) ||
                         (all[first] == 0xFF && (all[first + 1] & 0x80))))
        ++first;
    Encoded content;
    for (std::size_t i = first; i < 4; ++i)
        content.push(all[i]);
    return content;
}

std::size_t lengthOctets(std::size_t length)
{
    // Short form below 0x80, otherwise 0x81 plus one byte up to 0xFF, otherwise 0x82 plus two
    // bytes.
    return length < 0x80 ? 1 : length <= 0xFF ? 2 : 3;
}

/* Size of a whole tag-length-value with content of the given size. */
std::size_t tlvSize(std::size_t content)
{
    return 1 + lengthOctets(content) + content;
}

/* Bounded BER writer: a write that does not fit marks the request as overflowed. */
class BerWriter {
public:
    explicit BerWriter(Buffer out) : out_(out) {}

    BerWriter &header(std::uint8_t tag, std::size_t length)
    {
        byte(tag);
        // Example: length 200 is written as 0x81 0xC8, and length 300 as 0x82 0x01 0x2C, high byte
        // first.
        if (length >= 0x80) {
            std::size_t extra = lengthOctets(length) - 1;
            byte(static_cast<std::uint8_t>(0x80 | extra));
            for (std::size_t i = extra; i > 0; --i)
                byte(static_cast<std::uint8_t>(length >> (8 * (i - 1))));
        } else {
            byte(static_cast<std::uint8_t>(length));
        }
        return *this;
    }

    BerWriter &content(Bytes data)
    {
        for (std::uint8_t b : data)
            byte(b);
        return *this;
    }

    BerWriter &tlv(std::uint8_t tag, Bytes data) { return header(tag, data.size()).content(data); }

    Bytes finish() const { return overflow_ ? Bytes() : Bytes(out_.data(), used_); }

private:
    void byte(std::uint8_t value)
    {
        // Once the buffer is full, used_ stays at the end, so every later byte is dropped too and
        // finish reports the overflow.
        if (used_ >= out_.size()) {
            overflow_ = true;
            return;
        }
        out_[used_++] = value;
    }

    Buffer out_;
    std::size_t used_ = 0;
    bool overflow_ = false;
};

} // namespace

Bytes buildSelfTestRequest(Buffer out, std::string_view community, int value)
{
    if (community.size() > kMaxCommunity)
        return {};
    static constexpr std::uint8_t kRequestId[3] = {static_cast<std::uint8_t>(kSelfTestRequestId >> 16),
                                                   static_cast<std::uint8_t>(kSelfTestRequestId >> 8),
                                                   static_cast<std::uint8_t>(kSelfTestRequestId)};
    static constexpr std::uint8_t kZero[1] = {0};
    static constexpr std::uint8_t kVersion[1] = {kSnmpVersion1};
    const Encoded oid = selfTestOid();
    const Encoded integer = integerContent(value);
    const Bytes communityBytes(reinterpret_cast<const std::uint8_t *>(community.data()), community.size());

    // BER writes each length before its content, so the sizes are summed from the innermost
    // varbind outward before any byte is written. A wrong sum would make a header disagree with
    // the bytes that follow it.
    const std::size_t varbind = tlvSize(oid.size) + tlvSize(integer.size);
    const std::size_t varbindList = tlvSize(varbind);
    // The two tlvSize(1) terms are the one-byte error status and the one-byte error index.
    const std::size_t pdu = tlvSize(sizeof kRequestId) + 2 * tlvSize(1) + tlvSize(varbindList);
    const std::size_t message = tlvSize(1) + tlvSize(community.size()) + tlvSize(pdu);

    return BerWriter(out)
        .header(kTagSequence, message)
        .tlv(kTagInteger, kVersion)
        .tlv(kTagOctetString, communityBytes)
        .header(kTagSetRequest, pdu)
        .tlv(kTagInteger, kRequestId)
        .tlv(kTagInteger, kZero) // error status
        .tlv(kTagInteger, kZero) // error index
        .header(kTagSequence, varbindList)
        .header(kTagSequence, varbind)
        .tlv(kTagOid, oid.view())
        .tlv(kTagInteger, integer.view())
        .finish();
}

int selfTest(std::uint32_t ip, int value)
{
    std::optional<sockaddr_in> destination = deviceAddress(ip, kSnmpPort);
    UdpSocket socket(lastError());
    if (int opened = socket.open(); opened != NWC_OK)
        return opened;
    if (!destination)
        return NWC_ERR_SEND;

    std::string community = platform::snmpCommunity();
    std::array<std::uint8_t, 512> datagram{};
    Bytes request = buildSelfTestRequest(datagram, community, value);
    ::explicit_bzero(community.data(), community.size());
    // An empty request means the community was too long or the message did not fit in 512 bytes.
    int result = request.empty() ? NWC_ERR_ARGUMENT : socket.sendTo(*destination, request, Secrecy::SecretWhole);
    ::explicit_bzero(datagram.data(), datagram.size());
    return result;
}

} // namespace qvr::comm::nwc
