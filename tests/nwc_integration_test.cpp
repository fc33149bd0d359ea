// The exported network configuration functions of libPortLink against the virtual display's
// responder on loopback.
#include "comm/public/nwc.h"
#include "sim/network/nwc_responder.h"
#include "tests/support/fast_forward_clock.h"
#include "tests/support/test_env.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace qvr::sim;

// The all-ones address, passed where a search or a MAC lookup should reach every device rather
// than one interface's address.
constexpr std::uint32_t kBroadcast = 0xFFFFFFFF;
// The records are packed: their wider fields are compared as copies (+field), never by reference.

Ipv4 ipv4(const std::string &text)
{
    // Takes the parsed value as given; every caller passes either a literal dotted address or one
    // from uniqueLoopbackAddress.
    return parseIpv4(text).value();
}

/* An address as the functions take it: its bytes in memory in network order. */
std::uint32_t asArgument(const Ipv4 &address)
{
    std::uint32_t value;
    std::memcpy(&value, address.data(), 4);
    return value;
}

// Inverse of asArgument, so an address the library returns can be compared with an Ipv4 literal
// byte for byte.
Ipv4 fromArgument(std::uint32_t value)
{
    Ipv4 address;
    std::memcpy(address.data(), &value, 4);
    return address;
}

// Copies the six MAC bytes out of the packed record so they can serve as a map key and be compared
// with the responder's MacAddress.
MacAddress macOf(const NicInfo &nic)
{
    MacAddress mac;
    std::memcpy(mac.data(), nic.mac, 6);
    return mac;
}

// Each call takes a fresh loopback address, so every interface of one responder gets its own
// endpoint; the tests expect these defaults to report hardware 0x0200 and software 0x0105.
NwcInterfaceConfig wiredDevice(const char *name, const char *password)
{
    NwcInterfaceConfig config = NwcInterfaceConfig::defaults(ipv4(qvr::test::uniqueLoopbackAddress()));
    config.state.identity.name = name;
    config.password = password;
    return config;
}

NwcInterfaceConfig wirelessDevice(const char *name, const char *password)
{
    // Starts from a wired device and overrides only the identity and the wireless record, keeping
    // its own loopback address and password.
    NwcInterfaceConfig config = wiredDevice(name, password);
    NwcIdentity &id = config.state.identity;
    id.hardwareVersion = 0x0110;
    id.softwareVersion = 0x0207;
    id.wireless = true;
    id.extended = true;
    // 0x5 keeps the listing flag that the search test strips from a hidden device by setting 0x1.
    id.capabilities = 0x5;
    // In order: mode 7, SSID, authentication 4, encryption 2, key index 1 and no key material; the
    // wireless round trip and the Wi-Fi status checks read these values back.
    config.state.wireless = {7, "shop-floor", 4, 2, 1, {}};
    return config;
}

TcpIpSettings tcpIp(std::uint16_t mode, const char *address, const char *mask, const char *gateway)
{
    // All three addresses go through asArgument, the form TcpIpSettings holds them in and the
    // functions compare against.
    return {mode, asArgument(ipv4(address)), asArgument(ipv4(mask)), asArgument(ipv4(gateway))};
}

class NwcIntegrationTest : public ::testing::Test {
protected:
    // Runs once before any test of the suite, so the environment is in place before NWCWSAStartup
    // and every later library call.
    static void SetUpTestSuite()
    {
        // One broadcast address for the whole process, since the library may read the setting once.
        static const std::string listen = qvr::test::uniqueLoopbackAddress();
        // The third argument 1 overwrites any value already set in the environment.
        setenv("QVR_BROADCAST_ADDR", listen.c_str(), 1);
        // Kept for play, which binds every responder to this address on the library's UDP port.
        listen_ = ipv4(listen);
        NWCWSAStartup();
    }

    void SetUp() override
    {
        QVR_REQUIRE_PRIVATE_NETWORK();
        // These settings persist across tests (one test leaves the try count at 3), so each test
        // sets a one-second timeout and two tries again; this also keeps unanswered exchanges
        // short.
        NWCSetMaxTimeout(1);
        NWCSetMaxRetry(2);
    }

