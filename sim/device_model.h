// A device the virtual display plays on a byte stream (a pseudo-terminal or a TCP connection): it
// consumes what the host sends and produces what the device answers. The transport owns the stream,
// the pacing and the faults; the model owns the protocol and the state. One transport drives a model
// from one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvr::sim {

using Bytes = std::vector<std::uint8_t>;
using SimClock = std::chrono::steady_clock;

/* One line of the command log: a recognised command's name and its bytes, or "unrecognised" and
 * the bytes that were skipped. */
struct CommandLogLine {
    std::string name;
    Bytes bytes;
};

class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    /* Bytes from the host, in arrival order and split anywhere (a command may arrive over several
     * calls). What the device answers is appended to out. */
    virtual void receive(SimClock::time_point now, const std::uint8_t *data, std::size_t length, Bytes &out) = 0;

    /* Time passes without input: lets timed behaviour advance (the end of a restart window) and
     * unsolicited output go out (automatic status). The transport calls it at least every 50 ms. */
    virtual void tick(SimClock::time_point now, Bytes &out) = 0;

    /* The state as one JSON object (the --state snapshot). */
    virtual std::string snapshotJson() const = 0;

    /* Log lines since the last call. */
    virtual std::vector<CommandLogLine> takeLog() = 0;
};

} // namespace qvr::sim
