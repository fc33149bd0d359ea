// The part every byte-stream transport of the virtual display shares: one host connection at a
// time, read and written without blocking from a poll loop, paced like a serial line when asked,
// with the stream faults applied to what the device answers. A pseudo-terminal and a TCP listener
// derive from it and only say how a connection comes and goes.
#pragma once

#include "sim/device_model.h"
#include "sim/transport/transport_faults.h"
#include "sim/transport/transport_pacer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <picojson.h>
#include <poll.h>

namespace qvr::sim {

/* Hands the host's bytes to the device; the device's answer is appended to `answer`. */
using DeviceFeed =
    std::function<void(SimClock::time_point now, const std::uint8_t *data, std::size_t length, Bytes &answer)>;

struct StreamSettings {
    unsigned baud = 0; // 0: unpaced
    SimFaults faults;
};

struct StreamCounters {
    std::uint64_t connections = 0; // host connections so far
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    std::uint64_t answersSuppressed = 0; // answers the silent fault kept back
    std::uint64_t dropped = 0;           // connections the drop-after fault closed
    std::uint64_t refused = 0;           // connections the refuse-open fault reset
};

class StreamTransport {
public:
    /* Output waiting for a host that does not read is bounded: past this the transport stops
     * reading the host's input until the output drains. */
    static constexpr std::size_t kOutputHighWater = 1 << 20;

    virtual ~StreamTransport() = default;
    StreamTransport(const StreamTransport &) = delete;
    StreamTransport &operator=(const StreamTransport &) = delete;

    /* One line naming where the host reaches the device. */
    virtual std::string describe() const = 0;
    /* The transport's part of the state snapshot. */
    virtual picojson::object stateKeys() const;

    /* Adds the descriptors to wait on; lowers `wake` to the latest time the loop must come back. */
    void preparePoll(SimClock::time_point now, std::vector<pollfd> &fds, SimClock::time_point &wake);
    /* Handles the events of the descriptors that preparePoll added, starting at `fds` (after the
     * poll, or with no events when it timed out). Input goes to the device through `feed`.
     * True when host bytes reached the device. */
    bool handlePoll(SimClock::time_point now, const pollfd *fds, const DeviceFeed &feed);
    /* Called at least every 50 ms. */
    void tick(SimClock::time_point now) { onTick(now); }

    /* Output the device sends on its own: goes to the current connection, lost without one. */
    void sendUnsolicited(SimClock::time_point now, Bytes bytes);

    bool connected() const { return fd_ >= 0; }
    /* When the host's bytes last arrived (the epoch before any). */
    SimClock::time_point lastInput() const { return lastInput_; }
    const StreamCounters &counters() const { return counters_; }
    const StreamSettings &settings() const { return settings_; }

protected:
    StreamTransport(StreamSettings settings, std::string traceChannel);

    /* A host connection is up on `fd` (owned by the derived class). */
    void attach(int fd, std::string peer);
    /* The connection is gone; output not yet sent is lost with it. */
    void detach();

    /* A descriptor to wait on for a new connection while none is up, or -1. */
    virtual int waitFd() const { return -1; }
    /* That descriptor is ready. */
    virtual void onWaitReady(SimClock::time_point) {}
    /* The host ended the connection (end of stream, hang-up, error). */
    virtual void onHostGone() = 0;
    /* The drop-after fault ends the connection from this side. */
    virtual void onDropFault() = 0;
    virtual void onTick(SimClock::time_point) {}

    StreamCounters counters_;

private:
    struct Pending {
        SimClock::time_point due;
        Bytes bytes;
        std::size_t sent = 0;
    };

    void queueAnswer(SimClock::time_point now, Bytes bytes);
    bool readInput(SimClock::time_point now, const DeviceFeed &feed);
    void writeOutput(SimClock::time_point now);
    bool wantsInput(SimClock::time_point now) const;
    bool outputDue(SimClock::time_point now) const;

    StreamSettings settings_;
    std::string traceChannel_;
    std::string peer_;
    int fd_ = -1;
    LinePacer inPacer_;
    LinePacer outPacer_;
    std::deque<Pending> output_;
    std::size_t outputBytes_ = 0;
    std::uint64_t receivedOnConnection_ = 0;
    SimClock::time_point lastInput_{};
    enum class Polled { nothing, connection, waiting } polled_ = Polled::nothing;
};

} // namespace qvr::sim