    // Interfaces keep the order given, and ip, mac, fault and the responder's state all use that
    // same index.
    void play(std::vector<NwcInterfaceConfig> interfaces)
    {
        std::string error;
        // Replaces any earlier responder; the responder listens on the shared broadcast address
        // and serves every interface in the list.
        responder_ = NwcResponder::open({{listen_, NWC_UDP_PORT}, std::move(interfaces)}, error);
        ASSERT_TRUE(responder_) << error;
        ASSERT_TRUE(responder_->start());
    }

    // The endpoint the responder listens on for this interface, which can differ from the address
    // its reported settings hold after a set.
    std::uint32_t ip(std::size_t index) const { return asArgument(responder_->interfaceEndpoint(index).address); }
    // Read from the responder's state rather than the config, since the tests never set a MAC
    // themselves.
    MacAddress mac(std::size_t index) const { return responder_->state(index).identity.mac; }
    // Total datagrams the responder has received, used to show that a call refused its arguments
    // without sending anything.
    std::uint64_t datagramsSoFar() const { return responder_->counters().datagrams; }

    // Fills only the fields these tests vary; 0x2000 is the result the tests use for a plain
    // refusal, while 0x1000 at the authenticate step maps to the password error.
    void fault(std::size_t index, char kind, std::uint16_t cls, std::uint16_t command, NwcFaultAction action,
               std::uint16_t result = 0x2000, NwcSessionStep step = NwcSessionStep::any, unsigned times = 0)
    {
        NwcFault f;
        f.kind = kind;
        f.cls = cls;
        f.command = command;
        f.action = action;
        f.result = result;
        f.step = step;
        f.times = times;
        responder_->addFault(index, f);
    }

    // Shared by every test of the suite and set once in SetUpTestSuite.
    static inline Ipv4 listen_{};
    // A device's restart after a commit passes at once; every wait on the responder takes real time.
    qvr::test::FastForwardClock clock_;
    // Declared after clock_, so it is constructed after the clock and destroyed before it, and the
    // library never holds a clock that is gone.
    qvr::platform::ScopedClock useClock_{clock_};
    // Declared last, so it is destroyed first and the responder stops while the fast-forward clock
    // is still installed.
    std::unique_ptr<NwcResponder> responder_;
};

TEST_F(NwcIntegrationTest, SearchListsDevicesThatPassTheNameAndCapabilityFilters)
{
    NwcInterfaceConfig hidden = wirelessDevice("NX-HIDDEN", "");
    // Only index 0 and 1 should be listed: index 2's name fails the filter and this device lacks
    // the listing flag.
    hidden.state.identity.capabilities = 0x1; // extended, without the flag that lists it
    play({wiredDevice("NX-KA", ""), wirelessDevice("Wireless unit", ""), wiredDevice("AB-CD", ""), hidden});

    int count = NWCListUp(kBroadcast, 1);
    ASSERT_EQ(count, 2);
    // Keyed by MAC so the checks do not depend on the order NWCGetNIC returns entries in.
    std::map<MacAddress, NicInfo> found;
    for (int i = 0; i < count; ++i) {
        NicInfo nic{};
        ASSERT_EQ(NWCGetNIC(i, &nic), 0);
        found[macOf(nic)] = nic;
    }
    ASSERT_EQ(found.count(mac(0)), 1u);
    ASSERT_EQ(found.count(mac(1)), 1u);
    const NicInfo &wired = found[mac(0)];
    EXPECT_EQ(+wired.ip, ip(0));
    // Versions come from the defaults, since wiredDevice leaves the identity's versions alone.
    EXPECT_EQ(+wired.hwVersion, 0x0200);
    EXPECT_EQ(+wired.swVersion, 0x0105);
    EXPECT_EQ(+wired.wireless, 0);
    const NicInfo &wireless = found[mac(1)];
    EXPECT_EQ(+wireless.ip, ip(1));
    EXPECT_EQ(+wireless.hwVersion, 0x0110);
    EXPECT_EQ(+wireless.swVersion, 0x0207);
    EXPECT_EQ(+wireless.wireless, 1);

    NicInfo nic{};
    // Valid indices run from 0 to count - 1, so count itself is one past the end.
    EXPECT_EQ(NWCGetNIC(count, &nic), NWC_ERR_INDEX);
    EXPECT_EQ(NWCGetNIC(0, nullptr), NWC_ERR_ARGUMENT);

    // A search sent to one device finds only that one.
    EXPECT_EQ(NWCListUp(ip(2), 1), 0);
    // Index 2 does answer, but its name fails the filter, so the 0 above comes from the filter;
    // index 0 passes it.
    EXPECT_EQ(NWCListUp(ip(0), 1), 1);
}

