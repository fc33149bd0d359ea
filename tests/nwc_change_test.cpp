// Setting changes in password-protected sessions, the DNS record and the SNMP self-test, against
// fake devices on loopback; secrets stay out of the send buffer and the wire trace.
#include "comm/public/nwc.h"
#include "comm/nwc/nwc_state.h"
#include "tests/nwc_fake_device.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

using namespace qvr::test;

namespace {

// The all-ones IPv4 address, the limited broadcast. After broadcastTo, sends to it reach the named
// fake device.
constexpr std::uint32_t kBroadcast = 0xFFFFFFFF;
// Three-byte steps that follow the MAC in a session request. The fake device reads only their
// first byte: F0 means authenticate, 00 means close, and anything else means commit.
const Bytes kAuthenticate = {0xF0, 0x00, 0x0A};
const Bytes kClose = {0x00, 0x00, 0x00};
const Bytes kCommit = {0x01, 0x00, 0x12};

/* Every test of this program traces the wire into one file, so tests can check what it holds. */
class TraceToFile : public ::testing::Environment {
public:
    // As a global environment, it sets QVR_TRACE before the first test runs and overwrites any
    // value already set. So every call in this program writes its wire trace to the one file that
    // traceText reads.
    void SetUp() override { ::setenv("QVR_TRACE", path().c_str(), 1); }
    static std::string path() { return (root() / "nwc-trace.log").string(); }
};
// AddGlobalTestEnvironment takes ownership of the environment, and this namespace-scope
// initialiser registers it when the file's statics are set up.
const auto *const traceEnvironment = ::testing::AddGlobalTestEnvironment(new TraceToFile);

std::string traceText()
{
    // Reads the whole trace file as it stands at the moment of the call.
    std::ifstream in(TraceToFile::path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/* How a secret would look in the trace. */
std::string traceHex(std::string_view secret)
{
    // Renders bytes the way the checks look for them in the trace: a space and two upper-case hex
    // digits each, so "ab" becomes " 61 62". Finding no such run shows those bytes were not traced
    // in that form.
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : secret) {
        hex += ' ';
        hex += digits[c >> 4];
        hex += digits[c & 0x0F];
    }
    return hex;
}

Bytes sessionPayload(const MacBytes &mac, const Bytes &step, std::string_view password)
{
    // The session request payload is the 6-byte MAC, the 3-byte step, the password length as a
    // big-endian 16-bit number, then the password bytes with no terminator; "abc" ends in 00 03 61
    // 62 63. SessionDevice reads it back from the same offsets: the step byte at 6, the length at
    // 9 and 10, and the password from 11.
    Bytes payload(mac.begin(), mac.end());
    payload.insert(payload.end(), step.begin(), step.end());
    payload.push_back(static_cast<std::uint8_t>(password.size() >> 8));
    payload.push_back(static_cast<std::uint8_t>(password.size()));
    payload.insert(payload.end(), password.begin(), password.end());
    return payload;
}

void expectSendBufferWiped()
{
    // Takes the module lock so the shared send buffer is read while no call is using it. Every
    // byte must be zero once the calls have returned.
    qvr::comm::nwc::ModuleLock lock;
    const auto &send = lock.state().send;
    EXPECT_TRUE(std::all_of(send.begin(), send.end(), [](std::uint8_t b) { return b == 0; }));
}

std::uint16_t next(std::deque<std::uint16_t> &scripted, std::uint16_t otherwise)
{
    // Pops the next scripted result, or uses the default once the script has run out.
    if (scripted.empty())
        return otherwise;
    std::uint16_t result = scripted.front();
    scripted.pop_front();
    return result;
}

/* A device that runs sessions: checks the password, keeps what is set, answers with scripted
 * results (0 when none is scripted). */
struct SessionDevice {
    // The device runs on the fake device's thread while the test thread may change its scripts,
    // hence the mutex. Queries are answered by query(). Set requests other than the session
    // command 0x0100 are stored by command and answered with the next scripted result, and session
    // requests check or replace the password.
    std::mutex mutex;
    MacBytes mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::string password = "old-pw";
    std::deque<std::uint16_t> authResults, closeResults, commitResults;
    std::map<std::uint16_t, std::deque<std::uint16_t>> setResults;
    std::map<std::uint16_t, Bytes> stored;
    std::size_t tcpIpReplyLength = 37;

    std::vector<Bytes> operator()(const Datagram &r)
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Requests of any other class get no reply.
        if (r.cls() != 0)
            return {};
        if (r.kind() == 'Q' || r.kind() == 'P')
            return {query(r)};
        if (r.kind() != 'S' && r.kind() != 'I')
            return {};
        Bytes p = r.payload();
        if (r.command() != 0x0100) {
            stored[r.command()] = p;
            std::uint16_t result = next(setResults[r.command()], 0);
            // The TCP/IP reply carries tcpIpReplyLength - 14 zero bytes. 37 gives 23 bytes, and 36
            // gives 22, which SettingsResultsGiveTheirCodes expects the library to refuse as a
            // short reply.
            Bytes payload(r.command() == 0x0010 ? tcpIpReplyLength - 14 : 0, 0);
            return {replyTo(r, result, payload)};
        }
        // A session request shorter than the 11-byte header gets no reply.
        if (p.size() < 11)
            return {};
        // The length field is capped to the bytes actually present, so a length larger than the
        // payload reads no further than its end.
        std::size_t length = std::min<std::size_t>(p[9] << 8 | p[10], p.size() - 11);
        std::string given(p.begin() + 11, p.begin() + 11 + static_cast<std::ptrdiff_t>(length));
        std::uint16_t result;
        if (p[6] == 0xF0) {
            // Authentication gets 0 when the password matches and 0x1000 otherwise, unless a
            // result is scripted.
            result = next(authResults, given == password ? 0 : 0x1000);
        } else if (p[6] == 0x00) {
            result = next(closeResults, 0);
        } else {
            // A successful commit stores the password it carried. So a settings commit made with
            // the current password leaves the password unchanged.
            result = next(commitResults, 0);
            if (result == 0)
                password = given;
        }
        return {replyTo(r, result)};
    }

    Bytes query(const Datagram &r)
    {
        // Answers queries from what earlier set requests stored, so a test can read back what it
        // wrote.
        switch (r.command()) {
        case 0x0100: {
            // The MAC query reply is the MAC padded with zeros to 11 bytes.
            Bytes payload(mac.begin(), mac.end());
            payload.resize(11, 0);
            return replyTo(r, 0, payload);
        }
        case 0x0011:
        {
            // The reply's names area is two bytes longer than the request that set it.
            Bytes names = stored.count(0x0011) ? stored[0x0011] : Bytes();
            names.resize(319, 0);
            return replyTo(r, 0, names);
        }
        case 0x0012:
            // With nothing stored, the reply is three zero bytes.
            return replyTo(r, 0, stored.count(0x0012) ? stored[0x0012] : Bytes{0, 0, 0});
        default: {
            // Any other query gets an identity reply carrying this device's MAC.
            DeviceIdentity fields;
            fields.mac = mac;
            return replyTo(r, 0, identityPayload(fields));
        }
        }
    }
};

} // namespace

