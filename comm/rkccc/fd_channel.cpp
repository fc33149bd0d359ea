/*
 * Implements a channel on one non-blocking descriptor for terminals, sockets and printer nodes. A
 * read polls the descriptor together with the waker's descriptor, reads whatever is ready and
 * classifies the result. A printer node that polls ready without data is handled by resting
 * briefly on the waker before polling again. A write pushes bytes until all are accepted,
 * restarting the stall deadline after each accepted chunk, and waits in poll while the descriptor
 * refuses more. Errors become Closed when the errno means the device or peer is gone, else Failed.
 */
#include "comm/rkccc/fd_channel.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvr::rkccc {
namespace {

// A printer node without poll support reports ready at once; between two empty attempts the
// channel rests this long (and still wakes at once for the waker).
constexpr int kIdleSliceMs = 5;

/* errno values that mean the device or peer is gone rather than a fault of the call. */
bool isGone(int error)
{
    return error == EIO || error == ENODEV || error == ENXIO || error == EPIPE || error == ECONNRESET ||
           error == ENOTCONN || error == ESHUTDOWN;
}

IoResult failure(int error, std::size_t count = 0)
{
    // Carries count so a write that fails midway still reports how many bytes went out.
    return {isGone(error) ? IoStatus::Closed : IoStatus::Failed, count, error};
}

/* Waits on the waker alone for up to a slice, within the deadline. */
void rest(const Waker &waker, const platform::Deadline &deadline)
{
    pollfd entry{waker.fd(), POLLIN, 0};
    // Waits the shorter of the remaining time and the slice: 3 ms left waits 3 ms, 200 ms left
    // waits 5 ms. A set waker ends the wait at once.
    int wait = deadline.remainingMs();
    ::poll(&entry, 1, wait < kIdleSliceMs ? wait : kIdleSliceMs);
}

} // namespace

FdChannel::FdChannel(int fd, Kind kind, std::string name) : fd_(fd), kind_(kind), name_(std::move(name)) {}

FdChannel::~FdChannel()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool FdChannel::healthy() const
{
    // A zero timeout makes this a check, not a wait. Hang-up, error and invalid are reported
    // whatever events are asked for; sockets also ask for POLLRDHUP so a peer that shut its
    // sending side counts as unhealthy.
    pollfd entry{fd_, kind_ == Kind::Socket ? short(POLLIN | POLLRDHUP) : short(0), 0};
    if (::poll(&entry, 1, 0) < 0)
        return false;
    return !(entry.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP));
}

IoResult FdChannel::readReady(std::uint8_t *buffer, std::size_t size, bool &nothing)
{
    nothing = false;
    ssize_t got;
    do {
        got = ::read(fd_, buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got > 0)
        return {IoStatus::Ok, static_cast<std::size_t>(got)};
    // Zero bytes means end of file on a tty or socket, but on a printer node only that nothing is
    // there yet.
    if (got == 0) {
        if (kind_ != Kind::Printer)
            return {IoStatus::Closed, 0, 0};
        nothing = true;
        return {IoStatus::Ok};
    }
    // nothing tells read to keep waiting instead of returning this empty Ok.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        nothing = true;
        return {IoStatus::Ok};
    }
    return failure(errno);
}

IoResult FdChannel::read(std::uint8_t *buffer, std::size_t size, const platform::Deadline &deadline,
                         const Waker &waker)
{
    // A zero-size read returns at once, without waiting or looking at the waker.
    if (size == 0)
        return {IoStatus::Ok};
    for (;;) {
        pollfd entries[2] = {{fd_, POLLIN, 0}, {waker.fd(), POLLIN, 0}};
        int ready = ::poll(entries, 2, deadline.remainingMs());
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return {IoStatus::Failed, 0, errno};
        }
        if (entries[0].revents & POLLNVAL)
            return {IoStatus::Failed, 0, EBADF};
        // The descriptor is tried before the waker, which is how waiting data wins over a pending
        // wake; a hang-up or error is read too, so buffered bytes come out before Closed.
        if (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            bool nothing;
            IoResult result = readReady(buffer, size, nothing);
            if (!nothing)
                return result;
            if (entries[0].revents & (POLLHUP | POLLERR))
                return {IoStatus::Closed, 0, 0};
            if (entries[1].revents & POLLIN)
                return {IoStatus::Woken};
            if (deadline.expired())
                return {IoStatus::TimedOut};
            // Rests on the waker rather than polling again at once, since a printer node that
            // keeps reporting ready would otherwise spin.
            rest(waker, deadline);
            continue;
        }
        if (entries[1].revents & POLLIN)
            return {IoStatus::Woken};
        // A poll that returned 0 before the deadline, or reported nothing handled above, just
        // polls again for the remaining time.
        if (ready == 0 && deadline.expired())
            return {IoStatus::TimedOut};
    }
}

IoResult FdChannel::write(const std::uint8_t *bytes, std::size_t length, std::chrono::milliseconds stall)
{
    std::size_t done = 0;
    // The deadline restarts after every accepted chunk, so it measures time without progress: with
    // a 2000 ms stall, a device taking some bytes every second never times out.
    platform::Deadline deadline = platform::Deadline::after(stall);
    bool refusedWhenReady = false;
    while (done < length) {
        ssize_t put = kind_ == Kind::Socket ? ::send(fd_, bytes + done, length - done, MSG_NOSIGNAL)
                                            : ::write(fd_, bytes + done, length - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            deadline = platform::Deadline::after(stall);
            refusedWhenReady = false;
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return failure(errno, done);
        // Reached for EAGAIN and also for a write that returned 0.
        if (deadline.expired())
            return {IoStatus::TimedOut, done};
        // A node that polls writable but refuses the bytes (a busy printer) is retried after a rest.
        pollfd entry{fd_, refusedWhenReady ? short(0) : short(POLLOUT), 0};
        int wait = deadline.remainingMs();
        int ready = ::poll(&entry, 1, refusedWhenReady && wait > kIdleSliceMs ? kIdleSliceMs : wait);
        if (ready < 0 && errno != EINTR)
            return {IoStatus::Failed, done, errno};
        if (entry.revents & (POLLHUP | POLLERR | POLLNVAL))
            return {IoStatus::Closed, done, 0};
        // An interrupted poll leaves the flag clear, so the next round polls for writability
        // again.
        refusedWhenReady = ready > 0;
    }
    return {IoStatus::Ok, done};
}

} // namespace qvr::rkccc