TEST_F(NwcIntegrationTest, SearchListsADeviceThatAnswersTwiceOnce)
{
    play({wiredDevice("NX-KB", ""), wiredDevice("NX-KC", "")});
    NwcFault twice;
    twice.kind = 'P';
    twice.action = NwcFaultAction::extraReply;
    twice.extra = NwcExtraReply::duplicate;
    // The duplicate comes from the interface's own address, so it looks like a real second answer
    // from the same device.
    twice.extraFromInterface = true;
    responder_->addFault(0, twice);

    // Two, not three: the repeated reply from interface 0 adds no second entry.
    ASSERT_EQ(NWCListUp(kBroadcast, 1), 2);
    std::map<MacAddress, std::uint32_t> listed;
    for (int i = 0; i < 2; ++i) {
        NicInfo nic{};
        ASSERT_EQ(NWCGetNIC(i, &nic), 0);
        // Assigning the packed field copies it out by value.
        listed[macOf(nic)] = nic.ip;
    }
    EXPECT_EQ(listed[mac(0)], ip(0));
    EXPECT_EQ(listed[mac(1)], ip(1));
}

TEST_F(NwcIntegrationTest, IdentityQueryFillsTheInterfaceRecord)
{
    play({wiredDevice("NX-KB", ""), wirelessDevice("NX-W", "")});
    NicInfo nic{};
    ASSERT_EQ(NWCGetNICInfo(ip(0), &nic), 0);
    EXPECT_EQ(macOf(nic), mac(0));
    EXPECT_EQ(+nic.ip, ip(0));
    EXPECT_EQ(+nic.hwVersion, 0x0200);
    EXPECT_EQ(+nic.wireless, 0);
    ASSERT_EQ(NWCGetNICInfo(ip(1), &nic), 0);
    EXPECT_EQ(macOf(nic), mac(1));
    EXPECT_EQ(+nic.swVersion, 0x0207);
    EXPECT_EQ(+nic.wireless, 1);

    std::uint64_t before = datagramsSoFar();
    // The count of datagrams is unchanged, which shows the null output is refused before any
    // request goes out.
    EXPECT_EQ(NWCGetNICInfo(ip(0), nullptr), NWC_ERR_ARGUMENT);
    EXPECT_EQ(datagramsSoFar(), before);

    NwcFault cut;
    cut.kind = 'Q';
    cut.action = NwcFaultAction::truncate;
    // An identity reply needs 68 bytes (see the query tests), so a 60-byte reply is refused with
    // NWC_ERR_REPLY.
    cut.length = 60;
    responder_->addFault(0, cut);
    EXPECT_EQ(NWCGetNICInfo(ip(0), &nic), NWC_ERR_REPLY);
}

