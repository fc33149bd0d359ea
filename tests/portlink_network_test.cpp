// Network ports through the library object and the real device I/O library: the data connection
// to a TCP listener on a loopback address, the reachability query answered by the virtual
// display's network responder, the network search and the interface identification.
#include "comm/public/nwc.h"
#include "sim/network/nwc_responder.h"
#include "tests/portlink_test_support.h"
#include "tests/support/test_env.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace qvr::comm;
using qvr::platform::Deadline;
using qvr::test::Bytes;

namespace {

// Limit in milliseconds for waiting on the accepted connection and on incoming bytes; also used as
// the Read timeout.
constexpr int kWaitMs = 10000;

class NetworkLink : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The static local keeps the address string alive for
    // the whole process, and the environment variable is set before any link is made.
    static void SetUpTestSuite()
    {
        // One broadcast address for the whole process: the network functions may read it once.
        static const std::string listen = qvr::test::uniqueLoopbackAddress();
        setenv("QVR_BROADCAST_ADDR", listen.c_str(), 1);
        // Kept as the endpoint where the responder listens for the configuration queries sent to
        // the broadcast address.
        listen_ = qvr::sim::parseIpv4(listen).value();
    }

    void SetUp() override
    {
        QVR_REQUIRE_PRIVATE_NETWORK();
        // Small retry and timeout settings keep the test without a responder short, since the
        // reachability query has to go unanswered there.
        NWCSetMaxTimeout(1);
        NWCSetMaxRetry(1);
        // Each test gets its own loopback address, so the listener and the responder of one test
        // do not meet another's.
        address_ = qvr::test::uniqueLoopbackAddress();
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        ASSERT_EQ(inet_pton(AF_INET, address_.c_str(), &at.sin_addr), 1);
        // The zeroed port in at lets the kernel pick a free port; getsockname then reads back the
        // one it chose.
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
        ASSERT_EQ(::listen(listener_, 4), 0);
        socklen_t size = sizeof at;
        ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr *>(&at), &size), 0);
        // Tells the library which TCP port the device's data connection uses; it is set before
        // makeLink so the link is made with it in place.
        setenv("QVR_NET_DATA_PORT", std::to_string(ntohs(at.sin_port)).c_str(), 1);
        made_ = qvr::test::makeLink(qvr::test::realIoLibrary());
    }

    void TearDown() override
    {
        // The link goes first so that its connection ends before the responder stops and the
        // sockets close.
        made_.link.reset();
        if (responder_)
            responder_->stop();
        // A value of -1 marks a socket that was never made or was closed already, as
        // ARefusedConnectionDoesNotOpen does with the listener.
        for (int fd : {peer_, listener_})
            if (fd >= 0)
                ::close(fd);
    }

    /* The device's network interface answers the configuration protocol at the port's address. */
    void playInterface()
    {
        std::string error;
        // The responder listens on the broadcast address at NWC_UDP_PORT and answers as one
        // interface whose address is the test's data address.
        qvr::sim::NwcResponderConfig config{{listen_, NWC_UDP_PORT},
                                            {qvr::sim::NwcInterfaceConfig::defaults(
                                                qvr::sim::parseIpv4(address_).value())}};
        responder_ = qvr::sim::NwcResponder::open(std::move(config), error);
        ASSERT_TRUE(responder_) << error;
        ASSERT_TRUE(responder_->start());
    }

    PortRecord networkPort() const
    {
        PortRecord port = freshPortRecord();
        setPortText(port.PortTypeName, std::string_view("NET"));
        setPortText(port.PortName, std::string_view(address_));
        port.PortType = kPortNetwork;
        return port;
    }

    std::uint32_t open()
    {
        const PortRecord port = networkPort();
        EXPECT_EQ(made_.link->SelectPort(&port), PL_OK);
        // Opens the network port at this test's address, so the library connects to the listener
        // made in SetUp.
        return made_.link->Open(false);
    }

    /* Takes the connection the library made to the device's data port. */
    bool acceptPeer()
    {
        pollfd p{listener_, POLLIN, 0};
        // Waits up to kWaitMs for the library's connection; on a timeout peer_ stays -1.
        if (::poll(&p, 1, kWaitMs) != 1)
            return false;
        peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return peer_ >= 0;
    }

    Bytes fromHost(std::size_t n)
    {
        Bytes got;
        const Deadline until = Deadline::afterMs(kWaitMs);
        // Collects until n bytes have arrived, the deadline passes or the peer closes. Each recv
        // asks only for what is still missing, so it never takes more than n bytes: for n = 3 the
        // first call asks for min(256, 3) = 3.
        while (got.size() < n) {
            pollfd p{peer_, POLLIN, 0};
            if (::poll(&p, 1, until.remainingMs()) != 1)
                break;
            std::uint8_t chunk[256];
            ssize_t r = ::recv(peer_, chunk, std::min(sizeof chunk, n - got.size()), 0);
            if (r <= 0)
                break;
            got.insert(got.end(), chunk, chunk + r);
        }
        return got;
    }

    static inline qvr::sim::Ipv4 listen_{};
    std::string address_;
    int listener_ = -1;
    int peer_ = -1;
    std::unique_ptr<qvr::sim::NwcResponder> responder_;
    qvr::test::LinkUnderTest made_;
};

