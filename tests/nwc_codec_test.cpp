// Datagram framing, request building and reply parsing of the network configuration protocol,
// without sockets.
#include "comm/nwc/nwc_datagram.h"
#include "comm/nwc/nwc_identify.h"
#include "comm/nwc/nwc_replies.h"
#include "comm/nwc/nwc_requests.h"
#include "comm/nwc/nwc_selftest.h"
#include "tests/nwc_fake_device.h"

#include <climits>
#include <gtest/gtest.h>

using qvr::comm::nwc::answersRequest;
using qvr::comm::nwc::buildSelfTestRequest;
using qvr::comm::nwc::buildWirelessKeysRequest;
using qvr::comm::nwc::Identity;
using qvr::comm::nwc::interfaceName;
using qvr::comm::nwc::kDeviceEnterpriseNumber;
using qvr::comm::nwc::kMaxCommunity;
using qvr::comm::nwc::kMaxDatagram;
using qvr::comm::nwc::Mac;
using qvr::comm::nwc::parseDnsServers;
using qvr::comm::nwc::parseIdentity;
using qvr::comm::nwc::parseWirelessSecurity;
using qvr::comm::nwc::RequestWriter;
using qvr::comm::nwc::versionText;
using qvr::test::Bytes;
using qvr::test::datagram;
using qvr::test::DeviceIdentity;
using qvr::test::identityPayload;

// The reply is accepted only when it has a whole 14-byte header, the request's magic, the
// request's kind in lower case, and the same class and command. The first case carries result
// 0x1000 and is still accepted, so the result field plays no part in matching. With a filter, the
// six bytes at the given offset must equal the MAC.
TEST(NwcReplyMatching, AcceptsOnlyTheAnswerToTheRequest)
{
    // Kind 'S' makes 's' the only accepted reply kind, so both 'q' and an unchanged 'S' must be
    // refused.
    const Bytes request = datagram('S', 0x0000, 0x0100, 0);
    const Mac mac{1, 2, 3, 4, 5, 6};
    // The header is 14 bytes and the payload is 6, giving 20 bytes; its 13-byte prefix below is
    // one byte short of a header.
    Bytes withMac = datagram('s', 0x0000, 0x0100, 0, {1, 2, 3, 4, 5, 6});
    Bytes badMagic = datagram('s', 0x0000, 0x0100, 0);
    // Only the first magic byte changes, so every other field still matches and the magic check
    // alone must reject it.
    badMagic[0] = 'X';
    struct Case {
        const char *what;
        Bytes reply;
        const Mac *filter;
        bool accepted;
    } cases[] = {
        {"matching reply", datagram('s', 0x0000, 0x0100, 0x1000), nullptr, true},
        {"shorter than a header", Bytes(withMac.begin(), withMac.begin() + 13), nullptr, false},
        {"wrong magic", badMagic, nullptr, false},
        {"query reply to a set", datagram('q', 0x0000, 0x0100, 0), nullptr, false},
        {"kind not lower case", datagram('S', 0x0000, 0x0100, 0), nullptr, false},
        {"other class", datagram('s', 0x0300, 0x0100, 0), nullptr, false},
        {"other command", datagram('s', 0x0000, 0x0101, 0), nullptr, false},
        {"MAC at the filter position", withMac, &mac, true},
        {"other MAC", datagram('s', 0x0000, 0x0100, 0, {1, 2, 3, 4, 5, 7}), &mac, false},
        {"too short for the filter", datagram('s', 0x0000, 0x0100, 0, {1, 2, 3, 4, 5}), &mac, false},
    };
    // Offset 14 is the first payload byte. The five-byte payload case ends at byte 19, one short
    // of the 20 bytes a six-byte MAC there needs.
    for (const Case &c : cases)
        EXPECT_EQ(answersRequest(request, c.reply, c.filter, 14), c.accepted) << c.what;
}

