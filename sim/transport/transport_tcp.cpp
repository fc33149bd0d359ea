/*
 * Serves the device over TCP on a loopback address, one host connection at a time. The listening
 * socket is the wait descriptor while no host is connected. Its readiness leads to an accept,
 * which either becomes the connection through attach or is reset under the refuse-open fault. It
 * can optionally run an identity responder on the same address, at nwc::kDefaultPort.
 */
#include "sim/transport/transport_tcp.h"

#include "platform/trace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvr::sim {
namespace {

sockaddr_in socketAddress(const Endpoint &endpoint)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    // Copies the four address bytes as they are stored in Endpoint into sin_addr, without
    // reordering them.
    std::memcpy(&address.sin_addr, endpoint.address.data(), 4);
    return address;
}

} // namespace

TcpTransport::TcpTransport(const Endpoint &endpoint, StreamSettings settings)
    : StreamTransport(settings, "sim-tcp"), endpoint_(endpoint)
{
}

std::unique_ptr<TcpTransport> TcpTransport::open(const Endpoint &endpoint, StreamSettings settings,
                                                 std::optional<NwcInterfaceConfig> identity, std::string &error)
{
    std::string where = "--tcp " + formatEndpoint(endpoint) + ": ";
    // Only loopback addresses are accepted, so the device is never reachable from other hosts.
    if (!isLoopback(endpoint.address)) {
        error = where + "not a loopback address";
        return nullptr;
    }
    std::unique_ptr<TcpTransport> transport(new TcpTransport(endpoint, settings));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Stored before the checks below, so the destructor closes the socket when open fails partway.
    transport->listener_ = fd;
    int on = 1;
    sockaddr_in address = socketAddress(endpoint);
    // SO_REUSEADDR lets a restart bind the port again while old connections are still in
    // TIME_WAIT.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        error = where + "cannot listen: " + std::strerror(errno);
        return nullptr;
    }
    if (identity) {
        NwcResponderConfig config;
        config.listen = Endpoint{endpoint.address, nwc::kDefaultPort};
        // The responder reports the transport's own address, whatever address the identity came
        // with.
        identity->address = endpoint.address;
        config.interfaces.push_back(std::move(*identity));
        transport->identity_ = NwcResponder::open(std::move(config), error);
        if (!transport->identity_) {
            error = where + "identity responder: " + error;
            return nullptr;
        }
        if (!transport->identity_->start()) {
            error = where + "cannot start the identity responder";
            return nullptr;
        }
    }
    return transport;
}

TcpTransport::~TcpTransport()
{
    // The responder is stopped before any sockets close.
    if (identity_)
        identity_->stop();
    closeConnection();
    if (listener_ >= 0)
        ::close(listener_);
}

std::string TcpTransport::describe() const
{
    std::string text = "tcp " + formatEndpoint(endpoint_);
    text += identity_ ? ", identity on " + formatEndpoint(identity_->listenEndpoint()) : ", no identity responder";
    text += ", faults " + describeFaults(settings().faults);
    if (settings().baud)
        text += ", " + std::to_string(settings().baud) + " baud";
    return text;
}

picojson::object TcpTransport::stateKeys() const
{
    picojson::object keys = StreamTransport::stateKeys();
    keys["tcp"] = picojson::value(formatEndpoint(endpoint_));
    keys["identity_responder"] = picojson::value(identity_ != nullptr);
    return keys;
}

void TcpTransport::onWaitReady(SimClock::time_point)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listener_, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // A failed accept, for example when a pending connection was already gone, leaves the
    // transport waiting.
    if (fd < 0)
        return;
    Endpoint from;
    std::memcpy(from.address.data(), &peer.sin_addr, 4);
    from.port = ntohs(peer.sin_port);
    // The connection is accepted and then reset, so the host sees a connect that succeeds and
    // fails right after.
    if (settings().faults.refuseOpen) {
        // Closing with a zero linger time resets the connection instead of ending it.
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        ++counters_.refused;
        platform::trace::note("sim-tcp", "refuse-open fault: reset " + formatEndpoint(from));
        return;
    }
    // Disables Nagle's algorithm, so short answers leave at once rather than waiting to be
    // combined.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connection_ = fd;
    attach(fd, formatEndpoint(from));
}

void TcpTransport::closeConnection()
{
    // detach() runs before the descriptor closes. It forgets the descriptor and drops the queued
    // output.
    detach();
    if (connection_ >= 0)
        ::close(connection_);
    connection_ = -1;
}

void TcpTransport::onHostGone()
{
    closeConnection();
}

void TcpTransport::onDropFault()
{
    closeConnection();
}

} // namespace qvr::sim
