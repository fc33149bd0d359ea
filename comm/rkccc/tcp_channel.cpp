/*
 * Opens a TCP connection to a device and wraps its socket in a channel. openNetwork refuses the
 * wildcard address and starts a non-blocking connect. It then polls for the socket to become
 * writable within the caller's timeout, reads the outcome from SO_ERROR, and sorts failures into
 * "no answer" or plain failure through isNoAnswer. On success the descriptor passes to TcpChannel,
 * which reports itself open and online for as long as the FdChannel base finds it healthy.
 */
#include "comm/rkccc/tcp_channel.h"

#include "comm/rkccc/fd_channel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvr::rkccc {
namespace {

class TcpChannel final : public FdChannel {
public:
    TcpChannel(int fd, std::string name) : FdChannel(fd, Kind::Socket, std::move(name)) {}

    /* Up until the peer closes or resets the connection. */
    bool isOpen() override { return healthy(); }
    bool isOnLine() override { return healthy(); }
    std::chrono::microseconds idleGap() const override { return kPacketGap; }
};

/* Errors by which a device refuses or does not take the connection. */
bool isNoAnswer(int error)
{
    return error == ECONNREFUSED || error == ETIMEDOUT || error == EHOSTUNREACH || error == ENETUNREACH ||
           error == EHOSTDOWN || error == ECONNRESET;
}

} // namespace

OpenResult openNetwork(const std::array<std::uint8_t, 4> &address, std::uint16_t port,
                       std::chrono::milliseconds timeout)
{
    // The peer text, dotted quad then ":port", names the connection in every error message and
    // becomes the channel's name.
    std::string peer = std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
                       std::to_string(address[2]) + "." + std::to_string(address[3]) + ":" + std::to_string(port);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    std::memcpy(&to.sin_addr.s_addr, address.data(), 4);
    // INADDR_ANY names no single device, so it is refused before any socket is created.
    if (to.sin_addr.s_addr == htonl(INADDR_ANY))
        return OpenResult::failed("cannot connect to " + peer + ": not a device address");

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return OpenResult::failed("cannot create a socket: " + std::string(std::strerror(errno)));
    // Every error after the socket exists goes through here so the socket is closed; refused,
    // unreachable, timed-out and reset connections count as no answer.
    auto fail = [&](int error) {
        ::close(fd);
        return OpenResult::failed("cannot connect to " + peer + ": " + std::strerror(error),
                                  isNoAnswer(error) ? RKCCC_NO_ANSWER : RKCCC_FAILED, error);
    };

    platform::Deadline deadline = platform::Deadline::after(timeout);
    // A non-blocking connect normally returns EINPROGRESS; an immediate success skips the wait,
    // and any other error fails at once.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS)
            return fail(errno);
        for (;;) {
            pollfd entry{fd, POLLOUT, 0};
            // Each round waits only for what is left of the deadline, so an EINTR retry does not
            // lengthen the total wait; a zero result before expiry simply loops.
            int ready = ::poll(&entry, 1, deadline.remainingMs());
            if (ready > 0)
                break;
            if (ready < 0 && errno != EINTR)
                return fail(errno);
            if (ready == 0 && deadline.expired()) {
                ::close(fd);
                return OpenResult::failed("no answer from " + peer + " within " + std::to_string(timeout.count()) +
                                              " ms",
                                          RKCCC_NO_ANSWER, ETIMEDOUT);
            }
        }
        int error = 0;
        socklen_t length = sizeof error;
        // Writability only says the attempt ended; SO_ERROR holds whether it succeeded, e.g.
        // ECONNREFUSED when the device rejected it.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return fail(errno);
        if (error != 0)
            return fail(error);
    }
    // Commands are small and a reply is awaited after each: send them at once.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    return OpenResult::opened(std::make_unique<TcpChannel>(fd, peer));
}

} // namespace qvr::rkccc
