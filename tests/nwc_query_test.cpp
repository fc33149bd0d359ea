// The search, the identity and settings queries, the device class requests and the exchange rules,
// against fake devices on loopback.
#include "comm/public/nwc.h"
#include "comm/nwc/nwc_identify.h"
#include "tests/nwc_fake_device.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

using namespace qvr::test;

namespace {

// The all-ones address, used where the search or a MAC lookup should go to every device.
constexpr std::uint32_t kBroadcast = 0xFFFFFFFF;

/* A field of a packed record, by value (a reference to it may be misaligned). */
template <class T>
T unpacked(T value)
{
    // EXPECT_EQ takes its arguments by reference, so each packed field goes through this copy
    // first.
    return value;
}

// Copies the six MAC bytes out of the packed record so they can serve as a map key and be
// compared.
MacBytes macOf(const NicInfo &nic)
{
    MacBytes mac;
    std::memcpy(mac.data(), nic.mac, mac.size());
    return mac;
}

/* A reply whose byte at every offset k is k (mod 256), so a test sees which offset a field came from. */
Bytes patterned(const Datagram &request, std::size_t length, std::uint16_t result = 0)
{
    Bytes payload;
    // The loop starts at 14 because replyTo puts a 14-byte header in front, so the whole reply is
    // length bytes long; for length 15 the payload is the single byte 14, which GetOnline reads.
    // The cast wraps, so offset 268 holds 12.
    for (std::size_t k = 14; k < length; ++k)
        payload.push_back(static_cast<std::uint8_t>(k));
    return replyTo(request, result, payload);
}

Bytes ipBytes(const char *address)
{
    // Yields ipOf's value as it lies in memory, the same four-byte form the replies carry and the
    // settings records hold.
    std::uint32_t ip = ipOf(address);
    const auto *b = reinterpret_cast<const std::uint8_t *>(&ip);
    return Bytes(b, b + 4);
}

/* The TCP/IP settings reply: MAC at 15, mode, address, mask, gateway (35 bytes). */
Bytes tcpIpReply(const Datagram &request, const MacBytes &mac, std::uint16_t mode, const char *ip)
{
    // 21 payload bytes plus the 14-byte header give 35 bytes; the test of a short reply cuts this
    // to 34 and expects a refusal.
    Bytes payload(21, 0);
    payload[0] = 0x01;
    std::copy(mac.begin(), mac.end(), payload.begin() + 1);
    // The mode is written high byte first at offsets 21 and 22, so 0x0102 puts 0x01 at 21.
    payload[7] = static_cast<std::uint8_t>(mode >> 8);
    payload[8] = static_cast<std::uint8_t>(mode);
    // The address, mask and gateway follow at offsets 23, 27 and 31.
    auto field = payload.begin() + 9;
    for (const char *address : {ip, "255.255.255.0", "192.168.1.1"}) {
        Bytes b = ipBytes(address);
        field = std::copy(b.begin(), b.end(), field);
    }
    return replyTo(request, 0, payload);
}

/* A device that answers the identity, settings and name queries. */
struct InterfaceScript {
    DeviceIdentity identity;
    const char *ip = "192.168.1.50";
    std::uint16_t mode = 0;
    std::string ssid = "ShopNet";
    std::uint8_t encryption = 1;
    std::string rxName = "Receipt-7";

    // Replies go by class and command; any request not matched gets no answer, so that exchange
    // times out.
    std::vector<Bytes> operator()(const Datagram &r) const
    {
        if (r.cls() == 0x0300 && r.command() == 0x0001) {
            // A 184-byte reply with the rx name starting at offset 20, where the patterned test
            // also reads text[0] from.
            Bytes payload(184 - 14, 0);
            std::copy(rxName.begin(), rxName.end(), payload.begin() + 6);
            return {replyTo(r, 0, payload)};
        }
        switch (r.command()) {
        case 0x0000:
            // Takes its result from identityResult, so a wireless identity answers with the result
            // code that goes with it.
            return {replyTo(r, identityResult(identity), identityPayload(identity))};
        case 0x0010:
            return {tcpIpReply(r, identity.mac, mode, ip)};
        case 0x0051: {
            // An 80-byte reply with mode 3 at offset 21 and the SSID from offset 22.
            Bytes payload(80 - 14, 0);
            payload[7] = 3; // mode, offset 21
            std::copy(ssid.begin(), ssid.end(), payload.begin() + 8);
            return {replyTo(r, 0, payload)};
        }
        case 0x0064: {
            // A 34-byte reply with authentication 4 at offset 31, the encryption at 32 and key
            // index 2 at 33.
            Bytes payload(34 - 14, 0);
            payload[17] = 4; // authentication, offset 31
            payload[18] = encryption;
            payload[19] = 2; // key index
            return {replyTo(r, 0, payload)};
        }
        default:
            return {};
        }
    }
};

// Interface type 2 is what makes NicInfo report wireless as 1; hardware 0x0500 shows as "5.00"
// when an interface is identified.
DeviceIdentity wirelessIdentity(MacBytes mac)
{
    DeviceIdentity fields;
    fields.mac = mac;
    fields.hwVersion = 0x0500;
    fields.extended = true;
    fields.interfaceType = 2;
    fields.capabilities = 0x4;
    return fields;
}

} // namespace

