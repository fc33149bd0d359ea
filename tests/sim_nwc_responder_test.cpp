// The virtual display's network configuration responder, driven with raw datagrams on loopback.
#include "platform/deadline.h"
#include "sim/network/nwc_responder.h"
#include "tests/support/test_env.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace qvr::sim;
using qvr::platform::Deadline;
using Bytes = std::vector<std::uint8_t>;

// Test addresses are known to be well formed, so a parse failure throws through value().
Ipv4 ipv4(const std::string &text)
{
    return parseIpv4(text).value();
}

// Builds a 14-byte header followed by the payload. The header is "KAVEL", the kind byte, and four
// big-endian 16-bit fields: class, command, a zero field and the payload length. In replies that
// zero field at offset 10 carries the result.
Bytes request(char kind, std::uint16_t cls, std::uint16_t command, const Bytes &payload = {})
{
    Bytes d{'K', 'A', 'V', 'E', 'L', static_cast<std::uint8_t>(kind)};
    for (std::uint16_t v : {cls, command, std::uint16_t(0), static_cast<std::uint16_t>(payload.size())}) {
        d.push_back(static_cast<std::uint8_t>(v >> 8));
        d.push_back(static_cast<std::uint8_t>(v));
    }
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// Each step is three bytes and sits right after the MAC in a session payload.
const Bytes kAuthenticate{0xF0, 0x00, 0x0A};
const Bytes kClose{0x00, 0x00, 0x00};
const Bytes kCommit{0x01, 0x00, 0x12};

// Layout: 6-byte MAC, 3-byte step, big-endian 16-bit password length, then the password. The
// length therefore sits at offsets 9 and 10. For "wired-pw" those bytes are 0x00 and 0x08.
Bytes sessionPayload(const MacAddress &mac, const Bytes &step, std::string_view password)
{
    Bytes p(mac.begin(), mac.end());
    p.insert(p.end(), step.begin(), step.end());
    p.push_back(static_cast<std::uint8_t>(password.size() >> 8));
    p.push_back(static_cast<std::uint8_t>(password.size()));
    p.insert(p.end(), password.begin(), password.end());
    return p;
}

/* The TCP/IP set payload: 0x01, MAC, mode, address, mask, gateway. */
Bytes tcpIpPayload(const MacAddress &mac, std::uint16_t mode, const Ipv4 &address, const Ipv4 &mask,
                   const Ipv4 &gateway)
{
    // 1 + 6 + 2 + 3 × 4 = 21 bytes. With the 14-byte header this gives the 35-byte TCP/IP reply
    // that the layout checks read from offset 14.
    Bytes p{0x01};
    p.insert(p.end(), mac.begin(), mac.end());
    p.push_back(static_cast<std::uint8_t>(mode >> 8));
    p.push_back(static_cast<std::uint8_t>(mode));
    for (const Ipv4 *a : {&address, &mask, &gateway})
        p.insert(p.end(), a->begin(), a->end());
    return p;
}

std::uint16_t be16(const Bytes &d, std::size_t at)
{
    // at() throws on a short datagram instead of reading past its end.
    return static_cast<std::uint16_t>(d.at(at) << 8 | d.at(at + 1));
}

std::uint32_t be32(const Bytes &d, std::size_t at)
{
    return std::uint32_t(be16(d, at)) << 16 | be16(d, at + 2);
}

std::uint16_t resultOf(const Bytes &d)
{
    // An empty or too-short reply gives 0xFFFF, so comparing it against an expected result fails
    // and shows a value.
    return d.size() >= 12 ? be16(d, 10) : 0xFFFF;
}

template <std::size_t N>
std::array<std::uint8_t, N> bytesAt(const Bytes &d, std::size_t at)
{
    std::array<std::uint8_t, N> out{};
    // A datagram too short for N bytes at `at` leaves the array all zero.
    if (d.size() >= at + N)
        std::copy_n(d.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
    return out;
}

std::string textAt(const Bytes &d, std::size_t at, std::size_t width)
{
    // Returns the text up to the first NUL within width bytes, or all width bytes when there is no
    // NUL. "<short>" marks a datagram that ends inside the field.
    if (d.size() < at + width)
        return "<short>";
    auto begin = d.begin() + static_cast<std::ptrdiff_t>(at);
    return std::string(begin, std::find(begin, begin + static_cast<std::ptrdiff_t>(width), 0));
}

struct Datagram {
    Bytes bytes;
    Endpoint from;
};

/* A UDP socket on its own loopback address, standing in for a client. */
class RawClient {
public:
    RawClient()
    {
        // The port stays 0, so bind picks a free port on a loopback address of the client's own.
        // Replies can then be told apart by client address.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        Ipv4 address = ipv4(qvr::test::uniqueLoopbackAddress());
        std::memcpy(&a.sin_addr, address.data(), 4);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        // A failed bind only records a test failure, and self_ still takes the address.
        self_ = address;
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    const Ipv4 &address() const { return self_; }

    void send(const Bytes &datagram, const Endpoint &to)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to.port);
        std::memcpy(&a.sin_addr, to.address.data(), 4);
        ASSERT_EQ(::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a),
                  static_cast<ssize_t>(datagram.size()));
    }

    // Returns the first datagram that arrives before the deadline, up to 4096 bytes. A timeout or
    // a recvfrom error gives no value.
    std::optional<Datagram> receive(const Deadline &until)
    {
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, until.remainingMs()) > 0) {
            Datagram d;
            d.bytes.resize(4096);
            sockaddr_in a{};
            socklen_t length = sizeof a;
            ssize_t n = ::recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr *>(&a), &length);
            if (n < 0)
                break;
            d.bytes.resize(static_cast<std::size_t>(n));
            // Records the sender so tests can check which address a reply came from.
            std::memcpy(d.from.address.data(), &a.sin_addr, 4);
            d.from.port = ntohs(a.sin_port);
            return d;
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    Ipv4 self_{};
};

// Every wait in these tests for a single reply is bounded at 5 seconds.
Deadline soon()
{
    return Deadline::afterMs(5000);
}

class NwcResponderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips the test where private loopback addresses are not usable.
        QVR_REQUIRE_PRIVATE_NETWORK();
        NwcResponderConfig config;
        // The responder listens on one unique loopback address. Each interface then gets another
        // one, so replies can be attributed by source address.
        config.listen = {ipv4(qvr::test::uniqueLoopbackAddress()), nwc::kDefaultPort};

        // Interface 0: a wired interface with every readable field set to a recognisable value
        // that the layout checks look for.
        NwcInterfaceConfig wired = NwcInterfaceConfig::defaults(ipv4(qvr::test::uniqueLoopbackAddress()));
        wired.password = kWiredPassword;
        NwcInterfaceState &w = wired.state;
        w.identity.opaque = {0x11223344, 0x55667788, 0x99AABBCC};
        w.identity.softwareVersion = 0x0123;
        // Keeps the default address and replaces mode, mask and gateway.
        w.tcpIp = {0x0002, w.tcpIp.address, {255, 255, 0, 0}, {127, 9, 9, 1}};
        w.dns.head = {0xA1, 0xA2};
        // 19 bytes: "till-4", its NUL, then "shop.example". The second name therefore starts 7
        // bytes later, at offset 16 + 7 = 23 in the DNS names reply.
        std::memcpy(w.dns.names.data(), "till-4\0shop.example", 19);
        w.dns.flags = {0xB1, 0xB2};
        w.dns.servers = {{127, 53, 0, 1}, {127, 53, 0, 2}};
        w.location = "Aisle 7";
        w.administrator = "Front desk";
        w.device.rxName = "RX-SIM-01";
        w.device.asb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        w.device.online = 3;
        w.device.bufferTotal = 8192;
        w.device.bufferFree = 1000;
        w.device.connectionIp = {127, 1, 2, 3};
        config.interfaces.push_back(wired);

        // Interface 1: wireless and extended. Its identity is answered in the longer layout, and
        // it also has wireless network and Wi-Fi status values.
        NwcInterfaceConfig wireless = NwcInterfaceConfig::defaults(ipv4(qvr::test::uniqueLoopbackAddress()));
        wireless.password = kWirelessPassword;
        NwcInterfaceState &r = wireless.state;
        r.identity.name = "NX-W1";
        r.identity.hardwareVersion = 0x1400;
        r.identity.wireless = true;
        r.identity.extended = true;
        r.identity.capabilities = 0x0000000C;
        r.wireless = {7, "shop-floor", 4, 2, 1, {}};
        r.wifiStatus = {1, 11, 300};
        config.interfaces.push_back(wireless);

        std::string error;
        responder_ = NwcResponder::open(config, error);
        ASSERT_TRUE(responder_) << error;
        // start() runs the responder on its own thread, so the test's blocking receives get
        // answers.
        ASSERT_TRUE(responder_->start());
    }

    // The address interface `index` answers from and accepts direct requests on.
    Endpoint at(std::size_t index) const { return responder_->interfaceEndpoint(index); }
    Endpoint listen() const { return responder_->listenEndpoint(); }
    MacAddress mac(std::size_t index) const { return responder_->state(index).identity.mac; }

    /* The one reply to a request; empty (and a failure) when none comes. */
    Bytes exchange(const Bytes &datagram, const Endpoint &to, RawClient *from = nullptr)
    {
        // Defaults to the fixture's client; passing another client shows what a second address
        // sees.
        RawClient &c = from ? *from : client_;
        c.send(datagram, to);
        auto reply = c.receive(soon());
        if (!reply) {
            // A missing reply is recorded as a failure and an empty vector comes back, so the next
            // check fails instead of crashing.
            ADD_FAILURE() << "no reply";
            return {};
        }
        return reply->bytes;
    }

    /* Every datagram a request brings: those that arrive before the answers to a later query sent
     * to the same address, which the responder handles only after this request. */
    std::vector<Datagram> repliesTo(const Bytes &datagram, const Endpoint &to)
    {
        client_.send(datagram, to);
        // A trailing device-class Online query acts as a marker. Its answers arrive after
        // everything the first request produced, so silence can be told from a slow reply without
        // a fixed wait.
        client_.send(request('Q', nwc::kDeviceClass, nwc::kOnline), to);
        // Sent to the listen address, the marker is expected to be answered once by each
        // interface; sent to an interface address, once.
        std::size_t laterAnswers = to == listen() ? responder_->interfaceCount() : 1;
        std::vector<Datagram> replies;
        while (auto d = client_.receive(soon())) {
            // A marker answer is recognised by reply kind 'q' with the device class and the Online
            // command at offsets 6 and 8.
            bool later = d->bytes.size() >= 10 && d->bytes[5] == 'q' && be16(d->bytes, 6) == nwc::kDeviceClass &&
                         be16(d->bytes, 8) == nwc::kOnline;
            if (!later)
                replies.push_back(*d);
            else if (--laterAnswers == 0)
                return replies;
        }
        // Reached when a receive times out before every marker answer came.
        ADD_FAILURE() << "the later query was not answered";
        return replies;
    }

    // A session request names the interface's own MAC and goes to that interface's address; only
    // the result field of the reply is returned.
    std::uint16_t session(std::size_t index, const Bytes &step, std::string_view password, RawClient *from = nullptr)
    {
        Bytes datagram = request('S', 0, nwc::kSession, sessionPayload(mac(index), step, password));
        return resultOf(exchange(datagram, at(index), from));
    }

    static constexpr const char *kWiredPassword = "wired-pw";
    // 16 characters; the 17-character passwords in the tests below are refused.
    static constexpr const char *kWirelessPassword = "0123456789abcdef"; // the longest a password may be

    std::unique_ptr<NwcResponder> responder_;
    RawClient client_;
};

// One query: its label, which interface is asked, class and command, the expected total reply size
// and result, and a check of the payload against that interface's state.
struct LayoutCase {
    const char *what;
    std::size_t interface;
    std::uint16_t cls;
    std::uint16_t command;
    std::size_t size;
    std::uint16_t result;
    std::function<void(const Bytes &, const NwcInterfaceState &)> check;
};