using NwcSession = NwcSocketTest;

TEST_F(NwcSession, ChangePasswordAuthenticatesWithTheOldAndCommitsTheNew)
{
    SessionDevice device; // outlives the fake device that runs it
    FakeDevice a(uniqueLoopbackAddress());
    a.respond(std::ref(device));
    // A password change takes three datagrams: the MAC query, authentication with the old password
    // and a commit with the new one. No separate close is sent.
    ASSERT_EQ(NWCChangePasswd(a.ip(), "old-pw", "new-password"), 0);

    std::vector<Datagram> sent = a.received();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, datagram('Q', 0, 0x0100, 0));
    EXPECT_EQ(sent[1].bytes, datagram('S', 0, 0x0100, 0, sessionPayload(device.mac, kAuthenticate, "old-pw")));
    EXPECT_EQ(sent[2].bytes, datagram('S', 0, 0x0100, 0, sessionPayload(device.mac, kCommit, "new-password")));
    EXPECT_EQ(device.password, "new-password");

    expectSendBufferWiped();
    std::string trace = traceText();
    EXPECT_NE(trace.find("withheld"), std::string::npos) << "the session requests were traced";
    // Neither password may appear in the trace as hex bytes, though the session requests
    // themselves were traced.
    EXPECT_EQ(trace.find(traceHex("old-pw")), std::string::npos);
    EXPECT_EQ(trace.find(traceHex("new-password")), std::string::npos);
}