TEST_F(NwcIntegrationTest, TcpIpSettingsRoundTripByAddress)
{
    NwcInterfaceConfig device = wiredDevice("NX-KB", "pw-1");
    device.state.tcpIp.mask = {255, 255, 0, 0};
    device.state.tcpIp.gateway = {127, 0, 0, 254};
    play({device});

    TcpIpSettings tcp{};
    WirelessSettings wl{};
    // Filled with 0xEE so the check below shows the call wrote zeros into the wireless record
    // instead of leaving it alone.
    std::memset(&wl, 0xEE, sizeof wl);
    ASSERT_EQ(NWCGetSettingsByIP(ip(0), &tcp, &wl), 0);
    // A device mode of 0 comes back as 0x8000; a non-zero mode passes through unchanged.
    EXPECT_EQ(+tcp.mode, 0x8000); // the device reports 0
    EXPECT_EQ(+tcp.ip, ip(0));
    EXPECT_EQ(fromArgument(tcp.mask), (Ipv4{255, 255, 0, 0}));
    EXPECT_EQ(fromArgument(tcp.gateway), (Ipv4{127, 0, 0, 254}));
    EXPECT_EQ(wl.mode, 0) << "a wired device leaves the wireless record zeroed";
    EXPECT_EQ(NWCGetSettingsByIP(ip(0), nullptr, nullptr), NWC_ERR_ARGUMENT);

    TcpIpSettings wanted = tcpIp(1, "127.0.0.99", "255.255.255.0", "127.0.0.1");
    // The commit restarts the device once (the fast clock makes this immediate), and the session
    // is closed afterwards.
    ASSERT_EQ(NWCSetSettingsByIP(ip(0), &wanted, nullptr, "pw-1"), 0);
    NwcInterfaceState state = responder_->state(0);
    EXPECT_EQ(state.tcpIp.mode, 1);
    EXPECT_EQ(state.tcpIp.address, (Ipv4{127, 0, 0, 99}));
    EXPECT_EQ(state.tcpIp.mask, (Ipv4{255, 255, 255, 0}));
    EXPECT_EQ(state.restarts, 1u);
    EXPECT_FALSE(responder_->sessionOpen(0));

    // The responder still listens on its original endpoint and only its reported settings change,
    // so ip(0) reaches it and now reports 127.0.0.99.
    ASSERT_EQ(NWCGetSettingsByIP(ip(0), &tcp, nullptr), 0);
    EXPECT_EQ(+tcp.mode, 1);
    EXPECT_EQ(+tcp.ip, +wanted.ip);
    EXPECT_EQ(+tcp.gateway, +wanted.gateway);
}

TEST_F(NwcIntegrationTest, WirelessSettingsRoundTrip)
{
    play({wirelessDevice("NX-W", "wl-pw")});
    WirelessSettings wl{};
    ASSERT_EQ(NWCGetSettingsByIP(ip(0), nullptr, &wl), 0);
    EXPECT_EQ(wl.mode, 7);
    EXPECT_STREQ(wl.ssid, "shop-floor");
    EXPECT_EQ(wl.authentication, 4);
    EXPECT_EQ(wl.encryption, 2);
    EXPECT_EQ(wl.keyIndex, 1);
    // keyLength follows the encryption value in these tests: 2 reads as 13 here, and 1 reads as 5
    // below and in the query tests.
    EXPECT_EQ(wl.keyLength, 13);

    WirelessSettings wanted = wl;
    wanted.authentication = 1;
    wanted.encryption = 1;
    wanted.keyIndex = 0;
    wanted.keyLength = 5;
    // Slot 0 is marked present and given five key bytes, which matches keyLength 5.
    wanted.keys[0].present = 1;
    std::memcpy(wanted.keys[0].key, "abcde", 5);
    ASSERT_EQ(NWCSetSettingsByIP(ip(0), nullptr, &wanted, "wl-pw"), 0);
    NwcInterfaceState state = responder_->state(0);
    EXPECT_EQ(state.wireless.authentication, 1);
    EXPECT_EQ(state.wireless.encryption, 1);
    EXPECT_EQ(state.wireless.keyIndex, 0);
    EXPECT_FALSE(state.wireless.keyMaterial.empty()) << "the keys of an encrypted network are sent";

    ASSERT_EQ(NWCGetSettingsByIP(ip(0), nullptr, &wl), 0);
    EXPECT_EQ(wl.encryption, 1);
    EXPECT_EQ(wl.keyLength, 5);
}

TEST_F(NwcIntegrationTest, SettingsByMacReachOnlyTheNamedDevice)
{
    NwcInterfaceConfig other = wiredDevice("NX-KA", "pw-a");
    NwcInterfaceConfig target = wiredDevice("NX-KB", "pw-b");
    target.state.tcpIp.gateway = {127, 0, 0, 77};
    play({other, target});
    // A decoy answering first with an altered MAC must be ignored too.
    NwcFault decoy;
    decoy.kind = 'P';
    decoy.command = 0x0010;
    decoy.action = NwcFaultAction::extraReply;
    decoy.extra = NwcExtraReply::otherMac;
    responder_->addFault(1, decoy);

    const MacAddress targetMac = mac(1);
    TcpIpSettings tcp{};
    ASSERT_EQ(NWCGetSettingsByMAC(targetMac.data(), kBroadcast, &tcp, nullptr), 0);
    EXPECT_EQ(+tcp.ip, ip(1));
    EXPECT_EQ(fromArgument(tcp.gateway), (Ipv4{127, 0, 0, 77}));

    TcpIpSettings wanted = tcpIp(1, "127.0.0.42", "255.255.255.0", "127.0.0.1");
    ASSERT_EQ(NWCSetSettingsByMAC(targetMac.data(), kBroadcast, &wanted, nullptr, "pw-b"), 0);
    EXPECT_EQ(responder_->state(1).tcpIp.address, (Ipv4{127, 0, 0, 42}));
    // The other interface keeps its own address, never restarts, and counts requests that were
    // meant for a different MAC.
    EXPECT_EQ(responder_->state(0).tcpIp.address, responder_->interfaceEndpoint(0).address);
    EXPECT_EQ(responder_->state(0).restarts, 0u);
    EXPECT_GT(responder_->interfaceCounters(0).notAddressed, 0u);
}