// Each reply is expected at a fixed size. For example the plain identity is 68 bytes: the 14-byte
// header plus a 54-byte payload, which the length field at offset 12 must state.
TEST_F(NwcResponderTest, EveryQueryIsAnsweredInItsLayoutFromTheInterfaceAddress)
{
    const LayoutCase cases[] = {
        {"plain identity", 0, 0, nwc::kIdentity, 68, nwc::kOk,
         [](const Bytes &d, const NwcInterfaceState &s) {
             // The plain identity lays out a 32-byte name at 14, then values at 46, 50, 52, the
             // MAC at 54 and more at 60 and 64. The name NX-KB is expected although SetUp sets no
             // name for this interface.
             EXPECT_EQ(textAt(d, 14, 32), "NX-KB");
             EXPECT_EQ(be32(d, 46), 0x11223344u);
             EXPECT_EQ(be16(d, 50), 0x0200);
             EXPECT_EQ(be16(d, 52), 0x0123);
             EXPECT_EQ((bytesAt<6>(d, 54)), s.identity.mac);
             EXPECT_EQ(be32(d, 60), 0x55667788u);
             EXPECT_EQ(be32(d, 64), 0x99AABBCCu);
         }},
        {"extended identity", 1, 0, nwc::kIdentity, 76, nwc::kExtendedIdentity,
         [](const Bytes &d, const NwcInterfaceState &s) {
             EXPECT_EQ(textAt(d, 14, 32), "NX-W1");
             EXPECT_EQ(be16(d, 50), 0x1400);
             EXPECT_EQ((bytesAt<6>(d, 54)), s.identity.mac);
             EXPECT_EQ(d[69], 2); // wireless
             EXPECT_EQ(be32(d, 72), 0x0Cu);
         }},
        {"session identity", 0, 0, nwc::kSession, 25, nwc::kOk,
         [](const Bytes &d, const NwcInterfaceState &s) { EXPECT_EQ((bytesAt<6>(d, 14)), s.identity.mac); }},
        {"TCP/IP", 0, 0, nwc::kTcpIp, 35, nwc::kOk,
         [](const Bytes &d, const NwcInterfaceState &s) {
             EXPECT_EQ((bytesAt<6>(d, 15)), s.identity.mac);
             EXPECT_EQ(be16(d, 21), 0x0002);
             EXPECT_EQ((bytesAt<4>(d, 23)), s.tcpIp.address);
             EXPECT_EQ((bytesAt<4>(d, 27)), (Ipv4{255, 255, 0, 0}));
             EXPECT_EQ((bytesAt<4>(d, 31)), (Ipv4{127, 9, 9, 1}));
         }},
        {"wireless network", 1, 0, nwc::kWirelessNetwork, 80, nwc::kOk,
         [](const Bytes &d, const NwcInterfaceState &s) {
             EXPECT_EQ((bytesAt<6>(d, 15)), s.identity.mac);
             EXPECT_EQ(d[21], 7);
             EXPECT_EQ(textAt(d, 22, 32), "shop-floor");
         }},
        {"wireless security", 1, 0, nwc::kWirelessSecurity, 34, nwc::kOk,
         [](const Bytes &d, const NwcInterfaceState &) {
             EXPECT_EQ(d[31], 4);
             EXPECT_EQ(d[32], 2);
             EXPECT_EQ(d[33], 1);
         }},
        {"wireless status", 1, 0, nwc::kWifiStatus, 64, nwc::kOk,
         [](const Bytes &d, const NwcInterfaceState &s) {
             EXPECT_EQ(d[20], 1);
             EXPECT_EQ(be16(d, 21), 11);
             EXPECT_EQ((bytesAt<4>(d, 26)), s.tcpIp.address);
             EXPECT_EQ(be16(d, 30), 300);
             EXPECT_EQ(textAt(d, 32, 32), "shop-floor");
         }},
        {"DNS names", 0, 0, nwc::kDnsNames, 333, nwc::kOk,
         [](const Bytes &d, const NwcInterfaceState &) {
             EXPECT_EQ(be16(d, 14), 0xA1A2);
             EXPECT_EQ(textAt(d, 16, 317), "till-4");
             EXPECT_EQ(textAt(d, 23, 310), "shop.example");
         }},
        {"DNS servers", 0, 0, nwc::kDnsServers, 25, nwc::kOk,
         [](const Bytes &d, const NwcInterfaceState &) {
             EXPECT_EQ(be16(d, 14), 0xB1B2);
             EXPECT_EQ(d[16], 2);
             EXPECT_EQ((bytesAt<4>(d, 17)), (Ipv4{127, 53, 0, 1}));
             EXPECT_EQ((bytesAt<4>(d, 21)), (Ipv4{127, 53, 0, 2}));
         }},
        {"location", 0, 0, nwc::kLocation, 270, nwc::kOk,
         [](const Bytes &d, const NwcInterfaceState &) { EXPECT_EQ(textAt(d, 14, 256), "Aisle 7"); }},
        {"administrator", 0, 0, nwc::kAdministrator, 270, nwc::kOk,
         [](const Bytes &d, const NwcInterfaceState &) { EXPECT_EQ(textAt(d, 14, 256), "Front desk"); }},
        {"rx name", 0, 0x0300, nwc::kRxName, 184, nwc::kOk,
         [](const Bytes &d, const NwcInterfaceState &) { EXPECT_EQ(textAt(d, 20, 32), "RX-SIM-01"); }},
        {"ASB", 0, 0x0300, nwc::kAsb, 27, nwc::kOk,
         [](const Bytes &d, const NwcInterfaceState &s) { EXPECT_EQ((bytesAt<12>(d, 15)), s.device.asb); }},
        {"online", 0, 0x0300, nwc::kOnline, 15, nwc::kOk,
         [](const Bytes &d, const NwcInterfaceState &) { EXPECT_EQ(d[14], 3); }},
        {"buffer sizes", 0, 0x0300, nwc::kBufferSize, 22, nwc::kOk,
         [](const Bytes &d, const NwcInterfaceState &) {
             EXPECT_EQ(be32(d, 14), 8192u);
             EXPECT_EQ(be32(d, 18), 1000u);
         }},
        {"connection address", 0, 0x0300, nwc::kConnectionIp, 18, nwc::kOk,
         [](const Bytes &d, const NwcInterfaceState &) { EXPECT_EQ((bytesAt<4>(d, 14)), (Ipv4{127, 1, 2, 3})); }},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.what);
        client_.send(request('Q', c.cls, c.command), at(c.interface));
        auto reply = client_.receive(soon());
        ASSERT_TRUE(reply);
        const Bytes &d = reply->bytes;
        ASSERT_EQ(d.size(), c.size);
        // Even a query sent directly must be answered from the interface's own address.
        EXPECT_EQ(reply->from, at(c.interface));
        EXPECT_EQ(std::string(d.begin(), d.begin() + 6), "KAVELq");
        EXPECT_EQ(be16(d, 6), c.cls);
        EXPECT_EQ(be16(d, 8), c.command);
        EXPECT_EQ(resultOf(d), c.result);
        EXPECT_EQ(be16(d, 12), c.size - 14);
        c.check(d, responder_->state(c.interface));
    }
}

TEST_F(NwcResponderTest, SearchIsAnsweredByEveryInterfaceFromItsOwnAddress)
{
    // A search is sent once, to the listen address, and each of the two interfaces is expected to
    // answer it.
    auto replies = repliesTo(request('P', 0, nwc::kIdentity), listen());
    ASSERT_EQ(replies.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Replies may come in any order, so each interface's reply is looked up by source address.
        auto it = std::find_if(replies.begin(), replies.end(), [&](const Datagram &d) { return d.from == at(i); });
        ASSERT_NE(it, replies.end()) << "no reply from interface " << i;
        EXPECT_EQ(it->bytes[5], 'p');
        EXPECT_EQ((bytesAt<6>(it->bytes, 54)), mac(i));
    }
}

