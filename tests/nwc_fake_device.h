// A network interface for the network configuration tests: a real UDP socket on a loopback address
// that records every datagram it receives and answers with what the test's responder returns.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

#include "comm/public/nwc.h"
#include "tests/support/fast_forward_clock.h"
#include "tests/support/test_env.h"

namespace qvr::test {

using Bytes = std::vector<std::uint8_t>;
using MacBytes = std::array<std::uint8_t, 6>;

struct Datagram {
    Bytes bytes;
    sockaddr_in from{};

    char kind() const { return bytes.size() > 5 ? static_cast<char>(bytes[5]) : '\0'; }
    std::uint16_t cls() const { return bytes.size() > 7 ? static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]) : 0; }
    std::uint16_t command() const
    {
        return bytes.size() > 9 ? static_cast<std::uint16_t>(bytes[8] << 8 | bytes[9]) : 0;
    }
    Bytes payload() const { return bytes.size() > 14 ? Bytes(bytes.begin() + 14, bytes.end()) : Bytes(); }
};

/* A protocol datagram: "KAVEL", kind, class, command, result, payload length, payload. */
Bytes datagram(char kind, std::uint16_t cls, std::uint16_t command, std::uint16_t result, const Bytes &payload = {});
/* The reply to a request: its kind in lower case, its class and command. */
Bytes replyTo(const Datagram &request, std::uint16_t result, const Bytes &payload = {});

/* The identity payload of a reply (from offset 14): name, versions, MAC; with result 0xE000 also
 * the extension (second byte: interface type, 2 = wireless) and the capability flags. */
struct DeviceIdentity {
    std::string name = "NX-KA";
    std::uint16_t hwVersion = 0x0100;
    std::uint16_t swVersion = 0x0102;
    MacBytes mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    bool extended = false;
    std::uint8_t interfaceType = 1;
    std::uint32_t capabilities = 0;
};
Bytes identityPayload(const DeviceIdentity &fields);
std::uint16_t identityResult(const DeviceIdentity &fields);

/* The IPv4 address in network order, as the NWC functions take it. */
std::uint32_t ipOf(const std::string &address);

class FakeDevice {
public:
    /* Replies to one received datagram, each sent back to its sender from this device. It runs on
     * the device's thread under the device's lock: a test reads what the responder changed only
     * after a call that takes the lock (received(), settledReceived(), respond()). */
    using Responder = std::function<std::vector<Bytes>(const Datagram &request)>;

    explicit FakeDevice(const std::string &address, std::uint16_t port = 3289);
    ~FakeDevice();
    FakeDevice(const FakeDevice &) = delete;
    FakeDevice &operator=(const FakeDevice &) = delete;

    void respond(Responder responder);

    const std::string &address() const { return address_; }
    std::uint32_t ip() const { return ipOf(address_); }

    /* Sends a datagram from this device's socket (any thread). */
    void sendTo(const sockaddr_in &to, const Bytes &bytes) const;

    /* Everything received so far, protocol datagrams only. */
    std::vector<Datagram> received() const;

    /* The datagrams that had arrived before a marker sent now: a call that returned has sent all
     * it was going to, so this is exactly what it sent. */
    std::vector<Datagram> settledReceived();

private:
    void run();

    std::string address_;
    int fd_ = -1;
    int stopPipe_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Responder responder_;
    std::vector<Datagram> received_;
    std::size_t markers_ = 0;
    std::thread thread_;
};

} // namespace qvr::test

namespace qvr::test {

/* Sends a datagram to `to` from `from` every interval until stopped: a stream of traffic that
 * has nothing to do with the exchange under test. */
class DatagramStream {
public:
    DatagramStream(const FakeDevice &from, const sockaddr_in &to, Bytes bytes);
    ~DatagramStream();

private:
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace qvr::test

namespace qvr::test {

/* Socket tests of the network configuration functions: inside a private network, with short
 * time-outs (1 s, one try) unless a test sets its own. */
class NwcSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QVR_REQUIRE_PRIVATE_NETWORK();
        NWCSetMaxTimeout(1);
        NWCSetMaxRetry(1);
    }

    /* Makes broadcast requests go to the device. */
    static void broadcastTo(const FakeDevice &device) { ::setenv("QVR_BROADCAST_ADDR", device.address().c_str(), 1); }

    // A device's restart after a commit passes at once; every wait on the devices takes real time.
    FastForwardClock clock_;
    platform::ScopedClock useClock_{clock_};
};

} // namespace qvr::test
