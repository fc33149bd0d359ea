/*
 * Stands in for a device on the network configuration protocol, using a real UDP socket.
 * FakeDevice binds the socket and starts a thread that polls it together with a stop pipe. The
 * thread records each datagram and sends back whatever the responder returns, all under one mutex
 * that the test's accessors also take. settledReceived sends a marker from a fresh socket and
 * waits until the thread has counted it. DatagramStream resends fixed bytes from a device every
 * 100 ms until it is destroyed, and the free helpers build protocol datagrams and identity
 * payloads with big-endian fields.
 */
#include "tests/nwc_fake_device.h"

#include "platform/deadline.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qvr::test {
namespace {

constexpr std::string_view kMarker = "MARKER";

sockaddr_in socketAddress(const std::string &address, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // inet_pton returns 1 only for a valid IPv4 text address, and anything else throws, so a bad
    // address fails the test at construction.
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        throw std::runtime_error("bad address " + address);
    return sa;
}

// The high byte goes first: 0x0100 becomes 01 00.
void putBe16(Bytes &out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void putBe32(Bytes &out, std::uint32_t value)
{
    putBe16(out, static_cast<std::uint16_t>(value >> 16));
    putBe16(out, static_cast<std::uint16_t>(value));
}

bool isMarker(const Bytes &bytes)
{
    return bytes.size() == kMarker.size() && std::equal(kMarker.begin(), kMarker.end(), bytes.begin());
}

} // namespace

Bytes datagram(char kind, std::uint16_t cls, std::uint16_t command, std::uint16_t result, const Bytes &payload)
{
    // The layout is 5 magic bytes, the kind at offset 5, class at 6, command at 8, result at 10,
    // payload length at 12 and the payload from 14.
    Bytes out = {'K', 'A', 'V', 'E', 'L', static_cast<std::uint8_t>(kind)};
    putBe16(out, cls);
    putBe16(out, command);
    putBe16(out, result);
    putBe16(out, static_cast<std::uint16_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes replyTo(const Datagram &request, std::uint16_t result, const Bytes &payload)
{
    // The cast to unsigned char keeps std::tolower away from negative char values, which it does
    // not accept.
    char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(request.kind())));
    return datagram(kind, request.cls(), request.command(), result, payload);
}

Bytes identityPayload(const DeviceIdentity &fields)
{
    // A name longer than 32 bytes is cut to 32 and a shorter one is zero-padded, so a 32-byte name
    // leaves no terminator in the field.
    Bytes out(32, 0);
    std::copy_n(fields.name.begin(), std::min<std::size_t>(fields.name.size(), 32), out.begin());
    putBe32(out, 0xA1A2A3A4); // kept, not interpreted
    putBe16(out, fields.hwVersion);
    putBe16(out, fields.swVersion);
    out.insert(out.end(), fields.mac.begin(), fields.mac.end());
    putBe32(out, 0xB1B2B3B4);
    putBe32(out, 0xC1C2C3C4);
    if (fields.extended) {
        // The extension's interface type sits in its second byte, and the capability flags follow.
        // The payload grows from 54 to 62 bytes.
        out.insert(out.end(), {0x00, fields.interfaceType, 0x00, 0x00});
        putBe32(out, fields.capabilities);
    }
    return out;
}

std::uint16_t identityResult(const DeviceIdentity &fields)
{
    return fields.extended ? 0xE000 : 0x0000;
}

std::uint32_t ipOf(const std::string &address)
{
    // The port does not matter here, and sin_addr already holds network byte order.
    return socketAddress(address, 0).sin_addr.s_addr;
}

FakeDevice::FakeDevice(const std::string &address, std::uint16_t port) : address_(address)
{
    sockaddr_in sa = socketAddress(address, port);
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The short-circuit skips bind and pipe once an earlier step fails, and errno names the call
    // that failed.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::pipe(stopPipe_) != 0)
        throw std::runtime_error("cannot bind " + address + ": " + std::to_string(errno));
    // The thread starts only after the socket and both pipe ends are valid, since run polls them.
    thread_ = std::thread([this] { run(); });
}

FakeDevice::~FakeDevice()
{
    if (thread_.joinable()) {
        char stop = 1;
        (void)!::write(stopPipe_[1], &stop, 1);
        thread_.join();
    }
    for (int fd : {fd_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0)
            ::close(fd);
}

void FakeDevice::respond(Responder responder)
{
    std::lock_guard<std::mutex> guard(mutex_);
    responder_ = std::move(responder);
}

void FakeDevice::sendTo(const sockaddr_in &to, const Bytes &bytes) const
{
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

std::vector<Datagram> FakeDevice::received() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return received_;
}

std::vector<Datagram> FakeDevice::settledReceived()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The count is taken before sending, so the wait ends only on this call's marker and not on an
    // earlier one.
    std::size_t before = markers_;
    lock.unlock();
    int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = socketAddress(address_, 0);
    socklen_t length = sizeof to;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&to), &length);
    ::sendto(sender, kMarker.data(), kMarker.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    ::close(sender);
    lock.lock();
    auto deadline = platform::Deadline::afterMs(10000);
    // The wait gives up after 10 s, and the records are returned either way.
    deadline.wait(changed_, lock, [&] { return markers_ > before; });
    return received_;
}

void FakeDevice::run()
{
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // Poll has no time-out. EINTR retries, and any other error ends the thread.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A stop request wins over a datagram that is ready at the same moment.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        Datagram request;
        // Received datagrams longer than 2048 bytes are cut to this size.
        request.bytes.resize(2048);
        socklen_t length = sizeof request.from;
        ssize_t n = ::recvfrom(fd_, request.bytes.data(), request.bytes.size(), 0,
                               reinterpret_cast<sockaddr *>(&request.from), &length);
        if (n < 0)
            continue;
        request.bytes.resize(static_cast<std::size_t>(n));

        // The responder runs under the lock, so whatever it changed is visible to a test that
        // takes the lock (received(), settledReceived(), respond()) after its call returned.
        std::lock_guard<std::mutex> guard(mutex_);
        // Markers are only counted and never reach received_ or the responder.
        if (isMarker(request.bytes)) {
            ++markers_;
        } else {
            received_.push_back(request);
            if (responder_)
                for (const Bytes &reply : responder_(request))
                    sendTo(request.from, reply);
        }
        // Notifying after every datagram lets settledReceived re-check its marker count.
        changed_.notify_all();
    }
}

} // namespace qvr::test

namespace qvr::test {

DatagramStream::DatagramStream(const FakeDevice &from, const sockaddr_in &to, Bytes bytes)
{
    // bytes and to are copied, but from is captured by reference, so the device must outlive the
    // stream. The lock is held while sending and is released only inside wait_for.
    thread_ = std::thread([this, &from, to, bytes] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            from.sendTo(to, bytes);
            stop_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; });
        }
    });
}

DatagramStream::~DatagramStream()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Setting the flag under the lock means the thread cannot miss it between its check and
        // its wait. The notify then ends the 100 ms wait at once.
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
}

} // namespace qvr::test