TEST_F(NwcResponderTest, ByMacQueryIsAnsweredByEveryInterfaceThatSupportsIt)
{
    // Each answers with its own MAC where the client filters; a wired interface keeps quiet about
    // wireless settings.
    auto tcp = repliesTo(request('P', 0, nwc::kTcpIp), listen());
    ASSERT_EQ(tcp.size(), 2u);
    for (const Datagram &d : tcp)
        EXPECT_EQ((bytesAt<6>(d.bytes, 15)), mac(d.from == at(0) ? 0 : 1));

    // Only the wireless interface answers this by-MAC query; the wired one stays silent.
    auto wireless = repliesTo(request('P', 0, nwc::kWirelessNetwork), listen());
    ASSERT_EQ(wireless.size(), 1u);
    EXPECT_EQ(wireless[0].from, at(1));

    // Asked directly, the wired interface says it cannot.
    EXPECT_EQ(resultOf(exchange(request('Q', 0, nwc::kWirelessNetwork), at(0))), nwc::kRefused);
}

TEST_F(NwcResponderTest, SetRequestsOutsideASessionAreRefused)
{
    // 256 bytes, the size of a location or administrator text field.
    const Bytes location(256, 0);
    const std::vector<Bytes> sets = {
        request('S', 0, nwc::kTcpIp, tcpIpPayload(mac(0), 1, {127, 0, 0, 99}, {255, 0, 0, 0}, {})),
        request('S', 0, nwc::kLocation, location),
        request('S', 0, nwc::kAdministrator, location),
        request('S', 0, nwc::kDnsNames, Bytes(319, 0)),
        request('S', 0, nwc::kDnsServers, Bytes{0, 0, 0}),
        request('S', 0, nwc::kSession, sessionPayload(mac(0), kClose, kWiredPassword)),
        request('S', 0, nwc::kSession, sessionPayload(mac(0), kCommit, kWiredPassword)),
    };
    // Every set and session step must be refused without a session, and none may change state or
    // trigger a restart.
    NwcInterfaceState before = responder_->state(0);
    for (const Bytes &set : sets)
        EXPECT_EQ(resultOf(exchange(set, at(0))), nwc::kRefused) << "command " << be16(set, 8);
    NwcInterfaceState after = responder_->state(0);
    EXPECT_EQ(after.location, before.location);
    EXPECT_EQ(after.tcpIp.address, before.tcpIp.address);
    EXPECT_EQ(after.restarts, 0u);
}

TEST_F(NwcResponderTest, WrongPasswordIsDeniedAndOpensNoSession)
{
    // Wrong in turn: empty, a prefix, a trailing space, other letter case, and 17 characters that
    // start with the right password.
    for (std::string_view wrong : {"", "wired", "wired-pw ", "WIRED-PW", "wired-pwwired-pwX"}) {
        EXPECT_EQ(session(0, kAuthenticate, wrong), nwc::kDenied) << wrong;
        EXPECT_FALSE(responder_->sessionOpen(0));
    }
    // With no session opened, a set is refused, not denied.
    EXPECT_EQ(resultOf(exchange(request('S', 0, nwc::kLocation, Bytes(256, 0)), at(0))), nwc::kRefused);
    // A password length beyond the payload is no password at all.
    Bytes lying = sessionPayload(mac(0), kAuthenticate, kWiredPassword);
    // Offset 10 is the low byte of the password length: 40 is claimed while only 8 bytes follow.
    lying[10] = 40;
    EXPECT_EQ(resultOf(exchange(request('S', 0, nwc::kSession, lying), at(0))), nwc::kDenied);
}

TEST_F(NwcResponderTest, ChangesAreStagedUntilCommitAndCloseDiscardsThem)
{
    const Ipv4 newAddress{127, 0, 0, 77};
    const Bytes set =
        request('S', 0, nwc::kTcpIp, tcpIpPayload(mac(0), 1, newAddress, {255, 255, 255, 0}, {127, 0, 0, 1}));
    Ipv4 oldAddress = responder_->state(0).tcpIp.address;

    // First pass: stage a new address, then close. The address must stay the old one, both in
    // replies and in state.
    ASSERT_EQ(session(0, kAuthenticate, kWiredPassword), nwc::kOk);
    Bytes staged = exchange(set, at(0));
    // The set's reply is 37 bytes, unlike the 35 of a TCP/IP query, and it echoes the staged
    // address.
    ASSERT_EQ(staged.size(), 37u);
    EXPECT_EQ(resultOf(staged), nwc::kOk);
    EXPECT_EQ((bytesAt<4>(staged, 23)), newAddress);
    // A query during the session still reports the address in effect, not the staged one.
    EXPECT_EQ((bytesAt<4>(exchange(request('Q', 0, nwc::kTcpIp), at(0)), 23)), oldAddress);
    // Closing also checks the password, and a wrong one leaves the session open.
    EXPECT_EQ(session(0, kClose, "not-the-password"), nwc::kDenied);
    EXPECT_EQ(session(0, kClose, kWiredPassword), nwc::kOk);
    EXPECT_FALSE(responder_->sessionOpen(0));
    EXPECT_EQ(responder_->state(0).tcpIp.address, oldAddress);

    // Second pass: the same set followed by a commit applies it, counts one restart, ends the
    // session, and keeps the password the commit carried.
    ASSERT_EQ(session(0, kAuthenticate, kWiredPassword), nwc::kOk);
    ASSERT_EQ(resultOf(exchange(set, at(0))), nwc::kOk);
    EXPECT_EQ(session(0, kCommit, kWiredPassword), nwc::kOk);
    NwcInterfaceState after = responder_->state(0);
    EXPECT_EQ(after.tcpIp.address, newAddress);
    EXPECT_EQ(after.tcpIp.mask, (Ipv4{255, 255, 255, 0}));
    EXPECT_EQ(after.tcpIp.mode, 1);
    EXPECT_EQ(after.restarts, 1u);
    EXPECT_FALSE(responder_->sessionOpen(0));
    EXPECT_TRUE(responder_->passwordMatches(0, kWiredPassword));
    EXPECT_EQ((bytesAt<4>(exchange(request('Q', 0, nwc::kTcpIp), at(0)), 23)), newAddress);
}

TEST_F(NwcResponderTest, CommitKeepsThePasswordItCarries)
{
    ASSERT_EQ(session(1, kAuthenticate, kWirelessPassword), nwc::kOk);
    // A commit whose password is too long is denied and leaves the old password in place; a valid
    // one becomes the new password.
    EXPECT_EQ(session(1, kCommit, "0123456789abcdefX"), nwc::kDenied); // 17 characters
    EXPECT_TRUE(responder_->passwordMatches(1, kWirelessPassword));
    EXPECT_EQ(session(1, kCommit, "new-secret"), nwc::kOk);
    EXPECT_TRUE(responder_->passwordMatches(1, "new-secret"));
    // After that commit only the new password opens a session.
    EXPECT_EQ(session(1, kAuthenticate, kWirelessPassword), nwc::kDenied);
    EXPECT_EQ(session(1, kAuthenticate, "new-secret"), nwc::kOk);
}