// The plain payload is 54 bytes: a 32-byte name, 4 kept bytes, two 2-byte versions, a 6-byte MAC
// and two 4-byte words. With the header that makes 68. The extension adds 4 bytes plus 4 flag
// bytes, making 76. Cutting either reply by one byte must fail rather than read past the received
// data.
TEST(NwcIdentityReply, NeedsItsFieldsWithinTheReceivedBytes)
{
    DeviceIdentity plain;
    DeviceIdentity wireless;
    wireless.extended = true;
    wireless.interfaceType = 2;
    wireless.capabilities = 0x4;
    const Bytes plainReply = datagram('q', 0, 0, 0, identityPayload(plain));             // 68 bytes
    // Result 0xE000 is what identityResult gives for an extended identity, and it tells the parser
    // to expect the eight extra bytes.
    const Bytes extendedReply = datagram('q', 0, 0, 0xE000, identityPayload(wireless)); // 76 bytes
    ASSERT_EQ(plainReply.size(), 68u);
    ASSERT_EQ(extendedReply.size(), 76u);

    struct Case {
        const char *what;
        Bytes reply;
        int expected;
    } cases[] = {
        {"plain", plainReply, NWC_OK},
        {"plain, one byte short", Bytes(plainReply.begin(), plainReply.end() - 1), NWC_ERR_REPLY},
        {"extended", extendedReply, NWC_OK},
        {"extended without its flags", Bytes(extendedReply.begin(), extendedReply.end() - 1), NWC_ERR_REPLY},
        {"refused", datagram('q', 0, 0, 0x1000, identityPayload(plain)), NWC_ERR_REPLY},
    };
    // The refused case has a complete plain payload, so its NWC_ERR_REPLY comes from result 0x1000
    // alone.
    for (const Case &c : cases) {
        Identity id;
        EXPECT_EQ(parseIdentity(c.reply, id), c.expected) << c.what;
    }

    Identity id;
    ASSERT_EQ(parseIdentity(extendedReply, id), NWC_OK);
    // interfaceType 2 in the extension's second byte is what sets wireless.
    EXPECT_TRUE(id.wireless);
    EXPECT_EQ(id.capabilities, 0x4u);
    EXPECT_EQ(id.hwVersion, 0x0100);
    EXPECT_EQ(id.swVersion, 0x0102);
    // These are the four bytes identityPayload writes right after the name, at datagram offset 14
    // + 32 = 46, copied unchanged.
    EXPECT_EQ(id.value46, 0xA1A2A3A4u);
    EXPECT_STREQ(id.name, "NX-KA");
}

// Thirty-two 'N's fill the name field with no zero byte, so the parser must end the string itself
// after exactly 32 characters.
TEST(NwcIdentityReply, NameIsTerminatedEvenWhenTheDeviceFillsAll32Bytes)
{
    DeviceIdentity fields;
    fields.name = std::string(32, 'N');
    Identity id;
    ASSERT_EQ(parseIdentity(datagram('q', 0, 0, 0, identityPayload(fields)), id), NWC_OK);
    EXPECT_EQ(std::string(id.name), fields.name);
}

// The payload holds 2 flag bytes, a server count, then 4 address bytes per server. A count of 2
// therefore needs 8 bytes. Seven bytes is a short reply, while a count of 9 is refused as
// unexpected even with all 36 bytes present.
TEST(NwcDnsReply, ServerCountBoundsTheCopy)
{
    std::uint8_t record[NWC_DNS_RECORD_SIZE] = {};
    auto servers = [](std::uint8_t count, std::size_t addressBytes) {
        Bytes payload = {0x12, 0x34, count};
        for (std::size_t i = 0; i < addressBytes; ++i)
            payload.push_back(static_cast<std::uint8_t>(i + 1));
        return datagram('q', 0, 0x0012, 0, payload);
    };
    EXPECT_EQ(parseDnsServers(servers(9, 36), record), NWC_ERR_UNEXPECTED);
    EXPECT_EQ(parseDnsServers(servers(2, 7), record), NWC_ERR_REPLY);
    // The record starts zeroed, so a zero count here shows the failed calls left it untouched.
    EXPECT_EQ(record[NWC_DNS_OFF_COUNT], 0) << "nothing written from a bad reply";
    ASSERT_EQ(parseDnsServers(servers(2, 8), record), NWC_OK);
    EXPECT_EQ(record[NWC_DNS_OFF_FLAGS], 0x12);
    EXPECT_EQ(record[NWC_DNS_OFF_FLAGS + 1], 0x34);
    EXPECT_EQ(record[NWC_DNS_OFF_COUNT], 2);
    // The address bytes are 1 to 8, so server byte 7 is 8. Byte 8 staying 0 shows that no more
    // than count × 4 bytes were copied.
    EXPECT_EQ(record[NWC_DNS_OFF_SERVERS + 7], 8);
    EXPECT_EQ(record[NWC_DNS_OFF_SERVERS + 8], 0);
}