TEST_F(NwcSession, WrongPasswordGivesPasswordError)
{
    SessionDevice device; // outlives the fake device that runs it
    FakeDevice a(uniqueLoopbackAddress());
    a.respond(std::ref(device));
    EXPECT_EQ(NWCSetLocation(a.ip(), "Counter 3", "guess"), NWC_ERR_PASSWORD);
    EXPECT_EQ(NWCChangePasswd(a.ip(), "guess", "new"), NWC_ERR_PASSWORD);
    // Each call sends only the MAC query and the refused authentication, so the two calls give
    // four datagrams.
    EXPECT_EQ(a.settledReceived().size(), 4u) << "nothing after the refused authentication";
    EXPECT_EQ(device.password, "old-pw");
    expectSendBufferWiped();
}

TEST_F(NwcSession, QueryReplyToASetRequestIsIgnored)
{
    SessionDevice device; // outlives the fake device that runs it
    FakeDevice a(uniqueLoopbackAddress());
    // The device answers each set with a lower-case 'q' reply for the same command. The library
    // does not take it as the answer to an 'S' request and ends with NWC_ERR_NO_REPLY.
    a.respond([&](const Datagram &r) -> std::vector<Bytes> {
        if (r.kind() == 'S')
            return {datagram('q', 0, 0x0100, 0)};
        return device(r);
    });
    EXPECT_EQ(NWCChangePasswd(a.ip(), "old-pw", "new"), NWC_ERR_NO_REPLY);
}