TEST_F(NwcResponderTest, TextsTakeEffectWithinTheSessionWithoutCommit)
{
    // A full 256-byte text field with "Back office" and NULs after it.
    Bytes text(256, 0);
    std::memcpy(text.data(), "Back office", 11);
    ASSERT_EQ(session(0, kAuthenticate, kWiredPassword), nwc::kOk);
    EXPECT_EQ(resultOf(exchange(request('S', 0, nwc::kLocation, text), at(0))), nwc::kOk);
    EXPECT_EQ(resultOf(exchange(request('S', 0, nwc::kAdministrator, text), at(0))), nwc::kOk);
    EXPECT_EQ(session(0, kClose, kWiredPassword), nwc::kOk);
    EXPECT_EQ(responder_->state(0).location, "Back office");
    EXPECT_EQ(textAt(exchange(request('Q', 0, nwc::kAdministrator), at(0)), 14, 256), "Back office");
    // Texts change without a commit, so no restart is counted.
    EXPECT_EQ(responder_->state(0).restarts, 0u);
}

TEST_F(NwcResponderTest, DnsAndWirelessChangesApplyAtCommit)
{
    // Head C1 C2 and then 317 bytes of names, 319 in all; one more byte is denied in the next
    // test.
    Bytes names{0xC1, 0xC2};
    names.resize(2 + 317, 0);
    std::memcpy(names.data() + 2, "pos-9", 5);
    // Flags D1 D2, a count of 3, then three addresses: 3 + 12 = 15 bytes.
    const Bytes servers{0xD1, 0xD2, 3, 127, 0, 53, 1, 127, 0, 53, 2, 127, 0, 53, 3};
    const MacAddress wirelessMac = mac(1);
    Bytes security(wirelessMac.begin(), wirelessMac.end());
    security.insert(security.end(), {5, 3, 2});
    // The whole payload, its first byte included, is expected back as key material after commit.
    const Bytes keys{1, 'k', 'e', 'y', '0', '1'};

    ASSERT_EQ(session(1, kAuthenticate, kWirelessPassword), nwc::kOk);
    for (const Bytes &set :
         {request('S', 0, nwc::kDnsNames, names), request('S', 0, nwc::kDnsServers, servers),
          request('S', 0, nwc::kWirelessSecurity, security), request('S', 0, nwc::kWirelessKeys, keys)})
        EXPECT_EQ(resultOf(exchange(set, at(1))), nwc::kOk) << "command " << be16(set, 8);
    // The staged servers must not show before the commit; this interface starts with none.
    EXPECT_TRUE(responder_->state(1).dns.servers.empty());
    ASSERT_EQ(session(1, kCommit, kWirelessPassword), nwc::kOk);

    NwcInterfaceState s = responder_->state(1);
    EXPECT_EQ(s.dns.head, (std::array<std::uint8_t, 2>{0xC1, 0xC2}));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(s.dns.names.data())), "pos-9");
    EXPECT_EQ(s.dns.flags, (std::array<std::uint8_t, 2>{0xD1, 0xD2}));
    EXPECT_EQ(s.dns.servers, (std::vector<Ipv4>{{127, 0, 53, 1}, {127, 0, 53, 2}, {127, 0, 53, 3}}));
    EXPECT_EQ(s.wireless.authentication, 5);
    EXPECT_EQ(s.wireless.encryption, 3);
    EXPECT_EQ(s.wireless.keyIndex, 2);
    EXPECT_EQ(s.wireless.keyMaterial, keys);

    Bytes dns = exchange(request('Q', 0, nwc::kDnsServers), at(1));
    // 17 = 14 + flags + count, plus 3 × 4 address bytes; the third address starts at 17 + 8 = 25.
    ASSERT_EQ(dns.size(), 17u + 12u);
    EXPECT_EQ((bytesAt<4>(dns, 25)), (Ipv4{127, 0, 53, 3}));
}

TEST_F(NwcResponderTest, ValuesTheDeviceCannotTakeAreDenied)
{
    const MacAddress wirelessMac = mac(1);
    // Builds a security set for the wireless interface from authentication, encryption and key
    // index.
    auto security = [&](std::uint8_t a, std::uint8_t e, std::uint8_t k) {
        Bytes p(wirelessMac.begin(), wirelessMac.end());
        p.insert(p.end(), {a, e, k});
        return request('S', 0, nwc::kWirelessSecurity, p);
    };
    Bytes tcp = tcpIpPayload(mac(1), 1, {127, 0, 0, 5}, {255, 0, 0, 0}, {});
    // The first payload byte is the record number; 0x02 is one the interface does not take.
    tcp[0] = 0x02;
    // Flags 0 0, a count of 17, and 17 addresses filled with 127: one server more than accepted.
    Bytes tooManyServers{0, 0, 17};
    tooManyServers.resize(3 + 17 * 4, 127);
    const std::vector<std::pair<const char *, Bytes>> cases = {
        {"authentication 2", security(2, 0, 0)},
        {"encryption 4", security(0, 4, 0)},
        {"key index 4", security(0, 0, 4)},
        {"TCP/IP record number", request('S', 0, nwc::kTcpIp, tcp)},
        {"location without NUL", request('S', 0, nwc::kLocation, Bytes(256, 'x'))},
        {"location too long", request('S', 0, nwc::kLocation, Bytes(300, 0))},
        {"DNS names too long", request('S', 0, nwc::kDnsNames, Bytes(320, 0))},
        {"17 DNS servers", request('S', 0, nwc::kDnsServers, tooManyServers)},
        {"DNS count beyond payload", request('S', 0, nwc::kDnsServers, Bytes{0, 0, 3, 127, 0, 0, 1})},
        {"key material too long", request('S', 0, nwc::kWirelessKeys, Bytes(69, 1))},
    };
    // The session stays open through the denials, so the commit that follows shows none of them
    // was staged.
    ASSERT_EQ(session(1, kAuthenticate, kWirelessPassword), nwc::kOk);
    NwcInterfaceState before = responder_->state(1);
    for (const auto &[what, set] : cases)
        EXPECT_EQ(resultOf(exchange(set, at(1))), nwc::kDenied) << what;
    ASSERT_EQ(session(1, kCommit, kWirelessPassword), nwc::kOk);
    NwcInterfaceState after = responder_->state(1);
    EXPECT_EQ(after.wireless.authentication, before.wireless.authentication);
    EXPECT_EQ(after.tcpIp.address, before.tcpIp.address);
    EXPECT_EQ(after.location, before.location);
    EXPECT_TRUE(after.dns.servers.empty());
    EXPECT_TRUE(after.wireless.keyMaterial.empty());
}