TEST(NwcWirelessReply, KeyLengthFollowsTheEncryption)
{
    // Each pair is (encryption, expected key length): none gives 0, type 1 gives 5, and types 2
    // and 3 both give 13.
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0, 0}, {1, 5}, {2, 13}, {3, 13}};
    for (auto [encryption, keyLength] : cases) {
        Bytes payload(20, 0);
        // Payload index i sits at datagram offset 14 + i, so indexes 17 to 19 are offsets 31 to
        // 33.
        payload[17] = 4;          // authentication, offset 31
        payload[18] = encryption; // offset 32
        payload[19] = 2;          // key index, offset 33
        WirelessSettings wl{};
        ASSERT_EQ(parseWirelessSecurity(datagram('q', 0, 0x0064, 0, payload), wl), NWC_OK);
        EXPECT_EQ(wl.keyLength, keyLength) << int(encryption);
        EXPECT_EQ(wl.authentication, 4);
        EXPECT_EQ(wl.keyIndex, 2);
    }
}

// The expected payload is the 6-byte MAC, the key length, then four 15-byte slots of one present
// byte and 14 key bytes. Slot 1 carries only its first 5 bytes of 0x77 and is zero beyond them.
// Slot 2 is all zero because it is not present, even though its key holds 0x99.
TEST(NwcRequests, KeyRequestCarriesOnlyThePresentKeysUpToTheKeyLength)
{
    WirelessSettings wl{};
    wl.keyLength = 5;
    wl.keys[1].present = 1;
    std::fill(std::begin(wl.keys[1].key), std::end(wl.keys[1].key), 0x77);
    std::fill(std::begin(wl.keys[2].key), std::end(wl.keys[2].key), 0x99); // not present
    std::uint8_t buffer[kMaxDatagram];
    const Mac mac{1, 2, 3, 4, 5, 6};
    Bytes request;
    for (std::uint8_t b : buildWirelessKeysRequest(buffer, 'I', mac, wl))
        request.push_back(b);

    Bytes payload = {1, 2, 3, 4, 5, 6, 5};
    payload.resize(payload.size() + 15, 0);          // slot 0
    payload.insert(payload.end(), {1, 0x77, 0x77, 0x77, 0x77, 0x77});
    payload.resize(payload.size() + 9, 0);           // rest of slot 1
    payload.resize(payload.size() + 2 * 15, 0);     // slots 2 and 3
    EXPECT_EQ(request, datagram('I', 0, 0x0052, 0, payload));

    // Fifteen is more than the 14 key bytes a slot holds, so the builder returns an empty request
    // instead of a truncated one.
    wl.keyLength = 15;
    EXPECT_TRUE(buildWirelessKeysRequest(buffer, 'S', mac, wl).empty());
}

TEST(NwcRequests, WriterRefusesWhatDoesNotFit)
{
    // Twenty bytes hold the 14-byte header plus at most 6 payload bytes.
    std::uint8_t small[20];
    RequestWriter writer(small, 'Q', 0, 0);
    // Seven payload bytes make 21, one more than the buffer. The writer records the overflow and
    // finish returns an empty span.
    writer.zeros(7);
    EXPECT_TRUE(writer.finish().empty());

    // One payload byte makes 15 bytes, which fits, and the header's length field becomes 1.
    RequestWriter fits(small, 'Q', 0x0300, 0x0015);
    Bytes request;
    for (std::uint8_t b : fits.u8(0x2A).finish())
        request.push_back(b);
    EXPECT_EQ(request, datagram('Q', 0x0300, 0x0015, 0, {0x2A}));
}

TEST(NwcSelfTestRequest, DefaultRequestIsTheSnmpSetOf48Bytes)
{
    // In base 128, 3377 = 26 × 128 + 49, giving 0x9A (26 with the continuation bit) followed by
    // 0x31.
    static_assert(kDeviceEnterpriseNumber == 3377, "the expected bytes below encode 3377 as 9A 31");
    // Every length is in short form: the message length 0x2E = 46 plus its 2-byte tag and length
    // gives 48 bytes in all, and 0x22 = 34 covers the set request's body.
    const Bytes expected = {
        0x30, 0x2E,                                     // message
        0x02, 0x01, 0x00,                               // version 1
        0x04, 0x05, 'd', 'i', 'r', 'i', 'r',            // community
        0xA3, 0x22,                                     // set request
        0x02, 0x03, 0x00, 0x11, 0x22,                   // request id
        0x02, 0x01, 0x00,                               // error status
        0x02, 0x01, 0x00,                               // error index
        0x30, 0x15, 0x30, 0x13,                         // variable bindings, one binding
        0x06, 0x0E, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x9A, 0x31, 0x01, 0x01, 0x03, 0x01, 0x01, 0x23, 0x00,
        0x02, 0x01, 0x05,                               // value
    };
    std::uint8_t buffer[512];
    Bytes request;
    for (std::uint8_t b : buildSelfTestRequest(buffer, "dirir", 5))
        request.push_back(b);
    EXPECT_EQ(request, expected);
}

