/*
 * An eventfd counter: signal adds one, pending polls it without waiting, and clear reads it back
 * to zero.
 */
#include "comm/rkccc/waker.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace qvr::rkccc {

Waker::Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void Waker::signal() const
{
    std::uint64_t one = 1;
    ssize_t rc;
    do {
        rc = ::write(fd_, &one, sizeof one);
    } while (rc < 0 && errno == EINTR);
}

bool Waker::pending() const
{
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
}

// The descriptor is non-blocking, so clearing with no wake pending returns at once.
void Waker::clear() const
{
    std::uint64_t count;
    ssize_t rc;
    do {
        rc = ::read(fd_, &count, sizeof count);
    } while (rc < 0 && errno == EINTR);
}

} // namespace qvr::rkccc