TEST_F(NwcResponderTest, SessionBelongsToTheAddressThatAuthenticated)
{
    RawClient other;
    ASSERT_EQ(session(0, kAuthenticate, kWiredPassword), nwc::kOk);
    // The second client's address does not hold the session, so its set and commit are refused,
    // and the session stays open.
    EXPECT_EQ(resultOf(exchange(request('S', 0, nwc::kLocation, Bytes(256, 0)), at(0), &other)), nwc::kRefused);
    EXPECT_EQ(session(0, kCommit, kWiredPassword, &other), nwc::kRefused);
    EXPECT_TRUE(responder_->sessionOpen(0));
    // A new authentication takes the session over.
    ASSERT_EQ(session(0, kAuthenticate, kWiredPassword, &other), nwc::kOk);
    EXPECT_EQ(session(0, kClose, kWiredPassword), nwc::kRefused);
    EXPECT_EQ(session(0, kClose, kWiredPassword, &other), nwc::kOk);
}

TEST_F(NwcResponderTest, SetNamingAnotherInterfacesMacIsRefused)
{
    // Authenticating on interface 0 while naming interface 1's MAC is refused.
    Bytes otherMac = request('S', 0, nwc::kSession, sessionPayload(mac(1), kAuthenticate, kWiredPassword));
    EXPECT_EQ(resultOf(exchange(otherMac, at(0))), nwc::kRefused);
    ASSERT_EQ(session(0, kAuthenticate, kWiredPassword), nwc::kOk);
    Bytes set = request('S', 0, nwc::kTcpIp, tcpIpPayload(mac(1), 1, {127, 0, 0, 5}, {255, 0, 0, 0}, {}));
    EXPECT_EQ(resultOf(exchange(set, at(0))), nwc::kRefused);
}

TEST_F(NwcResponderTest, ByMacSetIsCarriedOutOnlyByTheNamedInterface)
{
    const Ipv4 newAddress{127, 0, 0, 88};
    // Sends a by-MAC set (kind 'I') to the listen address and expects exactly one reply, kind 'i',
    // from interface 1, the one whose MAC is named.
    auto bySet = [&](std::uint16_t command, const Bytes &payload) {
        auto replies = repliesTo(request('I', 0, command, payload), listen());
        EXPECT_EQ(replies.size(), 1u) << "command " << command;
        if (replies.empty())
            return Datagram{};
        EXPECT_EQ(replies[0].from, at(1));
        EXPECT_EQ(replies[0].bytes[5], 'i');
        return replies[0];
    };
    EXPECT_EQ(resultOf(bySet(nwc::kSession, sessionPayload(mac(1), kAuthenticate, kWirelessPassword)).bytes), nwc::kOk);
    Datagram tcp = bySet(nwc::kTcpIp, tcpIpPayload(mac(1), 1, newAddress, {255, 0, 0, 0}, {}));
    EXPECT_EQ(resultOf(tcp.bytes), nwc::kOk);
    EXPECT_EQ((bytesAt<6>(tcp.bytes, 15)), mac(1));
    // Without a MAC of its own, a by-MAC set goes to the interface whose session its sender holds.
    EXPECT_EQ(resultOf(bySet(nwc::kLocation, Bytes{'L', 0}).bytes), nwc::kOk);
    EXPECT_EQ(resultOf(bySet(nwc::kSession, sessionPayload(mac(1), kCommit, kWirelessPassword)).bytes), nwc::kOk);

    EXPECT_EQ(responder_->state(1).tcpIp.address, newAddress);
    EXPECT_EQ(responder_->state(1).location, "L");
    EXPECT_NE(responder_->state(0).tcpIp.address, newAddress);
    EXPECT_EQ(responder_->state(0).location, "Aisle 7");
    // Interface 0 counted each of the four by-MAC sets as not addressed to it.
    EXPECT_EQ(responder_->interfaceCounters(0).notAddressed, 4u);
}

TEST_F(NwcResponderTest, RefusalAnswersTheChosenResultAndCarriesNothingOut)
{
    // 0x7777 shows that any chosen result value is sent back as it is.
    for (std::uint16_t result : {nwc::kDenied, nwc::kRefused, std::uint16_t(0x7777)}) {
        SCOPED_TRACE(result);
        responder_->clearFaults(0);
        NwcFault fault;
        fault.kind = 'S';
        fault.command = nwc::kLocation;
        fault.result = result;
        responder_->addFault(0, fault);
        // A second fault on the same interface, this time on the TCP/IP query.
        fault.kind = 'Q';
        fault.command = nwc::kTcpIp;
        responder_->addFault(0, fault);

        ASSERT_EQ(session(0, kAuthenticate, kWiredPassword), nwc::kOk);
        Bytes text{'X', 0};
        EXPECT_EQ(resultOf(exchange(request('S', 0, nwc::kLocation, text), at(0))), result);
        EXPECT_EQ(responder_->state(0).location, "Aisle 7");
        Bytes tcp = exchange(request('Q', 0, nwc::kTcpIp), at(0));
        // The faulted query keeps its normal 35-byte size and changes only the result field.
        EXPECT_EQ(tcp.size(), 35u);
        EXPECT_EQ(resultOf(tcp), result);
        // Closing resets the session for the next pass.
        EXPECT_EQ(session(0, kClose, kWiredPassword), nwc::kOk);
    }
}

TEST_F(NwcResponderTest, FaultCanTargetOneSessionStepForSomeRequests)
{
    NwcFault fault;
    fault.command = nwc::kSession;
    // Only the commit step is hit, once; authenticate passes, and the second commit goes through.
    fault.step = NwcSessionStep::commit;
    fault.result = nwc::kRefused;
    fault.times = 1;
    responder_->addFault(0, fault);

    ASSERT_EQ(session(0, kAuthenticate, kWiredPassword), nwc::kOk);
    EXPECT_EQ(session(0, kCommit, "other"), nwc::kRefused);
    // The refused commit neither ends the session nor changes the password.
    EXPECT_TRUE(responder_->sessionOpen(0));
    EXPECT_TRUE(responder_->passwordMatches(0, kWiredPassword));
    EXPECT_EQ(session(0, kCommit, "other"), nwc::kOk);
    EXPECT_TRUE(responder_->passwordMatches(0, "other"));
    EXPECT_EQ(responder_->interfaceCounters(0).faults, 1u);
}

TEST_F(NwcResponderTest, SilenceLastsForTheGivenNumberOfRequests)
{
    NwcFault fault;
    fault.kind = 'Q';
    fault.command = nwc::kIdentity;
    fault.action = NwcFaultAction::silence;
    fault.times = 2;
    responder_->addFault(1, fault);
    const Bytes identity = request('Q', 0, nwc::kIdentity);
    // Each silenced query gives an empty list once the marker's answer arrives.
    EXPECT_TRUE(repliesTo(identity, at(1)).empty());
    EXPECT_TRUE(repliesTo(identity, at(1)).empty());
    EXPECT_EQ(repliesTo(identity, at(1)).size(), 1u);
    // The search is another kind and was never silenced.
    EXPECT_EQ(repliesTo(request('P', 0, nwc::kIdentity), at(1)).size(), 1u);
}