TEST_F(NwcIntegrationTest, RefusedSessionStepsGiveTheirCodes)
{
    struct Case {
        const char *what;
        NwcSessionStep step;
        std::uint16_t result;
        bool changePassword;
        int expected;
    };
    // At the authenticate step 0x1000 gives the password error, while 0x2000 and 0x3000 give a
    // refusal; at close and commit a refusal always gives NWC_ERR_REFUSED.
    const Case cases[] = {
        {"authentication refused", NwcSessionStep::authenticate, 0x2000, false, NWC_ERR_REFUSED},
        {"authentication unexpected", NwcSessionStep::authenticate, 0x3000, false, NWC_ERR_REFUSED},
        {"authentication denied", NwcSessionStep::authenticate, 0x1000, false, NWC_ERR_PASSWORD},
        {"close refused", NwcSessionStep::close, 0x1000, false, NWC_ERR_REFUSED},
        {"commit refused", NwcSessionStep::commit, 0x2000, true, NWC_ERR_REFUSED},
    };
    play({wiredDevice("NX-KB", "pw")});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Faults are cleared for each case so only the current step is refused.
        responder_->clearFaults(0);
        fault(0, 0, 0, 0x0100, NwcFaultAction::refuse, c.result, c.step);
        EXPECT_EQ(c.changePassword ? NWCChangePasswd(ip(0), "pw", "new") : NWCSetAdmin(ip(0), "Ops", "pw"), c.expected);
        // No refused step, including a refused commit of a password change, leaves the password
        // changed.
        EXPECT_TRUE(responder_->passwordMatches(0, "pw"));
    }
    responder_->clearFaults(0);
    // Refusing the location request itself, not a session step, gives the reply error instead of
    // NWC_ERR_REFUSED.
    fault(0, 0, 0, 0x0003, NwcFaultAction::refuse, 0x2000);
    EXPECT_EQ(NWCSetLocation(ip(0), "Here", "pw"), NWC_ERR_REPLY);
}

TEST_F(NwcIntegrationTest, TimeOutAndTryCountSettings)
{
    // A value of 0 falls back to the defaults, 6 seconds and 2 tries, and each setter returns the
    // value now in effect.
    EXPECT_EQ(NWCSetMaxTimeout(0), 6);
    EXPECT_EQ(NWCGetMaxTimeout(), 6);
    EXPECT_EQ(NWCSetMaxRetry(0), 2);
    EXPECT_EQ(NWCGetMaxRetry(), 2);
    EXPECT_EQ(NWCSetMaxTimeout(1), 1);
    EXPECT_EQ(NWCSetMaxRetry(3), 3);
    EXPECT_EQ(NWCGetMaxRetry(), 3);
    EXPECT_EQ(NWCGetVersion(), NWC_VERSION);
}

