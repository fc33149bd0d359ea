// One open device connection as the I/O library drives it: wait-and-read, write, and the state
// queries. Serial, parallel, network and USB connections each implement it.
#pragma once

#include "comm/rkccc/waker.h"
#include "platform/deadline.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qvr::rkccc {

enum class IoStatus {
    Ok,       // count bytes moved
    TimedOut, // the deadline passed (a write: the device took nothing more in the stall time)
    Woken,    // the waker was set; it is left set for the caller to take
    Closed,   // the device or peer went away
    Failed,   // any other system error (error holds errno)
};

struct IoResult {
    IoStatus status;
    std::size_t count = 0;
    int error = 0;
};

class Channel {
public:
    virtual ~Channel() = default;

    /* Waits until bytes arrive, the deadline passes or the waker is set, then reads what is there
     * (at most size bytes). Data that is already waiting wins over a pending wake. */
    virtual IoResult read(std::uint8_t *buffer, std::size_t size, const platform::Deadline &deadline,
                          const Waker &waker) = 0;
    /* Writes all bytes, waiting while the device accepts them; gives up when it takes nothing for the
     * stall time. count is the number of bytes accepted, also on failure. */
    virtual IoResult write(const std::uint8_t *bytes, std::size_t length, std::chrono::milliseconds stall) = 0;

    /* The connection is up. */
    virtual bool isOpen() = 0;
    /* The device is on line. */
    virtual bool isOnLine() = 0;

    /* How long the line must stay quiet after a byte before a reply counts as complete. */
    virtual std::chrono::microseconds idleGap() const = 0;
    /* The device path or address, for the wire trace. */
    virtual const std::string &name() const = 0;

    /* Makes a read that waits somewhere other than on the waker's descriptor notice the waker.
     * Safe from any thread. */
    virtual void interrupt() {}
};

/* Quiet time that ends a reply on lines without a character clock (network, USB): long enough to
 * join the pieces a socket or a bulk pipe delivers one reply in. */
inline constexpr std::chrono::microseconds kPacketGap{20000};

} // namespace qvr::rkccc
