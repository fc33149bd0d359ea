// One clock for every time-out and poll: an absolute point on the monotonic clock.
#pragma once

#include <chrono>
#include <climits>

namespace qvr::platform {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    /* A deadline the given time from now; a negative span is already expired. */
    static Deadline after(std::chrono::milliseconds span) { return Deadline(Clock::now() + span); }
    static Deadline afterMs(long long ms) { return after(std::chrono::milliseconds(ms)); }

    bool expired() const { return Clock::now() >= at_; }

    /* Time left, never negative. */
    std::chrono::milliseconds remaining() const
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now());
        return left.count() > 0 ? left : std::chrono::milliseconds(0);
    }

    /* Time left in whole milliseconds, rounded up so a poll never wakes before the deadline,
     * clamped to what poll() takes. */
    int remainingMs() const
    {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now()).count();
        if (left <= 0)
            return 0;
        return left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }

    /* The earlier of two deadlines. */
    static Deadline earliest(const Deadline &a, const Deadline &b) { return a.at_ < b.at_ ? a : b; }

    Clock::time_point at() const { return at_; }

private:
    explicit Deadline(Clock::time_point at) : at_(at) {}
    Clock::time_point at_;
};

} // namespace qvr::platform