TEST_F(NwcIntegrationTest, RepliesThatBreakTheRulesAreIgnored)
{
    play({wiredDevice("NX-KB", "pw")});
    // A reply of the query kind to a set request is no answer: the exchange times out.
    NwcFault wrongKind;
    wrongKind.kind = 'S';
    wrongKind.command = 0x0003;
    wrongKind.action = NwcFaultAction::wrongKind;
    wrongKind.replyKind = 'q';
    responder_->addFault(0, wrongKind);
    // The only reply has the wrong kind, so the call waits out every try and reports no reply.
    EXPECT_EQ(NWCSetLocation(ip(0), "Here", "pw"), NWC_ERR_NO_REPLY);
    responder_->clearFaults(0);

    // Malformed replies arriving first are skipped and the genuine one is taken.
    for (NwcExtraReply variant : {NwcExtraReply::wrongKind, NwcExtraReply::otherCommand, NwcExtraReply::badMagic,
                                  NwcExtraReply::shortHeader}) {
        // Gtest prints the enum as its integer value, so a failure shows which variant was
        // running.
        SCOPED_TRACE(static_cast<int>(variant));
        responder_->clearFaults(0);
        NwcFault extra;
        extra.kind = 'Q';
        extra.cls = 0x0300;
        extra.command = 0x0020;
        extra.action = NwcFaultAction::extraReply;
        extra.extra = variant;
        responder_->addFault(0, extra);
        // A fresh value before each call shows the genuine reply was the one read, not something
        // left over.
        responder_->updateState(0, [&](NwcInterfaceState &s) { s.device.online = 9; });
        EXPECT_EQ(NWCGetOnline(ip(0)), 9);
    }
}

TEST_F(NwcIntegrationTest, DnsRecordRoundTrip)
{
    play({wiredDevice("NX-KB", "pw")});
    std::uint8_t record[NWC_DNS_RECORD_SIZE] = {};
    record[0] = 0x01;
    record[1] = 0x02;
    std::memcpy(record + NWC_DNS_OFF_NAMES, "till-7", 6);
    std::memcpy(record + NWC_DNS_OFF_NAMES + 64, "shop.example", 12);
    record[NWC_DNS_OFF_FLAGS] = 0x03;
    record[NWC_DNS_OFF_FLAGS + 1] = 0x04;
    // Two servers of four bytes each follow at the servers offset.
    record[NWC_DNS_OFF_COUNT] = 2;
    const std::uint8_t servers[8] = {127, 0, 53, 1, 127, 0, 53, 2};
    std::memcpy(record + NWC_DNS_OFF_SERVERS, servers, sizeof servers);

    ASSERT_EQ(NWCSetDNS(ip(0), record, "pw"), 0);
    EXPECT_EQ(responder_->state(0).dns.servers, (std::vector<Ipv4>{{127, 0, 53, 1}, {127, 0, 53, 2}}));
    std::uint8_t back[NWC_DNS_RECORD_SIZE];
    // Filled with 0xEE so the comparison holds only if the call writes every byte of the record.
    std::memset(back, 0xEE, sizeof back);
    ASSERT_EQ(NWCGetDNS(ip(0), back), 0);
    EXPECT_EQ(std::memcmp(back, record, sizeof record), 0);

    // With nine servers in the device state, the read fails with the unexpected-reply error and
    // yields no record.
    responder_->updateState(0, [](NwcInterfaceState &s) { s.dns.servers.assign(9, Ipv4{127, 0, 53, 9}); });
    EXPECT_EQ(NWCGetDNS(ip(0), back), NWC_ERR_UNEXPECTED);
}

TEST_F(NwcIntegrationTest, LocationAndAdministratorRoundTrip)
{
    play({wiredDevice("NX-KB", "pw")});
    ASSERT_EQ(NWCSetLocation(ip(0), "Checkout 3", "pw"), 0);
    ASSERT_EQ(NWCSetAdmin(ip(0), "Store manager", "pw"), 0);
    EXPECT_EQ(responder_->state(0).location, "Checkout 3");
    // Each set closes its session once it is done.
    EXPECT_FALSE(responder_->sessionOpen(0));

    char text[256];
    // Filling with 'x' means the string comparisons pass only if the calls write a terminator.
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(NWCGetLocation(ip(0), text), 0);
    EXPECT_STREQ(text, "Checkout 3");
    ASSERT_EQ(NWCGetAdmin(ip(0), text), 0);
    EXPECT_STREQ(text, "Store manager");
}

TEST_F(NwcIntegrationTest, PasswordChangeTakesEffectAtCommit)
{
    play({wiredDevice("NX-KB", "old-pw")});
    ASSERT_EQ(NWCChangePasswd(ip(0), "old-pw", "new-pw"), 0);
    // The new password holds as soon as the call returns; the old one is refused after that.
    EXPECT_TRUE(responder_->passwordMatches(0, "new-pw"));
    EXPECT_EQ(NWCSetLocation(ip(0), "A", "old-pw"), NWC_ERR_PASSWORD);
    EXPECT_EQ(NWCSetLocation(ip(0), "B", "new-pw"), 0);
    EXPECT_EQ(NWCChangePasswd(ip(0), "old-pw", "other"), NWC_ERR_PASSWORD);
}

