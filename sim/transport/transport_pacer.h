// Pacing of a byte stream as a serial line of a given speed carries it: ten bit times a byte (start
// bit, eight data bits, stop bit). Applied to both directions of a transport, so a paced virtual
// display reads the host's bytes and sends its own no faster than a real serial display would.
#pragma once

#include "sim/device_model.h"

#include <cstddef>

namespace qvr::sim {

class LinePacer {
public:
    /* Bytes may run ahead of the line by this much, so a poll loop waking every tick keeps the
     * line busy. */
    static constexpr SimClock::duration kSlack = std::chrono::milliseconds(50);

    /* A speed of 0 leaves the stream unpaced. */
    explicit LinePacer(unsigned baud = 0);

    bool paced() const { return baud_ != 0; }

    /* How many bytes may pass at `now` (without pacing: as many as there are). */
    std::size_t allowance(SimClock::time_point now) const;
    /* Bytes that passed at `now`. */
    void consume(std::size_t count, SimClock::time_point now);
    /* The earliest time a byte may pass. */
    SimClock::time_point nextAllowed() const;

private:
    unsigned baud_;
    SimClock::duration byteTime_{};
    SimClock::time_point lineFreeAt_{}; // when the bytes passed so far have left the line
};

} // namespace qvr::sim
