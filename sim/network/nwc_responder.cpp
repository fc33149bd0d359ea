/*
 * Binds the responder's sockets and carries datagrams between them and the played interfaces. open
 * checks the configuration, builds one NwcInterface per entry, then bindSockets opens the wake
 * eventfd, one socket per interface at the listen port, a listen socket unless an interface
 * already sits at the listen address, and a decoy socket. serveLoop polls the wake descriptor and
 * every receiving socket. receiveFrom hands each datagram, under the mutex, to the interfaces that
 * socket serves, and sendFrom sends the outcomes to loopback destinations only. The accessors take
 * the same mutex, so they never see one datagram half handled.
 */
#include "sim/network/nwc_responder.h"

#include "platform/trace.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace qvr::sim {
namespace {

constexpr std::string_view kTraceChannel = "nwc-sim";
/* Datagrams read from one socket before the others get their turn. */
constexpr int kBurst = 32;

// The four address bytes are copied first byte first, which is already network order (e.g.
// {127,0,0,1}); only the port needs htons.
sockaddr_in toSockaddr(const Endpoint &endpoint)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    std::memcpy(&address.sin_addr, endpoint.address.data(), 4);
    return address;
}

Endpoint fromSockaddr(const sockaddr_in &address)
{
    Endpoint endpoint;
    std::memcpy(endpoint.address.data(), &address.sin_addr, 4);
    endpoint.port = ntohs(address.sin_port);
    return endpoint;
}

/* A non-blocking UDP socket bound to the endpoint (port 0: any free port), or -1 with the reason. */
int bindUdp(const Endpoint &endpoint, Endpoint &bound, std::string &error)
{
    // Non-blocking matters because receiveFrom reads until recvfrom fails; a blocking socket would
    // hang there after the last queued datagram.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot create a UDP socket: ") + std::strerror(errno);
        return -1;
    }
    sockaddr_in address = toSockaddr(endpoint);
    // getsockname reads back the bound address, so a request for port 0 reports the port the
    // system chose, as the decoy endpoint needs.
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        error = "cannot bind " + formatEndpoint(endpoint) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    bound = fromSockaddr(address);
    return fd;
}

// Returns the first problem found. The inner loop compares each interface only with the earlier
// ones, so every pair is checked once: three interfaces make three comparisons.
std::string checkConfig(const NwcResponderConfig &config)
{
    if (!isLoopback(config.listen.address))
        return "listen address " + formatIpv4(config.listen.address) + " is not a loopback address";
    if (config.listen.port == 0)
        return "the port must not be 0";
    for (std::size_t i = 0; i < config.interfaces.size(); ++i) {
        const NwcInterfaceConfig &one = config.interfaces[i];
        std::string problem = validateInterfaceConfig(one);
        if (!problem.empty())
            return "interface " + formatIpv4(one.address) + ": " + problem;
        if (one.address == config.listen.address && config.interfaces.size() > 1)
            return "interface " + formatIpv4(one.address) +
                   " shares the listen address; only a single interface may do so";
        for (std::size_t j = 0; j < i; ++j) {
            const NwcInterfaceConfig &other = config.interfaces[j];
            if (other.address == one.address)
                return "two interfaces at " + formatIpv4(one.address);
            if (other.state.identity.mac == one.state.identity.mac)
                return "two interfaces with MAC address " + formatMac(one.state.identity.mac);
        }
    }
    return {};
}

} // namespace

std::unique_ptr<NwcResponder> NwcResponder::open(NwcResponderConfig config, std::string &error)
{
    // The default interface sits at the listen address, which checkConfig allows because it is
    // then the only one.
    if (config.interfaces.empty())
        config.interfaces.push_back(NwcInterfaceConfig::defaults(config.listen.address));
    error = checkConfig(config);
    if (!error.empty())
        return nullptr;

    // Plain new because the constructor is private and make_unique cannot reach it.
    std::unique_ptr<NwcResponder> responder(new NwcResponder());
    responder->listen_ = config.listen;
    for (NwcInterfaceConfig &one : config.interfaces)
        responder->interfaces_.push_back(std::make_unique<NwcInterface>(std::move(one)));
    // On failure the unique_ptr destroys the half-built responder; its destructor closes only the
    // descriptors that were opened, as the unopened ones stay -1 or never enter sockets_.
    if (!responder->bindSockets(error))
        return nullptr;
    return responder;
}