TEST_F(NwcSession, ArgumentsAreCheckedBeforeAnythingIsSent)
{
    SessionDevice device; // outlives the fake device that runs it
    FakeDevice a(uniqueLoopbackAddress());
    a.respond(std::ref(device));
    const std::uint32_t ip = a.ip();
    const std::string longText(256, 'x');
    const char *const seventeen = "12345678901234567";

    std::uint8_t dns[NWC_DNS_RECORD_SIZE] = {};
    dns[NWC_DNS_OFF_COUNT] = 9;
    // The base settings are valid; each case below changes them in one field.
    TcpIpSettings tcp{0x0001, ipOf("192.168.0.20"), ipOf("255.255.255.0"), ipOf("192.168.0.1")};
    WirelessSettings wl{};
    wl.mode = 1;
    auto tcpWith = [&](const char *address, const char *mask) {
        TcpIpSettings t = tcp;
        t.ip = ipOf(address);
        t.mask = ipOf(mask);
        return t;
    };
    auto wlWith = [&](std::function<void(WirelessSettings &)> change) {
        WirelessSettings w = wl;
        change(w);
        return w;
    };
    auto setTcp = [&](TcpIpSettings t) { return NWCSetSettingsByIP(ip, &t, nullptr, "old-pw"); };
    auto setWl = [&](WirelessSettings w) { return NWCSetSettingsByIP(ip, nullptr, &w, "old-pw"); };

    // Passwords of 17 characters give NWC_ERR_PASSWORD even when every other argument is valid,
    // while a null one is an argument error. Wireless modes 0 and 12 are refused, while 1 and 11
    // serve as valid values in this file. Likewise authentication 2, encryption 4, key index 4 and
    // key length 6 are refused, while 1, 1, 3 and 5 pass.
    const std::tuple<const char *, std::function<int()>, int> cases[] = {
        {"17-character new password", [&] { return NWCChangePasswd(ip, "old-pw", seventeen); }, NWC_ERR_PASSWORD},
        {"17-character old password", [&] { return NWCChangePasswd(ip, seventeen, "new"); }, NWC_ERR_PASSWORD},
        {"null password", [&] { return NWCChangePasswd(ip, nullptr, "new"); }, NWC_ERR_ARGUMENT},
        {"17-character password", [&] { return NWCSetLocation(ip, "x", seventeen); }, NWC_ERR_PASSWORD},
        {"256-byte location", [&] { return NWCSetLocation(ip, longText.c_str(), "old-pw"); }, NWC_ERR_ARGUMENT},
        {"256-byte administrator", [&] { return NWCSetAdmin(ip, longText.c_str(), "old-pw"); }, NWC_ERR_ARGUMENT},
        {"null text", [&] { return NWCSetAdmin(ip, nullptr, "old-pw"); }, NWC_ERR_ARGUMENT},
        {"9 DNS servers", [&] { return NWCSetDNS(ip, dns, "old-pw"); }, NWC_ERR_UNEXPECTED},
        {"null DNS record", [&] { return NWCSetDNS(ip, nullptr, "old-pw"); }, NWC_ERR_ARGUMENT},
        {"no records", [&] { return NWCSetSettingsByIP(ip, nullptr, nullptr, "old-pw"); }, NWC_ERR_ARGUMENT},
        {"null MAC", [&] { return NWCSetSettingsByMAC(nullptr, ip, &tcp, nullptr, "old-pw"); }, NWC_ERR_ARGUMENT},
        {"loopback address", [&] { return setTcp(tcpWith("127.0.0.1", "255.0.0.0")); }, NWC_ERR_ARGUMENT},
        {"broadcast address", [&] { return setTcp(tcpWith("255.255.255.255", "255.0.0.0")); }, NWC_ERR_ARGUMENT},
        {"mask not from 255", [&] { return setTcp(tcpWith("10.0.0.2", "254.0.0.0")); }, NWC_ERR_ARGUMENT},
        {"wireless mode 0", [&] { return setWl(wlWith([](auto &w) { w.mode = 0; })); }, NWC_ERR_ARGUMENT},
        {"wireless mode 12", [&] { return setWl(wlWith([](auto &w) { w.mode = 12; })); }, NWC_ERR_ARGUMENT},
        {"authentication 2", [&] { return setWl(wlWith([](auto &w) { w.authentication = 2; })); }, NWC_ERR_ARGUMENT},
        {"encryption 4", [&] { return setWl(wlWith([](auto &w) { w.encryption = 4; })); }, NWC_ERR_ARGUMENT},
        {"key index 4", [&] { return setWl(wlWith([](auto &w) { w.keyIndex = 4; })); }, NWC_ERR_ARGUMENT},
        {"key length 6", [&] { return setWl(wlWith([](auto &w) { w.keyLength = 6; })); }, NWC_ERR_ARGUMENT},
        {"valid settings, 17-character password",
         [&] { return NWCSetSettingsByIP(ip, &tcp, &wl, seventeen); }, NWC_ERR_PASSWORD},
    };
    for (const auto &[what, call, expected] : cases)
        EXPECT_EQ(call(), expected) << what;
    // Nothing at all reached the device.
    EXPECT_TRUE(a.settledReceived().empty());
}

