/*
 * Wraps the POSIX UDP calls of one configuration call. deviceAddress and addressText build and
 * print peer addresses. UdpSocket owns the descriptor from open until destruction, and sendTo,
 * wait and receive are used in that order for an exchange. Failure paths store errno in the
 * caller's last-error slot through fail before returning an NWC code.
 */
#include "comm/nwc/nwc_socket.h"

#include "comm/public/nwc.h"
#include "platform/settings.h"
#include "platform/trace.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvr::comm::nwc {
namespace {

constexpr std::string_view kTraceChannel = "nwc";

} // namespace

std::optional<sockaddr_in> deviceAddress(std::uint32_t ip, std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // ip is already in network order, so it is stored unconverted; for kBroadcastIp the configured
    // broadcast text replaces it, and a failed parse yields nothing.
    address.sin_addr.s_addr = ip;
    if (ip == kBroadcastIp && ::inet_pton(AF_INET, platform::broadcastAddress().c_str(), &address.sin_addr) != 1)
        return std::nullopt;
    return address;
}

std::string addressText(const sockaddr_in &address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

UdpSocket::~UdpSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int UdpSocket::fail(int code)
{
    // Called straight after the failing call, so errno still belongs to it.
    lastError_ = errno;
    return code;
}

int UdpSocket::open()
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return fail(NWC_ERR_SOCKET);
    int on = 1;
    // Without SO_BROADCAST the kernel refuses a sendto to a broadcast address.
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        return fail(NWC_ERR_SOCKET);
    return NWC_OK;
}

int UdpSocket::sendTo(const sockaddr_in &to, Bytes datagram, Secrecy secrecy)
{
    if (platform::trace::enabled()) {
        std::string peer = addressText(to);
        // For a 100-byte datagram, Open traces 100 bytes, SecretPayload min(100, kHeaderSize), and
        // SecretWhole 0; the note then reports the rest as withheld.
        std::size_t shown = secrecy == Secrecy::Open            ? datagram.size()
                            : secrecy == Secrecy::SecretPayload ? std::min(datagram.size(), kHeaderSize)
                                                                : 0;
        platform::trace::bytes(kTraceChannel, "->", peer, datagram.data(), shown);
        if (shown < datagram.size())
            platform::trace::note(kTraceChannel, "withheld " + std::to_string(datagram.size() - shown) +
                                                     " bytes carrying a secret");
    }
    ssize_t sent;
    // Retried on EINTR so an interrupting signal is not taken for a send failure.
    do {
        sent = ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return fail(NWC_ERR_SEND);
    // A short send sets no errno, so EMSGSIZE is stored in its place.
    if (static_cast<std::size_t>(sent) != datagram.size()) {
        lastError_ = EMSGSIZE;
        return NWC_ERR_SEND;
    }
    return NWC_OK;
}

UdpSocket::Wait UdpSocket::wait(const platform::Deadline &deadline)
{
    for (;;) {
        pollfd entry{fd_, POLLIN, 0};
        // remainingMs is read again on each pass, so a retry after a signal waits only the time
        // left.
        int ready = ::poll(&entry, 1, deadline.remainingMs());
        if (ready > 0)
            return Wait::Readable;
        if (ready == 0) {
            // A zero from poll counts as expiry only once the deadline itself has passed;
            // otherwise it polls again for the rest.
            if (deadline.expired())
                return Wait::Expired;
            continue;
        }
        // EINTR falls through to another pass; any other error is stored and ends the wait.
        if (errno != EINTR) {
            lastError_ = errno;
            return Wait::Failed;
        }
    }
}

int UdpSocket::receive(Buffer buffer, sockaddr_in &from)
{
    socklen_t fromLength = sizeof from;
    ssize_t received;
    do {
        // Reset before every try because recvfrom overwrites it.
        fromLength = sizeof from;
        // MSG_DONTWAIT keeps this from blocking when a datagram that wait reported is gone; EAGAIN
        // then gives 0. A longer datagram is cut to the buffer and its rest is dropped.
        received = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
                              &fromLength);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return fail(NWC_ERR_RECEIVE);
    }
    if (platform::trace::enabled())
        platform::trace::bytes(kTraceChannel, "<-", addressText(from), buffer.data(), static_cast<std::size_t>(received));
    return static_cast<int>(received);
}

} // namespace qvr::comm::nwc