// The full round trip: the interface answers, the open connects, three written bytes reach the
// peer, and three sent bytes come back through Read.
TEST_F(NetworkLink, AReplyComesBackOverTheDataConnection)
{
    playInterface();
    ASSERT_EQ(open(), PL_OK);
    ASSERT_TRUE(acceptPeer());
    const std::uint8_t command[] = {0x1D, 0x49, 0x43};
    std::uint32_t written = 0;
    ASSERT_EQ(made_.link->Write(command, 3, &written, -1), PL_OK);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(fromHost(3), (Bytes{0x1D, 0x49, 0x43}));
    const std::uint8_t reply[] = {0x5F, 0x4E, 0x00};
    ASSERT_EQ(::send(peer_, reply, sizeof reply, MSG_NOSIGNAL), 3);
    std::uint8_t buffer[64];
    std::uint32_t length = 0;
    EXPECT_EQ(made_.link->Read(buffer, sizeof buffer, &length, kWaitMs), PL_OK);
    EXPECT_EQ(Bytes(buffer, buffer + length), (Bytes{0x5F, 0x4E, 0x00}));
    EXPECT_EQ(made_.link->Close(), PL_OK);
}

// With the listener closed the connect is refused, so Open fails and the link is left not open.
TEST_F(NetworkLink, ARefusedConnectionDoesNotOpen)
{
    ::close(listener_); // nothing listens on the data port any more
    listener_ = -1;
    EXPECT_EQ(open(), PL_ERR_OPEN);
    std::uint32_t written = 0;
    EXPECT_EQ(made_.link->Write(reinterpret_cast<const std::uint8_t *>("x"), 1, &written, -1), PL_ERR_NOT_OPEN);
}

// No responder runs here, so only the reachability query fails. Open succeeds, but Write and Read
// both report the device unreachable.
TEST_F(NetworkLink, ADeviceThatDoesNotAnswerTheReachabilityQueryIsUnreachable)
{
    ASSERT_EQ(open(), PL_OK); // the data port accepts, but no interface answers on UDP
    std::uint32_t written = 0;
    EXPECT_EQ(made_.link->Write(reinterpret_cast<const std::uint8_t *>("x"), 1, &written, -1), PL_ERR_UNREACHABLE);
    std::uint8_t buffer[8];
    std::uint32_t length = 0;
    EXPECT_EQ(made_.link->Read(buffer, sizeof buffer, &length, 0), PL_ERR_UNREACHABLE);
}

// The search should find exactly the one interface the responder plays. Selecting that port fills
// in the interface details from the responder's identity, and the saved entry gets the same MAC.
TEST_F(NetworkLink, TheSearchListsTheDeviceAndItsInterfaceIsIdentified)
{
    playInterface();
    PortRecord ports[8];
    std::int32_t count = 0;
    // Room for 8 records, but only one responder answers, so the count must be 1.
    ASSERT_EQ(made_.link->EnumeratePorts(kPortNetwork, ports, 8, &count), PL_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(portTextUtf8(ports[0].PortTypeName), "NET");
    EXPECT_EQ(portTextUtf8(ports[0].PortName), address_);
    EXPECT_EQ(ports[0].PortType, kPortNetwork);

    ASSERT_EQ(made_.link->AddSavedPort(&ports[0]), PL_OK);
    ASSERT_EQ(made_.link->SelectPort(&ports[0]), PL_OK);
    PortRecord selected{};
    ASSERT_EQ(made_.link->GetSelectedPort(&selected), PL_OK);
    // The MAC the responder reports for its first interface, formatted the way the library writes
    // PortInfo.
    const std::string mac = qvr::sim::formatMac(responder_->state(0).identity.mac);
    EXPECT_EQ(portTextUtf8(selected.PortInfo), mac);
    EXPECT_EQ(portTextUtf8(selected.IFName), "NX-KB");
    EXPECT_EQ(portTextUtf8(selected.IFVersion), "2.00");
    EXPECT_EQ(portTextUtf8(selected.IFSoftVer), "1.05");
    PortRecord saved{};
    ASSERT_EQ(made_.link->GetSavedPort(0, &saved), PL_OK);
    EXPECT_EQ(portTextUtf8(saved.PortInfo), mac); // written back: the settings query answered too
}

} // namespace