TEST_F(NwcSession, LocationTextIsSentInItsFieldThenTheSessionCloses)
{
    SessionDevice device; // outlives the fake device that runs it
    FakeDevice a(uniqueLoopbackAddress());
    a.respond(std::ref(device));
    // Setting the location takes four datagrams: the MAC query, authentication, the 0x0003 set and
    // a close with the same password.
    ASSERT_EQ(NWCSetLocation(a.ip(), "Counter 3", "old-pw"), 0);
    std::vector<Datagram> sent = a.received();
    ASSERT_EQ(sent.size(), 4u);
    Bytes text = {'C', 'o', 'u', 'n', 't', 'e', 'r', ' ', '3'};
    // The text goes into a fixed 256-byte field, padded with zeros.
    text.resize(256, 0);
    EXPECT_EQ(sent[2].bytes, datagram('S', 0, 0x0003, 0, text));
    EXPECT_EQ(sent[3].bytes, datagram('S', 0, 0x0100, 0, sessionPayload(device.mac, kClose, "old-pw")));

    const std::string longest(255, 'a');
    // 255 characters is the longest text accepted, since the 256-byte field also holds the
    // terminating zero.
    ASSERT_EQ(NWCSetAdmin(a.ip(), longest.c_str(), "old-pw"), 0);
    sent = a.received();
    Bytes field(longest.begin(), longest.end());
    field.push_back(0);
    // received() keeps the earlier call's four datagrams. So this call's MAC query and
    // authentication sit at 4 and 5, and its set at 6.
    EXPECT_EQ(sent[6].bytes, datagram('S', 0, 0x0004, 0, field));
    expectSendBufferWiped();
}

TEST_F(NwcSession, SettingsResultsGiveTheirCodes)
{
    // These are the result codes of the TCP/IP set. 0x1000, 0x2000 and 0x3000 map to the argument,
    // refused and unexpected errors. A success whose reply is one byte short gives NWC_ERR_REPLY.
    const std::tuple<const char *, std::uint16_t, std::size_t, int> cases[] = {
        {"values rejected", 0x1000, 37, NWC_ERR_ARGUMENT},
        {"refused", 0x2000, 37, NWC_ERR_REFUSED},
        {"unexpected", 0x3000, 37, NWC_ERR_UNEXPECTED},
        {"short reply", 0x0000, 36, NWC_ERR_REPLY},
    };
    TcpIpSettings tcp{0x0001, ipOf("192.168.0.20"), ipOf("255.255.255.0"), ipOf("192.168.0.1")};
    for (const auto &[what, result, replyLength, expected] : cases) {
        // Each case gets a new device and address, so scripts and stored values never carry over.
        SessionDevice device; // outlives the fake device that runs it
        FakeDevice a(uniqueLoopbackAddress());
        device.setResults[0x0010] = {result};
        device.tcpIpReplyLength = replyLength;
        a.respond(std::ref(device));
        EXPECT_EQ(NWCSetSettingsByIP(a.ip(), &tcp, nullptr, "old-pw"), expected) << what;
    }
}

TEST_F(NwcSession, ByMacAddressesTheDeviceWithThatMac)
{
    // A change by MAC broadcasts a 'P' query and goes on with 'I' requests. Both fake devices
    // answer the query, and the library must pick the one with the requested MAC.
    SessionDevice atA;
    atA.mac = {0xA, 0xA, 0xA, 0xA, 0xA, 0xA};
    atA.setResults[0x0010] = {0x2000}; // stop before the commit, so no restart wait
    SessionDevice atB;
    atB.mac = {0xB, 0xB, 0xB, 0xB, 0xB, 0xB};
    FakeDevice b(uniqueLoopbackAddress()); // outlives a, whose responder sends from it
    FakeDevice a(uniqueLoopbackAddress());
    broadcastTo(a);
    // The responder on a also answers the broadcast query for atB, sending from b so that reply
    // comes from another address.
    a.respond([&](const Datagram &r) {
        if (r.kind() == 'P')
            for (const Bytes &reply : atB(r))
                b.sendTo(r.from, reply);
        return atA(r);
    });

    TcpIpSettings tcp{0x0001, ipOf("192.168.0.20"), ipOf("255.255.255.0"), ipOf("192.168.0.1")};
    // The change is refused at the TCP/IP set, so exactly three datagrams go out.
    EXPECT_EQ(NWCSetSettingsByMAC(atA.mac.data(), kBroadcast, &tcp, nullptr, "old-pw"), NWC_ERR_REFUSED);
    std::vector<Datagram> sent = a.received();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, datagram('P', 0, 0x0100, 0));
    EXPECT_EQ(sent[1].bytes, datagram('I', 0, 0x0100, 0, sessionPayload(atA.mac, kAuthenticate, "old-pw")));
    EXPECT_EQ(sent[2].kind(), 'I');
    // The settings request carries atA's MAC, not atB's.
    EXPECT_EQ(Bytes(sent[2].bytes.begin() + 15, sent[2].bytes.begin() + 21), Bytes(atA.mac.begin(), atA.mac.end()));
}