bool NwcResponder::bindSockets(std::string &error)
{
    // Created before any socket; serveLoop polls it at index 0.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        error = std::string("cannot create an event descriptor: ") + std::strerror(errno);
        return false;
    }
    bool listenShared = false;
    for (std::size_t i = 0; i < interfaces_.size(); ++i) {
        Socket socket;
        socket.interface = static_cast<int>(i);
        // An interface bound to the listen address makes its own socket the listen socket, so no
        // second bind of that address and port is tried.
        socket.listen = interfaces_[i]->address() == listen_.address;
        listenShared = listenShared || socket.listen;
        socket.fd = bindUdp({interfaces_[i]->address(), listen_.port}, socket.endpoint, error);
        if (socket.fd < 0)
            return false;
        sockets_.push_back(socket);
        // replyFds_ gets one entry per interface, in the order of interfaces_. The separate listen
        // socket below is left out, so replyFds_[i] stays interface i's socket.
        replyFds_.push_back(socket.fd);
    }
    if (!listenShared) {
        Socket socket;
        socket.listen = true;
        socket.fd = bindUdp(listen_, socket.endpoint, error);
        if (socket.fd < 0)
            return false;
        sockets_.push_back(socket);
    }
    // Never read: it only sends the extra replies a fault asks for.
    decoyFd_ = bindUdp({listen_.address, 0}, decoyEndpoint_, error);
    return decoyFd_ >= 0;
}