TEST(NwcSelfTestRequest, ValueIsTheShortestInteger)
{
    // Each value is encoded in the fewest two's-complement bytes that keep its sign. 128 needs a
    // leading 0x00, because 0x80 alone would read as −128, and −129 needs 0xFF 0x7F.
    const std::pair<int, Bytes> cases[] = {
        {0, {0x00}},          {127, {0x7F}},       {128, {0x00, 0x80}}, {255, {0x00, 0xFF}},
        {-1, {0xFF}},         {-128, {0x80}},      {-129, {0xFF, 0x7F}},
        {INT_MAX, {0x7F, 0xFF, 0xFF, 0xFF}},       {INT_MIN, {0x80, 0x00, 0x00, 0x00}},
    };
    for (const auto &[value, content] : cases) {
        std::uint8_t buffer[512];
        Bytes request;
        for (std::uint8_t b : buildSelfTestRequest(buffer, "dirir", value))
            request.push_back(b);
        ASSERT_GE(request.size(), content.size() + 2);
        // The value is the last element of the message, so its tag, length and content bytes are
        // the tail.
        Bytes tail(request.end() - static_cast<std::ptrdiff_t>(content.size() + 2), request.end());
        Bytes expected = {0x02, static_cast<std::uint8_t>(content.size())};
        expected.insert(expected.end(), content.begin(), content.end());
        EXPECT_EQ(tail, expected) << value;
        // While the message is shorter than 128 bytes its length takes one byte, so request[1]
        // plus the tag and length bytes is the whole size.
        EXPECT_EQ(request[1] + 2u, request.size()) << "message length covers the whole datagram";
    }
}

TEST(NwcSelfTestRequest, LongCommunityUsesLongFormLengths)
{
    std::uint8_t buffer[512];
    Bytes request;
    // A 200-byte community pushes both the message and the community past 127 bytes, so each
    // length takes the form 0x81 followed by one byte.
    for (std::uint8_t b : buildSelfTestRequest(buffer, std::string(200, 'c'), 1))
        request.push_back(b);
    ASSERT_GT(request.size(), 200u);
    EXPECT_EQ(request[0], 0x30);
    EXPECT_EQ(request[1], 0x81);
    EXPECT_EQ(request[2] + 3u, request.size());
    // The message tag and its 3 length bytes come first, then the 3-byte version, so the
    // community's tag starts at offset 6.
    EXPECT_EQ(Bytes(request.begin() + 6, request.begin() + 9), (Bytes{0x04, 0x81, 200}));
    // One byte over kMaxCommunity makes the builder return nothing.
    EXPECT_TRUE(buildSelfTestRequest(buffer, std::string(kMaxCommunity + 1, 'c'), 1).empty());
}

TEST(NwcInterfaceName, ChosenFromTheHardwareVersion)
{
    const std::string rx = "RX-77";
    const std::string empty;
    struct Case {
        std::uint16_t hw;
        bool wireless;
        const std::string *rxName;
        const char *name;
    } cases[] = {
        {0x0100, false, nullptr, "NX-KA"},   {0x0200, false, nullptr, "NX-KB"},
        {0x0300, false, nullptr, "NX-KC"},   {0x0400, false, nullptr, "NX-KD"},
        {0x0101, false, nullptr, "NX-K Series"}, {0x13FF, false, nullptr, "NX-K Series"},
        {0x1400, false, nullptr, "Built-in Ethernet I/F"}, {0x1400, true, &rx, "Wi-Fi I/F"},
        {0x0500, true, &rx, "RX-77"},        {0x0500, true, nullptr, "NX-W Series"},
        {0x0500, true, &empty, "NX-W Series"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(interfaceName(c.hw, c.wireless, c.rxName), c.name) << std::hex << c.hw;
    // The high byte is printed in hex without leading zeros and the low byte as two upper-case hex
    // digits, after a dot: 0x1A0F gives "1A.0F".
    EXPECT_EQ(versionText(0x0102), "1.02");
    EXPECT_EQ(versionText(0x1A0F), "1A.0F");
}