TEST(NwcModule, TimeoutAndTriesFallBackToTheirDefaults)
{
    // Zero and negative values both fall back to the defaults, 2 tries and 6 seconds; the setters
    // return the value that is now in effect.
    EXPECT_EQ(NWCSetMaxRetry(0), 2);
    EXPECT_EQ(NWCSetMaxRetry(-3), 2);
    EXPECT_EQ(NWCSetMaxRetry(3), 3);
    EXPECT_EQ(NWCGetMaxRetry(), 3);
    EXPECT_EQ(NWCSetMaxTimeout(0), 6);
    EXPECT_EQ(NWCSetMaxTimeout(-1), 6);
    EXPECT_EQ(NWCSetMaxTimeout(2), 2);
    EXPECT_EQ(NWCGetMaxTimeout(), 2);
    EXPECT_EQ(NWCGetVersion(), 530);
}

using NwcSearch = NwcSocketTest;

TEST_F(NwcSearch, ListsNamedAndCapableDevicesEachOnce)
{
    FakeDevice b(uniqueLoopbackAddress()); // outlives a, whose responder sends from it
    FakeDevice a(uniqueLoopbackAddress());
    broadcastTo(a);

    DeviceIdentity named;
    named.mac = {0, 0, 0, 0, 0, 1};
    DeviceIdentity otherName = named;
    otherName.name = "ZX-1";
    otherName.mac = {0, 0, 0, 0, 0, 2};
    DeviceIdentity capable = wirelessIdentity({0, 0, 0, 0, 0, 3});
    capable.name = "Wireless";
    capable.capabilities = 0x5;
    DeviceIdentity incapable = capable;
    incapable.name = "NX-Ext";
    incapable.capabilities = 0x1;
    incapable.mac = {0, 0, 0, 0, 0, 4};
    DeviceIdentity atB = named;
    atB.mac = {0, 0, 0, 0, 0, 5};
    atB.hwVersion = 0x0200;
    DeviceIdentity cut = named;
    cut.mac = {0, 0, 0, 0, 0, 6};

    // Of the seven replies only three are listed: named, capable (its 0xE000 result does not
    // exclude it) and atB from b. otherName fails the name filter, incapable lacks the flag, the
    // second named repeats a MAC, and the 67-byte reply is one short of the 68 an identity reply
    // needs.
    a.respond([&b, named, otherName, capable, incapable, atB, cut](const Datagram &r) -> std::vector<Bytes> {
        b.sendTo(r.from, replyTo(r, 0, identityPayload(atB)));
        Bytes shortReply = replyTo(r, 0, identityPayload(cut));
        shortReply.resize(67);
        return {replyTo(r, 0, identityPayload(named)),       replyTo(r, 0, identityPayload(otherName)),
                replyTo(r, 0xE000, identityPayload(capable)), replyTo(r, 0xE000, identityPayload(incapable)),
                replyTo(r, 0, identityPayload(named)),       shortReply};
    });

    ASSERT_EQ(NWCListUp(kBroadcast, 1), 3);
    std::map<MacBytes, NicInfo> found;
    for (int i = 0; i < 3; ++i) {
        NicInfo nic{};
        ASSERT_EQ(NWCGetNIC(i, &nic), 0);
        found[macOf(nic)] = nic;
    }
    ASSERT_EQ(found.size(), 3u);
    ASSERT_TRUE(found.count(named.mac) && found.count(capable.mac) && found.count(atB.mac));
    EXPECT_EQ(unpacked(found[named.mac].ip), a.ip());
    EXPECT_EQ(unpacked(found[named.mac].hwVersion), 0x0100);
    EXPECT_EQ(unpacked(found[named.mac].swVersion), 0x0102);
    EXPECT_EQ(unpacked(found[named.mac].wireless), 0);
    EXPECT_EQ(unpacked(found[capable.mac].wireless), 1);
    // The address comes from the sender, so atB is listed at b's address even though a received
    // the request.
    EXPECT_EQ(unpacked(found[atB.mac].ip), b.ip());
    EXPECT_EQ(unpacked(found[atB.mac].hwVersion), 0x0200);

    NicInfo nic{};
    EXPECT_EQ(NWCGetNIC(3, &nic), NWC_ERR_INDEX);
    EXPECT_EQ(NWCGetNIC(-1, &nic), NWC_ERR_INDEX);
    EXPECT_EQ(NWCGetNIC(0, nullptr), NWC_ERR_ARGUMENT);

    std::vector<Datagram> sent = a.received();
    // A single search request with class, command and result 0 was sent; the replies that arrived
    // meant there was no retry.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, datagram('P', 0, 0, 0));
}