NwcResponder::~NwcResponder()
{
    // Stopping first joins the serving thread before the descriptors it polls are closed.
    stop();
    for (const Socket &socket : sockets_)
        ::close(socket.fd);
    if (decoyFd_ >= 0)
        ::close(decoyFd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

bool NwcResponder::start()
{
    // Checking stopping_ keeps stop final: a stopped responder cannot start again.
    if (thread_.joinable() || stopping_)
        return false;
    try {
        thread_ = std::thread([this] { serveLoop(nullptr); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void NwcResponder::stop()
{
    // The flag is set before the wake so that a loop that is mid-burst or just woken sees it.
    stopping_ = true;
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        // The eventfd counter is never read back, so the descriptor stays readable and any later
        // poll, including in serve(), returns at once.
        [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }
    // The thread-id check avoids a thread joining itself, which std::thread reports as an error.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void NwcResponder::serve(const platform::Deadline &until)
{
    serveLoop(&until);
}

void NwcResponder::serveLoop(const platform::Deadline *until)
{
    // fds[i] for i >= 1 matches sockets_[i - 1]; receiving relies on that offset.
    std::vector<pollfd> fds;
    fds.push_back({wakeFd_, POLLIN, 0});
    for (const Socket &socket : sockets_)
        fds.push_back({socket.fd, POLLIN, 0});

    while (!stopping_) {
        if (until && until->expired())
            return;
        // Without a deadline the timeout is -1 and poll waits until a datagram or the wake
        // arrives.
        int ready = ::poll(fds.data(), fds.size(), until ? until->remainingMs() : -1);
        if (ready < 0 && errno != EINTR)
            return;
        // A timeout or EINTR loops back so the deadline and the stop flag are checked again.
        if (ready <= 0)
            continue;
        if (fds[0].revents)
            return;
        for (std::size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN)
                receiveFrom(sockets_[i - 1]);
    }
}

void NwcResponder::receiveFrom(const Socket &socket)
{
    std::array<std::uint8_t, nwc::kMaxRequest> buffer;
    // The burst limit keeps one busy socket from starving the others; poll is level-triggered, so
    // what is left is read on the next round.
    for (int n = 0; n < kBurst && !stopping_; ++n) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC: the datagram's full length, so an oversize one is recognised and skipped.
        ssize_t length = ::recvfrom(socket.fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                    reinterpret_cast<sockaddr *>(&from), &fromLength);
        // On a non-blocking socket an empty queue fails with EAGAIN, which ends the burst.
        if (length < 0)
            return;
        Endpoint requester = fromSockaddr(from);
        // With MSG_TRUNC the length can exceed the buffer, so it is clipped to the bytes actually
        // stored.
        std::size_t kept = std::min(static_cast<std::size_t>(length), buffer.size());
        std::span<const std::uint8_t> datagram(buffer.data(), kept);
        if (platform::trace::enabled())
            platform::trace::bytes(kTraceChannel, "<-", formatEndpoint(requester), datagram.data(),
                                   nwc::traceableLength(datagram));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Oversize datagrams are skipped but still counted in datagrams below.
            if (static_cast<std::size_t>(length) > buffer.size()) {
                ++counters_.oversize;
            } else {
                for (std::size_t i = 0; i < interfaces_.size(); ++i) {
                    // An interface's own socket feeds only that interface; the listen socket feeds
                    // every one, and each interface's handle decides whether the request is meant
                    // for it.
                    if (!socket.listen && socket.interface != static_cast<int>(i))
                        continue;
                    NwcOutcome outcome = interfaces_[i]->handle(datagram, requester.address);
                    // The extra datagram goes out before the reply, from the decoy unless the
                    // fault asks for the interface's own socket.
                    sendFrom(outcome.extraFromInterface ? replyFds_[i] : decoyFd_, outcome.extra, requester);
                    sendFrom(replyFds_[i], outcome.reply, requester);
                }
            }
            ++counters_.datagrams;
        }
        // The request may have carried a password.
        explicit_bzero(buffer.data(), datagram.size());
    }
}

void NwcResponder::sendFrom(int fd, const std::vector<std::uint8_t> &datagram, const Endpoint &to)
{
    if (datagram.empty())
        return;
    // The requester address comes off the network; any destination outside loopback is counted and
    // dropped.
    if (!isLoopback(to.address)) {
        ++counters_.blockedDestinations;
        return;
    }
    sockaddr_in address = toSockaddr(to);
    ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&address),
                            sizeof address);
    // A failed or partial send is counted and not retried.
    if (sent != static_cast<ssize_t>(datagram.size())) {
        ++counters_.sendFailures;
        return;
    }
    ++counters_.sent;
    if (platform::trace::enabled())
        platform::trace::bytes(kTraceChannel, "->", formatEndpoint(to), datagram.data(), datagram.size());
}

Endpoint NwcResponder::interfaceEndpoint(std::size_t index) const
{
    // No lock is taken: interfaces and the port are fixed once open returns. at() throws for an
    // index out of range.
    return {interfaces_.at(index)->address(), listen_.port};
}

NwcInterfaceState NwcResponder::state(std::size_t index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, so the caller gets a consistent snapshot while serving
    // goes on.
    return interfaces_.at(index)->state();
}

void NwcResponder::updateState(std::size_t index, const std::function<void(NwcInterfaceState &)> &change)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The change runs while the mutex is held, so it must not call the responder's locking
    // accessors: std::mutex is not recursive.
    change(interfaces_.at(index)->state());
}

bool NwcResponder::passwordMatches(std::size_t index, std::string_view candidate) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return interfaces_.at(index)->passwordMatches(candidate);
}

bool NwcResponder::sessionOpen(std::size_t index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return interfaces_.at(index)->sessionOpen();
}

void NwcResponder::addFault(std::size_t index, const NwcFault &fault)
{
    std::lock_guard<std::mutex> lock(mutex_);
    interfaces_.at(index)->addFault(fault);
}

void NwcResponder::clearFaults(std::size_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    interfaces_.at(index)->clearFaults();
}

NwcInterfaceCounters NwcResponder::interfaceCounters(std::size_t index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return interfaces_.at(index)->counters();
}

NwcResponderCounters NwcResponder::counters() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

} // namespace qvr::sim