TEST_F(NwcResponderTest, WrongKindAndTruncatedRepliesStillCarryTheRequestOut)
{
    NwcFault wrongKind;
    wrongKind.kind = 'S';
    wrongKind.command = nwc::kLocation;
    wrongKind.action = NwcFaultAction::wrongKind;
    wrongKind.replyKind = 'q';
    responder_->addFault(0, wrongKind);
    NwcFault truncate;
    truncate.kind = 'Q';
    truncate.command = nwc::kIdentity;
    truncate.action = NwcFaultAction::truncate;
    truncate.length = 60;
    responder_->addFault(0, truncate);

    ASSERT_EQ(session(0, kAuthenticate, kWiredPassword), nwc::kOk);
    // The reply comes back as kind 'q', yet the location is still stored.
    Bytes reply = exchange(request('S', 0, nwc::kLocation, Bytes{'Z', 0}), at(0));
    ASSERT_GE(reply.size(), 14u);
    EXPECT_EQ(reply[5], 'q');
    EXPECT_EQ(responder_->state(0).location, "Z");
    Bytes identity = exchange(request('Q', 0, nwc::kIdentity), at(0));
    EXPECT_EQ(identity.size(), 60u);
    // 60 bytes arrive while the length field still claims 54, the full identity payload (68 − 14).
    EXPECT_EQ(be16(identity, 12), 54); // the header still claims the whole payload
}

TEST_F(NwcResponderTest, ExtraReplyComesFirstFromAnotherAddress)
{
    using Check = std::function<void(const Bytes &extra, const Bytes &genuine)>;
    // Each variant is paired with a check comparing the extra reply with the genuine one.
    const std::vector<std::tuple<NwcExtraReply, const char *, Check>> cases = {
        {NwcExtraReply::duplicate, "duplicate", [](const Bytes &e, const Bytes &g) { EXPECT_EQ(e, g); }},
        {NwcExtraReply::otherMac, "other MAC",
         [](const Bytes &e, const Bytes &g) {
             ASSERT_EQ(e.size(), g.size());
             EXPECT_NE((bytesAt<6>(e, 15)), (bytesAt<6>(g, 15)));
             // Apart from the MAC, the header and record byte (the first 15 bytes) match the
             // genuine reply.
             EXPECT_TRUE(std::equal(e.begin(), e.begin() + 15, g.begin()));
         }},
        {NwcExtraReply::wrongKind, "wrong kind", [](const Bytes &e, const Bytes &) { EXPECT_EQ(e.at(5), 'P'); }},
        {NwcExtraReply::otherCommand, "other command",
         [](const Bytes &e, const Bytes &g) { EXPECT_NE(be16(e, 8), be16(g, 8)); }},
        {NwcExtraReply::badMagic, "bad magic", [](const Bytes &e, const Bytes &) { EXPECT_NE(e.at(0), 'K'); }},
        {NwcExtraReply::shortHeader, "short", [](const Bytes &e, const Bytes &) { EXPECT_EQ(e.size(), 13u); }},
    };
    for (const auto &[variant, what, check] : cases) {
        SCOPED_TRACE(what);
        responder_->clearFaults(0);
        NwcFault fault;
        fault.command = nwc::kTcpIp;
        fault.action = NwcFaultAction::extraReply;
        fault.extra = variant;
        responder_->addFault(0, fault);
        // A search sent to the interface's own address: the extra reply comes first from the decoy
        // endpoint, then the genuine one from the interface.
        auto replies = repliesTo(request('P', 0, nwc::kTcpIp), at(0));
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(replies[0].from, responder_->decoyEndpoint());
        EXPECT_NE(replies[0].from, at(0));
        EXPECT_EQ(replies[1].from, at(0));
        EXPECT_EQ((bytesAt<6>(replies[1].bytes, 15)), mac(0));
        check(replies[0].bytes, replies[1].bytes);
    }

    // Or twice from the interface's own address.
    responder_->clearFaults(0);
    NwcFault twice;
    twice.action = NwcFaultAction::extraReply;
    twice.command = nwc::kTcpIp;
    twice.extraFromInterface = true;
    responder_->addFault(0, twice);
    // With extraFromInterface, both copies come from the interface address and are byte for byte
    // the same.
    auto replies = repliesTo(request('Q', 0, nwc::kTcpIp), at(0));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].from, at(0));
    EXPECT_EQ(replies[1].from, at(0));
    EXPECT_EQ(replies[0].bytes, replies[1].bytes);
}

TEST_F(NwcResponderTest, BadInputIsCountedAndSkipped)
{
    Bytes lengthBeyond = request('Q', 0, nwc::kIdentity, Bytes{1, 2});
    // Offset 13 is the low byte of the payload length: 3 is claimed while only 2 payload bytes
    // follow.
    lengthBeyond[13] = 3;
    Bytes badMagic = request('Q', 0, nwc::kIdentity);
    // Offset 4 is the last byte of "KAVEL".
    badMagic[4] = 'X';
    Bytes short13 = request('Q', 0, nwc::kIdentity);
    // Drops the last header byte, leaving 13.
    short13.pop_back();
    const std::vector<std::pair<const char *, Bytes>> cases = {
        {"empty", Bytes{}},
        {"13 bytes", short13},
        {"bad magic", badMagic},
        {"reply kind", request('q', 0, nwc::kIdentity)},
        {"unknown kind", request('Z', 0, nwc::kIdentity)},
        {"length beyond datagram", lengthBeyond},
        {"unknown command", request('Q', 0, 0x0777)},
        {"unknown class", request('Q', 0x0100, nwc::kIdentity)},
        {"control of the interface class", request('C', 0, nwc::kReset, Bytes{1})},
        {"set of the device class", request('S', 0x0300, nwc::kReset, Bytes{1})},
        {"session payload too short", request('S', 0, nwc::kSession, Bytes(10, 0))},
        {"TCP/IP payload too short", request('S', 0, nwc::kTcpIp, Bytes(20, 1))},
        {"force send without value", request('C', 0x0300, nwc::kForceSend)},
    };
    for (const auto &[what, datagram] : cases)
        EXPECT_TRUE(repliesTo(datagram, at(0)).empty()) << what;
    // Each of the 13 cases is counted once as bad input on interface 0.
    EXPECT_EQ(responder_->interfaceCounters(0).badInput, cases.size());

    // Longer than any request: skipped before any interface sees it.
    Bytes huge = request('Q', 0, nwc::kIdentity, Bytes(2000, 0));
    EXPECT_TRUE(repliesTo(huge, listen()).empty());
    EXPECT_EQ(responder_->counters().oversize, 1u);
    EXPECT_EQ(responder_->interfaceCounters(0).badInput, cases.size());

    // Trailing bytes after the declared payload are ignored.
    Bytes trailing = request('Q', 0, nwc::kIdentity);
    // The declared payload length is 0, so the three extra bytes are ignored and the normal
    // 68-byte identity comes back.
    trailing.insert(trailing.end(), {9, 9, 9});
    EXPECT_EQ(exchange(trailing, at(0)).size(), 68u);
}