TEST_F(NwcSession, SettingsAreSentAgainWhenTheCommitFails)
{
    // A failed commit repeats the whole pass once: the MAC query, authentication, TCP/IP, the two
    // wireless records and the commit.
    SessionDevice device; // outlives the fake device that runs it
    FakeDevice a(uniqueLoopbackAddress());
    device.commitResults = {0x2000};
    a.respond(std::ref(device));

    // 0x8001 reappears high byte first, as 80 01, right after the MAC in the TCP/IP payload below.
    TcpIpSettings tcp{0x8001, ipOf("192.168.0.20"), ipOf("255.255.255.0"), ipOf("192.168.0.1")};
    WirelessSettings wl{};
    wl.mode = 11;
    wl.authentication = 1;
    wl.encryption = 1;
    wl.keyIndex = 3;
    wl.keyLength = 5;
    wl.keys[3].present = 1;
    std::memcpy(wl.keys[3].key, "K3y!#", 5);
    ASSERT_EQ(NWCSetSettingsByIP(a.ip(), &tcp, &wl, "old-pw"), 0);

    std::vector<Datagram> sent = a.received();
    std::vector<std::uint16_t> commands;
    for (const Datagram &d : sent)
        commands.push_back(d.command());
    const std::vector<std::uint16_t> pass = {0x0100, 0x0100, 0x0010, 0x0064, 0x0052, 0x0100};
    std::vector<std::uint16_t> twice = pass;
    twice.insert(twice.end(), pass.begin(), pass.end());
    ASSERT_EQ(commands, twice);

    // The TCP/IP payload is 01 00, the MAC, the first settings field, then address, mask and
    // gateway, one byte per octet.
    Bytes tcpPayload = {0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x80, 0x01, 192, 168, 0, 20, 255, 255, 255, 0,
                        192, 168, 0, 1};
    // Indexes 6 to 11 are the second pass, which the device committed: 8 is the TCP/IP set, 9 and
    // 10 are the two wireless records, and 11 is the commit, sent with the current password.
    EXPECT_EQ(sent[8].bytes, datagram('S', 0, 0x0010, 0, tcpPayload));
    // The 0x0064 record is the MAC followed by authentication, encryption and key index.
    EXPECT_EQ(sent[9].bytes, datagram('S', 0, 0x0064, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 1, 1, 3}));
    EXPECT_EQ(sent[11].bytes, datagram('S', 0, 0x0100, 0, sessionPayload(device.mac, kCommit, "old-pw")));
    const Bytes keys = sent[10].payload();
    // The key record is 67 bytes long, and key slot 3 sits at offset 52: its present flag followed
    // by the 5 key bytes.
    ASSERT_EQ(keys.size(), 67u);
    EXPECT_EQ(Bytes(keys.begin() + 52, keys.begin() + 58), (Bytes{1, 'K', '3', 'y', '!', '#'}));

    expectSendBufferWiped();
    // The key bytes do not appear in the trace either.
    EXPECT_EQ(traceText().find(traceHex("K3y!#")), std::string::npos);

    // A commit that fails again ends the call refused, after exactly the one repetition.
    {
        std::lock_guard guard(device.mutex); // the fake device's thread reads the script
        device.commitResults = {0x2000, 0x2000};
    }
    // With two failures scripted, the call gives up refused after the second pass.
    ASSERT_EQ(NWCSetSettingsByIP(a.ip(), &tcp, &wl, "old-pw"), NWC_ERR_REFUSED);
    // This call sends twelve datagrams on top of the first call's twelve.
    EXPECT_EQ(a.received().size(), 2 * twice.size());
}