TEST_F(NwcIntegrationTest, DeviceClassFunctions)
{
    NwcInterfaceConfig device = wiredDevice("NX-KB", "pw");
    NwcDeviceData &d = device.state.device;
    d.rxName = "RX-Receipt-01";
    d.asb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    d.online = 1;
    d.bufferTotal = 65536;
    d.bufferFree = 1234;
    d.connectionIp = {127, 0, 0, 200};
    play({device, wirelessDevice("NX-W", "pw")});

    char name[32];
    ASSERT_EQ(NWCGetRxName(ip(0), name), 0);
    // strnlen stops at the 32-byte buffer, so the check needs no terminator inside name.
    EXPECT_EQ(std::string(name, strnlen(name, sizeof name)), "RX-Receipt-01");
    EXPECT_EQ(NWCGetOnline(ip(0)), 1);
    std::uint8_t asb[12];
    ASSERT_EQ(NWCGetASB(ip(0), asb), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(asb, asb + 12), std::vector<std::uint8_t>(d.asb.begin(), d.asb.end()));
    std::uint32_t a = 0, b = 0;
    ASSERT_EQ(NWCGetBufferSize(ip(0), &a, &b), 0);
    EXPECT_EQ(a, 65536u);
    EXPECT_EQ(b, 1234u);
    std::uint8_t connection[4];
    ASSERT_EQ(NWCGetConnectionIP(ip(0), connection), 0);
    EXPECT_EQ((Ipv4{connection[0], connection[1], connection[2], connection[3]}), (Ipv4{127, 0, 0, 200}));

    EXPECT_EQ(NWCReset(ip(0)), 0);
    EXPECT_EQ(NWCClearBuffer(ip(0)), 0);
    EXPECT_EQ(NWCForceSend(ip(0), 7), 0);
    EXPECT_EQ(NWCClearTimeout(ip(0)), 0);
    // Each control request ran exactly once, and the force-send value reached the device
    // unchanged.
    NwcDeviceData after = responder_->state(0).device;
    EXPECT_EQ(after.resets, 1u);
    EXPECT_EQ(after.bufferClears, 1u);
    EXPECT_EQ(after.forceSends, 1u);
    EXPECT_EQ(after.lastForceSendValue, 7);
    EXPECT_EQ(after.timeoutClears, 1u);

    std::uint8_t status[45];
    // Byte layout: 0 associated, 3 mode, 4 authentication, 5 encryption, 6 to 9 the address, and
    // the SSID from byte 12.
    ASSERT_EQ(NWCGetWiFiStatus(ip(1), status), 0);
    EXPECT_EQ(status[0], 1);  // associated
    EXPECT_EQ(status[3], 7);  // mode
    EXPECT_EQ(status[4], 4);  // authentication
    EXPECT_EQ(status[5], 2);  // encryption
    EXPECT_EQ((Ipv4{status[6], status[7], status[8], status[9]}), responder_->interfaceEndpoint(1).address);
    EXPECT_STREQ(reinterpret_cast<const char *>(status + 12), "shop-floor");
    EXPECT_EQ(NWCGetWiFiStatus(ip(0), status), NWC_ERR_REPLY) << "a wired interface has no wireless status";

    // Refused requests of the device class.
    fault(0, 'Q', 0x0300, 0x0001, NwcFaultAction::refuse, 0x2000);
    fault(0, 'Q', 0x0300, 0x0020, NwcFaultAction::refuse, 0x2000);
    fault(0, 'C', 0x0300, 0x0012, NwcFaultAction::refuse, 0x2000);
    // A refused device-class request gives NWC_ERR_REPLY, not NWC_ERR_REFUSED.
    EXPECT_EQ(NWCGetRxName(ip(0), name), NWC_ERR_REPLY);
    EXPECT_EQ(NWCGetOnline(ip(0)), NWC_ERR_REPLY);
    EXPECT_EQ(NWCReset(ip(0)), NWC_ERR_REPLY);
    // Still 1: the refused reset did not count as a reset.
    EXPECT_EQ(responder_->state(0).device.resets, 1u);
}

} // namespace