TEST_F(NwcResponderTest, ControlRequestsActOnTheDevice)
{
    // Reset accepts the value 1 and denies 2; each control reply is a bare 14-byte header.
    const std::vector<std::pair<Bytes, std::uint16_t>> cases = {
        {request('C', 0x0300, nwc::kReset, Bytes{1}), nwc::kOk},
        {request('C', 0x0300, nwc::kReset, Bytes{2}), nwc::kDenied},
        {request('C', 0x0300, nwc::kClearBuffer), nwc::kOk},
        {request('C', 0x0300, nwc::kForceSend, Bytes{0x42}), nwc::kOk},
        {request('C', 0x0300, nwc::kClearTimeout), nwc::kOk},
    };
    ASSERT_EQ(session(0, kAuthenticate, kWiredPassword), nwc::kOk);
    for (const auto &[datagram, result] : cases) {
        Bytes reply = exchange(datagram, at(0));
        EXPECT_EQ(reply.size(), 14u);
        EXPECT_EQ(resultOf(reply), result) << "command " << be16(datagram, 8);
    }
    // Only the accepted reset is counted; clearing the buffer brings bufferFree from 1000 back to
    // the total of 8192.
    NwcDeviceData d = responder_->state(0).device;
    EXPECT_EQ(d.resets, 1u);
    EXPECT_EQ(d.bufferClears, 1u);
    EXPECT_EQ(d.forceSends, 1u);
    EXPECT_EQ(d.lastForceSendValue, 0x42);
    EXPECT_EQ(d.timeoutClears, 1u);
    EXPECT_EQ(d.bufferFree, d.bufferTotal);
    EXPECT_FALSE(responder_->sessionOpen(0)) << "a reset ends the session";
}

TEST(NwcResponderOpen, RefusesUnsoundConfigurations)
{
    // A default interface config at the given address.
    auto one = [](const char *address) { return NwcInterfaceConfig::defaults(ipv4(address)); };
    NwcInterfaceConfig sameMac = one("127.0.0.3");
    sameMac.state.identity.mac = one("127.0.0.2").state.identity.mac;
    NwcInterfaceConfig longPassword = one("127.0.0.2");
    // 17 characters, one past the longest password.
    longPassword.password = std::string(17, 'p');
    NwcInterfaceConfig longName = one("127.0.0.2");
    // 33 characters; the identity name field is 32 bytes.
    longName.state.identity.name = std::string(33, 'N');

    const Endpoint loopback{{127, 0, 0, 1}, 3289};
    const std::vector<std::tuple<const char *, NwcResponderConfig, const char *>> cases = {
        {"listen outside loopback", {{{10, 0, 0, 1}, 3289}, {}}, "not a loopback"},
        {"interface outside loopback", {loopback, {one("192.168.1.5")}}, "not a loopback"},
        {"port 0", {{{127, 0, 0, 1}, 0}, {}}, "port"},
        {"two at one address", {loopback, {one("127.0.0.2"), one("127.0.0.2")}}, "two interfaces at"},
        {"listen shared by several", {loopback, {one("127.0.0.1"), one("127.0.0.2")}}, "shares the listen"},
        {"one MAC twice", {loopback, {one("127.0.0.2"), sameMac}}, "MAC"},
        {"password too long", {loopback, {longPassword}}, "password"},
        {"name too long", {loopback, {longName}}, "name"},
    };
    // Each configuration must fail to open, with an error naming the reason.
    for (const auto &[what, config, reason] : cases) {
        std::string error;
        EXPECT_FALSE(NwcResponder::open(config, error)) << what;
        EXPECT_NE(error.find(reason), std::string::npos) << what << ": " << error;
    }
}

TEST(NwcResponderOpen, DefaultInterfacePlaysAtTheListenAddressAndServesOnTheCallersThread)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    NwcResponderConfig config;
    config.listen = {ipv4(qvr::test::uniqueLoopbackAddress()), nwc::kDefaultPort};
    std::string error;
    auto responder = NwcResponder::open(config, error);
    ASSERT_TRUE(responder) << error;
    // With no interfaces configured, one default interface plays at the listen address.
    ASSERT_EQ(responder->interfaceCount(), 1u);
    EXPECT_EQ(responder->interfaceEndpoint(0), config.listen);

    // A second responder cannot take the same address.
    auto second = NwcResponder::open(config, error);
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("cannot bind"), std::string::npos) << error;

    RawClient client;
    client.send(request('P', 0, nwc::kIdentity), config.listen);
    std::optional<Datagram> reply;
    // start() is never called, so the test drives serve in 20 ms slices and checks for a reply
    // without waiting, for at most 5 seconds.
    for (Deadline overall = soon(); !reply && !overall.expired();) {
        responder->serve(Deadline::afterMs(20));
        reply = client.receive(Deadline::afterMs(0));
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->from, config.listen);
    EXPECT_EQ(textAt(reply->bytes, 14, 32), "NX-KB");
    // The default MAC is 02 00 followed by the four bytes of the interface's address.
    EXPECT_EQ((bytesAt<6>(reply->bytes, 54)),
              (MacAddress{0x02, 0x00, config.listen.address[0], config.listen.address[1], config.listen.address[2],
                          config.listen.address[3]}));
}

TEST(NwcWire, TracingLeavesPasswordsAndKeysOut)
{
    const MacAddress mac{2, 0, 127, 0, 0, 2};
    const std::string password = "hunter22";
    const Bytes auth = request('S', 0, nwc::kSession, sessionPayload(mac, kAuthenticate, password));
    // A session request is traced as the header, the 6-byte MAC and the 3-byte step; the password
    // length and password are left out.
    EXPECT_EQ(nwc::traceableLength(auth), 14u + 9u);
    const Bytes commitByMac = request('I', 0, nwc::kSession, sessionPayload(mac, kCommit, password));
    EXPECT_EQ(nwc::traceableLength(commitByMac), 14u + 9u);
    // A keys set is traced as its header alone.
    EXPECT_EQ(nwc::traceableLength(request('S', 0, nwc::kWirelessKeys, Bytes(20, 7))), 14u);
    // Not decodable: at most the header's worth.
    Bytes garbage(100, 'x');
    EXPECT_EQ(nwc::traceableLength(garbage), 14u);
    // Other requests in full, without trailing bytes.
    Bytes location = request('S', 0, nwc::kLocation, Bytes{'A', 0});
    location.push_back(1);
    // 14 header bytes plus the 2-byte payload; the appended trailing byte is not traced.
    EXPECT_EQ(nwc::traceableLength(location), 16u);
}

} // namespace