TEST_F(NwcSession, DnsRecordGoesBackAsItWasRead)
{
    SessionDevice device; // outlives the fake device that runs it
    FakeDevice a(uniqueLoopbackAddress());
    a.respond(std::ref(device));

    // Writing the DNS record takes five datagrams: the MAC query, authentication, the 0x0011 names
    // part, the 0x0012 server part and the commit.
    std::uint8_t record[NWC_DNS_RECORD_SIZE] = {};
    record[NWC_DNS_OFF_HEAD] = 0x01;
    record[NWC_DNS_OFF_HEAD + 1] = 0x02;
    std::memcpy(record + NWC_DNS_OFF_NAMES, "till-7", 6);
    std::memcpy(record + NWC_DNS_OFF_NAMES + 64, "shop.example", 12);
    record[NWC_DNS_OFF_NAMES + NWC_DNS_NAMES_SIZE - 3] = 'z'; // the last byte the request carries
    record[NWC_DNS_OFF_FLAGS] = 0x03;
    record[NWC_DNS_OFF_FLAGS + 1] = 0x04;
    record[NWC_DNS_OFF_COUNT] = 2;
    const Bytes servers = {192, 168, 0, 53, 10, 0, 0, 53};
    std::copy(servers.begin(), servers.end(), record + NWC_DNS_OFF_SERVERS);

    ASSERT_EQ(NWCSetDNS(a.ip(), record, "old-pw"), 0);
    std::vector<Datagram> sent = a.received();
    ASSERT_EQ(sent.size(), 5u);
    // The names set carries the first 317 bytes of the record as they stand.
    EXPECT_EQ(sent[2].payload(), Bytes(record, record + 317));
    Bytes serverPayload = {0x03, 0x04, 2};
    serverPayload.insert(serverPayload.end(), servers.begin(), servers.end());
    // The server set carries the two flag bytes, the count and 4 bytes per server, here 3 + 2 × 4
    // = 11 bytes.
    EXPECT_EQ(sent[3].payload(), serverPayload);
    EXPECT_EQ(sent[4].payload(), sessionPayload(device.mac, kCommit, "old-pw"));

    std::uint8_t readBack[NWC_DNS_RECORD_SIZE];
    // 0xEE marks any byte the read leaves unwritten, so a full match shows the whole record is
    // rebuilt from the device's replies.
    std::memset(readBack, 0xEE, sizeof readBack);
    ASSERT_EQ(NWCGetDNS(a.ip(), readBack), 0);
    EXPECT_EQ(Bytes(readBack, readBack + sizeof readBack), Bytes(record, record + sizeof record));
}