TEST_F(NwcSearch, ToOneAddressCountsOnlyThatAddress)
{
    FakeDevice b(uniqueLoopbackAddress()); // outlives a, whose responder sends from it
    FakeDevice a(uniqueLoopbackAddress());
    DeviceIdentity atA;
    DeviceIdentity atB;
    atB.mac = {9, 9, 9, 9, 9, 9};
    a.respond([&b, atA, atB](const Datagram &r) -> std::vector<Bytes> {
        // The reply from b comes from an address the search was not sent to, so it is not counted.
        b.sendTo(r.from, replyTo(r, 0, identityPayload(atB)));
        return {replyTo(r, 0, identityPayload(atA))};
    });
    ASSERT_EQ(NWCListUp(a.ip(), 1), 1);
    NicInfo nic{};
    ASSERT_EQ(NWCGetNIC(0, &nic), 0);
    EXPECT_EQ(macOf(nic), atA.mac);
}

TEST_F(NwcSearch, EndsWhileUnrelatedDatagramsKeepArriving)
{
    FakeDevice noise(uniqueLoopbackAddress());
    std::mutex streamMutex;
    std::unique_ptr<DatagramStream> stream; // sends from noise, so declared after it
    FakeDevice a(uniqueLoopbackAddress());
    broadcastTo(a);
    a.respond([&](const Datagram &r) -> std::vector<Bytes> {
        std::lock_guard<std::mutex> guard(streamMutex);
        // respond runs on a's own thread, so the stream is created under the same mutex the test
        // takes when it resets the stream.
        stream = std::make_unique<DatagramStream>(noise, r.from, Bytes{'n', 'o', 'i', 's', 'e'});
        return {replyTo(r, 0, identityPayload(DeviceIdentity{}))};
    });
    // Idle period 1 s; the stream arrives every 100 ms, so only the cap ends the search.
    EXPECT_EQ(NWCListUp(kBroadcast, 1), 1);
    std::lock_guard<std::mutex> guard(streamMutex);
    // The stream is reset under the lock so this cannot race with an assignment from a's thread.
    stream.reset();
}

TEST_F(NwcSearch, ListIsReplacedByTheNextSearch)
{
    FakeDevice a(uniqueLoopbackAddress());
    a.respond([](const Datagram &r) -> std::vector<Bytes> { return {replyTo(r, 0, identityPayload(DeviceIdentity{}))}; });
    ASSERT_EQ(NWCListUp(a.ip(), 1), 1);
    // With no responder the second search finds nothing, and the earlier entry is gone too, not
    // kept.
    a.respond(nullptr);
    EXPECT_EQ(NWCListUp(a.ip(), 1), 0);
    NicInfo nic{};
    EXPECT_EQ(NWCGetNIC(0, &nic), NWC_ERR_INDEX);
}

using NwcExchange = NwcSocketTest;

