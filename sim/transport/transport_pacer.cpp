/*
 * Paces one direction of a byte stream at a serial line's speed of ten bit times per byte. The
 * pacer keeps the time the line frees up, lets bytes run up to kSlack ahead of it, and pushes that
 * time forward by what consume reports.
 */
#include "sim/transport/transport_pacer.h"

#include <algorithm>
#include <limits>

namespace qvr::sim {

LinePacer::LinePacer(unsigned baud) : baud_(baud)
{
    if (baud_ != 0)
        byteTime_ = std::chrono::duration_cast<SimClock::duration>(std::chrono::nanoseconds(10'000'000'000LL / baud_));
    if (byteTime_.count() <= 0)
        byteTime_ = SimClock::duration(1);
}

std::size_t LinePacer::allowance(SimClock::time_point now) const
{
    if (!paced())
        return std::numeric_limits<std::size_t>::max();
    SimClock::time_point busyUntil = std::max(lineFreeAt_, now);
    // An idle line at 9600 baud has room = 50 ms, so 50 ms / 1.04 ms = 48 bytes may pass.
    SimClock::duration room = now + kSlack - busyUntil;
    if (room < byteTime_)
        return lineFreeAt_ <= now ? 1 : 0; // a line slower than the slack still passes a byte when idle
    return static_cast<std::size_t>(room / byteTime_);
}

void LinePacer::consume(std::size_t count, SimClock::time_point now)
{
    if (!paced() || count == 0)
        return;
    lineFreeAt_ = std::max(lineFreeAt_, now) + byteTime_ * static_cast<SimClock::rep>(count);
}

SimClock::time_point LinePacer::nextAllowed() const
{
    if (!paced())
        return SimClock::time_point::min();
    if (byteTime_ > kSlack)
        return lineFreeAt_;
    // This is the time at which room in allowance() first reaches one byteTime_.
    return lineFreeAt_ - kSlack + byteTime_;
}

} // namespace qvr::sim