/* A clock whose pauses hold until the test lets them go, so a test can act while one lasts. */
class HeldPauseClock final : public qvr::platform::Clock {
public:
    qvr::platform::TimePoint now() override { return std::chrono::steady_clock::now(); }
    // The deadline is ignored: the pause is counted, waitForPause is woken, and the call blocks
    // until release(). released_ stays true afterwards, so later pauses return at once.
    void sleepUntil(qvr::platform::TimePoint) override
    {
        std::unique_lock lock(mutex_);
        ++pauses_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    // Condition waits keep their real deadlines, so other timeouts still run in real time.
    bool waitUntil(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, qvr::platform::TimePoint at,
                   const std::function<bool()> &condition) override
    {
        return cv.wait_until(lock, at, condition);
    }
    bool waitForPause()
    {
        std::unique_lock lock(mutex_);
        // The wait is bounded to 10 seconds, so a change that never pauses fails the test instead
        // of hanging it.
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return pauses_ > 0; });
    }
    void release()
    {
        std::lock_guard guard(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int pauses_ = 0;
    bool released_ = false;
};

TEST_F(NwcSession, OtherCallsGoOnWhileADeviceRestartsAfterItsCommit)
{
    SessionDevice device; // outlives the fake device that runs it
    FakeDevice a(uniqueLoopbackAddress());
    a.respond(std::ref(device));
    std::uint8_t record[NWC_DNS_RECORD_SIZE] = {};
    record[NWC_DNS_OFF_COUNT] = 1;
    record[NWC_DNS_OFF_SERVERS] = 127;

    HeldPauseClock clock;
    // Installs the held clock for the library while this scope lasts; the thread is joined before
    // the scope ends.
    qvr::platform::ScopedClock useClock(clock);
    int committed = -1;
    // The change thread commits and then blocks in its restart pause, and during that pause this
    // thread runs a complete read of its own.
    std::thread change([&] { committed = NWCSetDNS(a.ip(), record, "old-pw"); });
    ASSERT_TRUE(clock.waitForPause()) << "the change never reached its restart wait";
    // The module lock is free meanwhile: a whole exchange from this thread goes through.
    std::uint8_t readBack[NWC_DNS_RECORD_SIZE] = {};
    EXPECT_EQ(NWCGetDNS(a.ip(), readBack), 0);
    // The device already stored the new record, so the read returns its first server byte, 127.
    EXPECT_EQ(readBack[NWC_DNS_OFF_SERVERS], 127);
    EXPECT_EQ(NWCGetLastError(), 0);
    clock.release();
    // committed is read only after the join, so the thread's write is seen.
    change.join();
    EXPECT_EQ(committed, 0) << "the change returns once the restart wait is over";
}

using NwcSelfTest = NwcSocketTest;

TEST_F(NwcSelfTest, SendsTheSnmpSetRequestWithoutWaiting)
{
    // The agent listens on port 161. The self-test returns 0 without waiting for an answer, both
    // when sent to one address and when sent to the broadcast address routed to the agent.
    FakeDevice agent(uniqueLoopbackAddress(), 161);
    ASSERT_EQ(NWCSelfTest(agent.ip(), 5), 0);
    broadcastTo(agent);
    ASSERT_EQ(NWCSelfTest(kBroadcast, 5), 0);

    const Bytes expected = {0x30, 0x2E, 0x02, 0x01, 0x00, 0x04, 0x05, 'd',  'i',  'r',  'i',  'r',
                            0xA3, 0x22, 0x02, 0x03, 0x00, 0x11, 0x22, 0x02, 0x01, 0x00, 0x02, 0x01,
                            0x00, 0x30, 0x15, 0x30, 0x13, 0x06, 0x0E, 0x2B, 0x06, 0x01, 0x04, 0x01,
                            0x9A, 0x31, 0x01, 0x01, 0x03, 0x01, 0x01, 0x23, 0x00, 0x02, 0x01, 0x05};
    // Both requests are identical, byte for byte the table above.
    std::vector<Datagram> sent = agent.settledReceived();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, expected);
    EXPECT_EQ(sent[1].bytes, expected);
    // The text bytes carried in the request do not appear in the trace as hex.
    EXPECT_EQ(traceText().find(traceHex("dirir")), std::string::npos);

    ::setenv("QVR_BROADCAST_ADDR", "not-an-address", 1);
    // A broadcast address from QVR_BROADCAST_ADDR that cannot be parsed makes the broadcast send
    // fail with NWC_ERR_SEND.
    EXPECT_EQ(NWCSelfTest(kBroadcast, 5), NWC_ERR_SEND);
}