TEST_F(NwcExchange, IdentityQueryReportsTheDevice)
{
    FakeDevice a(uniqueLoopbackAddress());
    DeviceIdentity plain;
    DeviceIdentity wireless = wirelessIdentity({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
    for (const DeviceIdentity &fields : {plain, wireless}) {
        a.respond([fields](const Datagram &r) -> std::vector<Bytes> {
            return {replyTo(r, identityResult(fields), identityPayload(fields))};
        });
        NicInfo nic{};
        ASSERT_EQ(NWCGetNICInfo(a.ip(), &nic), 0);
        EXPECT_EQ(macOf(nic), fields.mac);
        EXPECT_EQ(unpacked(nic.ip), a.ip());
        EXPECT_EQ(unpacked(nic.hwVersion), fields.hwVersion);
        EXPECT_EQ(unpacked(nic.swVersion), fields.swVersion);
        // Interface type 2 is the only case that reports wireless as 1.
        EXPECT_EQ(unpacked(nic.wireless), fields.interfaceType == 2 ? 1 : 0);
    }
    EXPECT_EQ(a.received().back().bytes, datagram('Q', 0, 0, 0));
}

TEST_F(NwcExchange, IgnoresDatagramsThatDoNotAnswerTheRequest)
{
    FakeDevice other(uniqueLoopbackAddress()); // outlives a, whose responder sends from it
    FakeDevice a(uniqueLoopbackAddress());
    DeviceIdentity real;
    DeviceIdentity impostor;
    impostor.mac = {6, 6, 6, 6, 6, 6};
    // Only the last reply answers properly. Before it come a wrong kind, a wrong command, a wrong
    // class, an altered byte at offset 4, a reply cut to 13 bytes, shorter than the header, and a
    // correct answer from another address.
    a.respond([&other, impostor, real](const Datagram &r) -> std::vector<Bytes> {
        Bytes fake = identityPayload(impostor);
        other.sendTo(r.from, replyTo(r, 0, fake)); // right answer, wrong address
        Bytes badMagic = replyTo(r, 0, fake);
        badMagic[4] = 'X';
        Bytes headerOnly = replyTo(r, 0, fake);
        headerOnly.resize(13);
        return {datagram('s', 0, 0, 0, fake), datagram('q', 0, 1, 0, fake), datagram('q', 0x0300, 0, 0, fake),
                badMagic, headerOnly, replyTo(r, 0, identityPayload(real))};
    });
    NicInfo nic{};
    ASSERT_EQ(NWCGetNICInfo(a.ip(), &nic), 0);
    EXPECT_EQ(macOf(nic), real.mac);
}

TEST_F(NwcExchange, RetriesThenGivesUp)
{
    // Two tries: the unanswered call below sends exactly two requests before giving up.
    NWCSetMaxRetry(2);
    std::atomic<int> requests{0};
    FakeDevice a(uniqueLoopbackAddress());
    NicInfo nic{};
    EXPECT_EQ(NWCGetNICInfo(a.ip(), &nic), NWC_ERR_NO_REPLY);
    EXPECT_EQ(a.settledReceived().size(), 2u);

    // Ignores the first request and answers the second, so the call succeeds on its second try.
    // The counter is atomic because respond runs on another thread.
    a.respond([&](const Datagram &r) -> std::vector<Bytes> {
        if (++requests < 2)
            return {};
        return {replyTo(r, 0, identityPayload(DeviceIdentity{}))};
    });
    EXPECT_EQ(NWCGetNICInfo(a.ip(), &nic), 0);
    EXPECT_EQ(requests.load(), 2);
}

TEST_F(NwcExchange, UnrelatedStreamCannotHoldAnExchange)
{
    FakeDevice a(uniqueLoopbackAddress());
    std::mutex streamMutex;
    std::unique_ptr<DatagramStream> stream;
    a.respond([&](const Datagram &r) -> std::vector<Bytes> {
        // From the device's own address, but never an answer.
        std::lock_guard<std::mutex> guard(streamMutex);
        // The stream keeps sending from the device's own address, yet the exchange still ends with
        // no reply; unrelated datagrams do not keep it waiting.
        stream = std::make_unique<DatagramStream>(a, r.from, datagram('x', 0, 0, 0));
        return {};
    });
    NicInfo nic{};
    EXPECT_EQ(NWCGetNICInfo(a.ip(), &nic), NWC_ERR_NO_REPLY);
    std::lock_guard<std::mutex> guard(streamMutex);
    stream.reset();
}

TEST_F(NwcExchange, NullOutputsAreRefusedBeforeSending)
{
    FakeDevice a(uniqueLoopbackAddress());
    std::uint32_t size = 0;
    // 256 does not fit the single byte ForceSend carries.
    const std::pair<const char *, std::function<int()>> calls[] = {
        {"GetNICInfo", [&] { return NWCGetNICInfo(a.ip(), nullptr); }},
        {"GetSettingsByIP", [&] { return NWCGetSettingsByIP(a.ip(), nullptr, nullptr); }},
        {"GetSettingsByMAC", [&] {
             TcpIpSettings tcp;
             return NWCGetSettingsByMAC(nullptr, a.ip(), &tcp, nullptr);
         }},
        {"GetWiFiStatus", [&] { return NWCGetWiFiStatus(a.ip(), nullptr); }},
        {"GetLocation", [&] { return NWCGetLocation(a.ip(), nullptr); }},
        {"GetAdmin", [&] { return NWCGetAdmin(a.ip(), nullptr); }},
        {"GetDNS", [&] { return NWCGetDNS(a.ip(), nullptr); }},
        {"GetASB", [&] { return NWCGetASB(a.ip(), nullptr); }},
        {"GetRxName", [&] { return NWCGetRxName(a.ip(), nullptr); }},
        {"GetBufferSize", [&] { return NWCGetBufferSize(a.ip(), &size, nullptr); }},
        {"GetConnectionIP", [&] { return NWCGetConnectionIP(a.ip(), nullptr); }},
        {"ForceSend out of byte range", [&] { return NWCForceSend(a.ip(), 256); }},
    };
    for (const auto &[what, call] : calls)
        EXPECT_EQ(call(), NWC_ERR_ARGUMENT) << what;
    // No request reached the device, so each argument was refused before anything was sent.
    EXPECT_TRUE(a.settledReceived().empty());
}

/* Each query against a patterned reply of exactly the length it needs (fields from the right
 * offsets), one byte shorter, and with a non-zero result. The short reply follows a long one, so
 * reading past the received bytes would find the earlier datagram's bytes. */
TEST_F(NwcExchange, RepliesAreReadOnlyWithinTheirBytes)
{
    std::atomic<std::size_t> length{0};
    std::atomic<std::uint16_t> result{0};
    FakeDevice a(uniqueLoopbackAddress());
    a.respond([&](const Datagram &r) -> std::vector<Bytes> { return {patterned(r, length, result)}; });
    const std::uint32_t ip = a.ip();

    struct Case {
        const char *what;
        std::uint16_t cls;
        std::uint16_t command;
        std::size_t needed;
        std::function<int()> call;
        std::function<void()> check;
    };
    std::uint8_t bytes[300];
    char text[300];
    NicInfo nic;
    std::uint32_t sizeA = 0, sizeB = 0;
    int online = -1;
    const Case cases[] = {
        {"GetNICInfo", 0, 0x0000, 68, [&] { return NWCGetNICInfo(ip, &nic); },
         [&] {
             // The 0x3233 comes from the bytes at offsets 50 and 51 read high byte first, and the
             // MAC starts at offset 54.
             EXPECT_EQ(unpacked(nic.hwVersion), 0x3233);
             EXPECT_EQ(nic.mac[0], 54);
         }},
        {"GetWiFiStatus", 0, 0x0061, 64, [&] { return NWCGetWiFiStatus(ip, bytes); },
         [&] {
             std::uint16_t value;
             std::memcpy(&value, bytes + 1, 2);
             // Status bytes come from offsets 20 to 63, 44 bytes in all; byte 44 stays 0 and ends
             // the SSID string.
             EXPECT_EQ(bytes[0], 20);
             EXPECT_EQ(value, 0x1516);
             EXPECT_EQ((Bytes(bytes + 3, bytes + 12)), (Bytes{23, 24, 25, 26, 27, 28, 29, 30, 31}));
             EXPECT_EQ(bytes[12], 32);
             EXPECT_EQ(bytes[43], 63);
             EXPECT_EQ(bytes[44], 0);
         }},
        {"GetLocation", 0, 0x0003, 270, [&] { return NWCGetLocation(ip, text); },
         [&] {
             EXPECT_EQ(text[0], 14);
             // text[254] comes from offset 268; offset 269 is not copied, and text[255] holds the
             // terminator instead.
             EXPECT_EQ(static_cast<std::uint8_t>(text[254]), 268 & 0xFF);
             EXPECT_EQ(text[255], 0);
         }},
        {"GetAdmin", 0, 0x0004, 270, [&] { return NWCGetAdmin(ip, text); }, [&] { EXPECT_EQ(text[0], 14); }},
        {"GetASB", 0x0300, 0x0010, 27, [&] { return NWCGetASB(ip, bytes); },
         [&] {
             EXPECT_EQ(bytes[0], 15);
             EXPECT_EQ(bytes[11], 26);
         }},
        {"GetRxName", 0x0300, 0x0001, 184, [&] { return NWCGetRxName(ip, text); },
         [&] {
             EXPECT_EQ(text[0], 20);
             EXPECT_EQ(text[31], 51);
         }},
        {"GetBufferSize", 0x0300, 0x0014, 22, [&] { return NWCGetBufferSize(ip, &sizeA, &sizeB); },
         [&] {
             // Both sizes are read high byte first, from offsets 14 to 17 and 18 to 21.
             EXPECT_EQ(sizeA, 0x0E0F1011u);
             EXPECT_EQ(sizeB, 0x12131415u);
         }},
        {"GetConnectionIP", 0x0300, 0x0017, 18, [&] { return NWCGetConnectionIP(ip, bytes); },
         [&] { EXPECT_EQ((Bytes(bytes, bytes + 4)), (Bytes{14, 15, 16, 17})); }},
        {"GetOnline", 0x0300, 0x0020, 15, [&] { return online = NWCGetOnline(ip); },
         [&] { EXPECT_EQ(online, 14); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A 300-byte reply first fills the buffers the library reads into, so a short reply that
        // was read past its end would show these stale bytes.
        length = 300;
        result = 0;
        ASSERT_GE(c.call(), 0);
        length = c.needed;
        ASSERT_GE(c.call(), 0);
        c.check();
        const Datagram request = a.received().back();
        EXPECT_EQ(request.bytes, datagram('Q', c.cls, c.command, 0));
        // One byte short of what the query needs must be refused.
        length = c.needed - 1;
        EXPECT_EQ(c.call(), NWC_ERR_REPLY);
        length = c.needed;
        // An identity reply is refused with 0x1000 and the others with 0x2000; either way the
        // result is NWC_ERR_REPLY.
        result = c.command == 0 ? 0x1000 : 0x2000;
        EXPECT_EQ(c.call(), NWC_ERR_REPLY);
    }
}

TEST_F(NwcExchange, ControlRequestsCarryTheirPayload)
{
    std::atomic<std::uint16_t> result{0};
    FakeDevice a(uniqueLoopbackAddress());
    a.respond([&](const Datagram &r) -> std::vector<Bytes> { return {replyTo(r, result)}; });
    const std::uint32_t ip = a.ip();
    // Reset and ForceSend carry one payload byte (0x01, and the value given), while ClearBuffer
    // and ClearTimeout carry none.
    const std::tuple<const char *, std::function<int()>, std::uint16_t, Bytes> cases[] = {
        {"Reset", [&] { return NWCReset(ip); }, 0x0012, {0x01}},
        {"ClearBuffer", [&] { return NWCClearBuffer(ip); }, 0x0013, {}},
        {"ForceSend", [&] { return NWCForceSend(ip, 0xA5); }, 0x0015, {0xA5}},
        {"ClearTimeout", [&] { return NWCClearTimeout(ip); }, 0x0016, {}},
    };
    for (const auto &[what, call, command, payload] : cases) {
        result = 0;
        EXPECT_EQ(call(), 0) << what;
        EXPECT_EQ(a.received().back().bytes, datagram('C', 0x0300, command, 0, payload)) << what;
        // A result of 0x2000 turns each control request into NWC_ERR_REPLY.
        result = 0x2000;
        EXPECT_EQ(call(), NWC_ERR_REPLY) << what;
    }
}

using NwcSettingsQuery = NwcSocketTest;

TEST_F(NwcSettingsQuery, ByIpReadsTcpIpAndWirelessRecords)
{
    FakeDevice a(uniqueLoopbackAddress());
    InterfaceScript script;
    script.identity = wirelessIdentity({1, 2, 3, 4, 5, 6});
    a.respond(script);

    TcpIpSettings tcp;
    WirelessSettings wl;
    // Both records are filled with 0xEE so each field checked below must have been written.
    std::memset(&tcp, 0xEE, sizeof tcp);
    std::memset(&wl, 0xEE, sizeof wl);
    ASSERT_EQ(NWCGetSettingsByIP(a.ip(), &tcp, &wl), 0);
    EXPECT_EQ(unpacked(tcp.mode), 0x8000) << "a reported 0 reads as 0x8000";
    EXPECT_EQ(unpacked(tcp.ip), ipOf("192.168.1.50"));
    EXPECT_EQ(unpacked(tcp.mask), ipOf("255.255.255.0"));
    EXPECT_EQ(unpacked(tcp.gateway), ipOf("192.168.1.1"));
    EXPECT_EQ(wl.mode, 3);
    EXPECT_STREQ(wl.ssid, "ShopNet");
    EXPECT_EQ(wl.authentication, 4);
    EXPECT_EQ(wl.encryption, 1);
    EXPECT_EQ(wl.keyIndex, 2);
    // Five bytes, which goes with encryption 1 in the script.
    EXPECT_EQ(wl.keyLength, 5);
    for (const WirelessKey &key : wl.keys)
        EXPECT_EQ(key.present, 0) << "keys are never read, the record is zeroed";

    std::vector<std::uint16_t> commands;
    for (const Datagram &d : a.received()) {
        EXPECT_EQ(d.kind(), 'Q');
        commands.push_back(d.command());
    }
    // The two wireless queries, 0x0051 and 0x0064, follow the identity and TCP/IP queries only
    // because the identity reports a wireless interface.
    EXPECT_EQ(commands, (std::vector<std::uint16_t>{0x0000, 0x0010, 0x0051, 0x0064}));
}

TEST_F(NwcSettingsQuery, WiredDeviceLeavesTheWirelessRecordZeroed)
{
    FakeDevice a(uniqueLoopbackAddress());
    InterfaceScript script;
    script.mode = 0x0102;
    a.respond(script);
    TcpIpSettings tcp;
    WirelessSettings wl;
    std::memset(&wl, 0xEE, sizeof wl);
    ASSERT_EQ(NWCGetSettingsByIP(a.ip(), &tcp, &wl), 0);
    // A non-zero mode passes through as reported, unlike 0, which reads as 0x8000.
    EXPECT_EQ(unpacked(tcp.mode), 0x0102);
    const WirelessSettings zero{};
    EXPECT_EQ(std::memcmp(&wl, &zero, sizeof wl), 0);
    // Only the identity and TCP/IP queries are sent for a wired interface.
    EXPECT_EQ(a.received().size(), 2u);
}

TEST_F(NwcSettingsQuery, ByMacAnswersOnlyForThatMac)
{
    FakeDevice b(uniqueLoopbackAddress()); // outlives a, whose responder sends from it
    FakeDevice a(uniqueLoopbackAddress());
    broadcastTo(a);
    InterfaceScript atA;
    atA.identity = wirelessIdentity({0xA, 0xA, 0xA, 0xA, 0xA, 0xA});
    InterfaceScript atB;
    atB.identity = wirelessIdentity({0xB, 0xB, 0xB, 0xB, 0xB, 0xB});
    atB.ip = "10.0.0.2";
    atB.ssid = "Other";
    a.respond([&b, atA, atB](const Datagram &r) {
        // b's replies carry a different MAC and arrive before a's, so the library has to match the
        // MAC.
        for (const Bytes &reply : atB(r)) // the other device answers first, every time
            b.sendTo(r.from, reply);
        return atA(r);
    });

    TcpIpSettings tcp;
    WirelessSettings wl;
    const std::uint8_t mac[6] = {0xA, 0xA, 0xA, 0xA, 0xA, 0xA};
    ASSERT_EQ(NWCGetSettingsByMAC(mac, kBroadcast, &tcp, &wl), 0);
    EXPECT_EQ(unpacked(tcp.ip), ipOf("192.168.1.50"));
    EXPECT_STREQ(wl.ssid, "ShopNet");
    for (const Datagram &d : a.received())
        EXPECT_EQ(d.kind(), 'P') << "addressed by MAC";

    const std::uint8_t absent[6] = {0xC, 0xC, 0xC, 0xC, 0xC, 0xC};
    // Replies still arrive from both devices, but none carries this MAC, so the call reports no
    // reply.
    EXPECT_EQ(NWCGetSettingsByMAC(absent, kBroadcast, &tcp, &wl), NWC_ERR_NO_REPLY);
}

TEST_F(NwcSettingsQuery, ShortTcpIpReplyIsRefused)
{
    FakeDevice a(uniqueLoopbackAddress());
    InterfaceScript script;
    a.respond([script](const Datagram &r) {
        std::vector<Bytes> replies = script(r);
        if (r.command() == 0x0010)
            replies[0].resize(34);
        return replies;
    });
    TcpIpSettings tcp;
    EXPECT_EQ(NWCGetSettingsByIP(a.ip(), &tcp, nullptr), NWC_ERR_REPLY);
}

using NwcIdentify = NwcSocketTest;

TEST_F(NwcIdentify, DescribesTheInterface)
{
    FakeDevice wired(uniqueLoopbackAddress());
    InterfaceScript wiredScript;
    wiredScript.identity.hwVersion = 0x0200;
    wired.respond(wiredScript);
    qvr::comm::nwc::InterfaceIdentity id = qvr::comm::nwc::identifyInterface(wired.ip());
    EXPECT_TRUE(id.identityAnswered);
    EXPECT_TRUE(id.settingsAnswered);
    // The MAC is formatted as upper-case hex pairs separated by colons, and the versions as
    // major.minor, so 0x0200 shows as "2.00".
    EXPECT_EQ(id.portInfo, "00:11:22:33:44:55");
    EXPECT_EQ(id.ifName, "NX-KB");
    EXPECT_EQ(id.ifVersion, "2.00");
    EXPECT_EQ(id.ifSoftVer, "1.02");

    FakeDevice wireless(uniqueLoopbackAddress());
    InterfaceScript wirelessScript;
    wirelessScript.identity = wirelessIdentity({0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45});
    // Splitting the literal stops the hex escape from taking the '3' as part of its value.
    wirelessScript.rxName = "Till\x01" "3";
    wireless.respond(wirelessScript);
    id = qvr::comm::nwc::identifyInterface(wireless.ip());
    EXPECT_TRUE(id.identityAnswered);
    EXPECT_TRUE(id.settingsAnswered);
    EXPECT_EQ(id.portInfo, "AB:CD:EF:01:23:45");
    // For this wireless interface the name is taken from the rx name, and the byte 0x01 shows as
    // '?'.
    EXPECT_EQ(id.ifName, "Till?3");
    EXPECT_EQ(id.ifVersion, "5.00");
}

TEST_F(NwcIdentify, ReportsWhichQueryFailed)
{
    FakeDevice a(uniqueLoopbackAddress());
    DeviceIdentity fields;
    a.respond([fields](const Datagram &r) -> std::vector<Bytes> {
        if (r.command() != 0)
            return {};
        return {replyTo(r, 0, identityPayload(fields))};
    });
    qvr::comm::nwc::InterfaceIdentity id = qvr::comm::nwc::identifyInterface(a.ip());
    EXPECT_TRUE(id.identityAnswered);
    // The settings query went unanswered, but the identity fields are still filled in.
    EXPECT_FALSE(id.settingsAnswered);
    EXPECT_EQ(id.ifName, "NX-KA");

    a.respond(nullptr);
    id = qvr::comm::nwc::identifyInterface(a.ip());
    EXPECT_FALSE(id.identityAnswered);
    EXPECT_FALSE(id.settingsAnswered);
    // Without an answer to the identity query the MAC text stays empty.
    EXPECT_TRUE(id.portInfo.empty());
}

TEST_F(NwcExchange, OverlappingCallsFromTwoThreadsAreServedOneAfterTheOther)
{
    // Each device fills its whole location text with its own letter; calls that shared the
    // buffers at the same time would mix the letters.
    FakeDevice a(uniqueLoopbackAddress());
    FakeDevice b(uniqueLoopbackAddress());
    // Each location payload is 256 bytes of one letter; the caller keeps 255 of them and a
    // terminator.
    a.respond([](const Datagram &r) -> std::vector<Bytes> { return {replyTo(r, 0, Bytes(256, 'A'))}; });
    b.respond([](const Datagram &r) -> std::vector<Bytes> { return {replyTo(r, 0, Bytes(256, 'B'))}; });

    constexpr int kCalls = 500;
    auto worker = [](std::uint32_t ip, char letter, int &good) {
        for (int i = 0; i < kCalls; ++i) {
            char text[256];
            // Only a call that returns 0 and gives exactly 255 of the thread's own letter counts
            // as good.
            if (NWCGetLocation(ip, text) == 0 && std::string(text) == std::string(255, letter))
                ++good;
        }
    };
    int goodA = 0;
    int goodB = 0;
    std::thread first(worker, a.ip(), 'A', std::ref(goodA));
    std::thread second(worker, b.ip(), 'B', std::ref(goodB));
    first.join();
    second.join();
    EXPECT_EQ(goodA, kCalls);
    EXPECT_EQ(goodB, kCalls);
}
