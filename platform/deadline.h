// One helper for every time-out and poll: an absolute point on the program's clock.
#pragma once

#include "platform/clock.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace qvr::platform {

class Deadline {
public:
    /* A deadline the given time from now; a negative span is already expired. */
    static Deadline after(std::chrono::milliseconds span) { return Deadline(clock().now() + span); }
    static Deadline afterMs(long long ms) { return after(std::chrono::milliseconds(ms)); }

    bool expired() const { return clock().now() >= at_; }

    /* Time left, never negative. */
    std::chrono::milliseconds remaining() const
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - clock().now());
        return left.count() > 0 ? left : std::chrono::milliseconds(0);
    }

    /* Time left in whole milliseconds, rounded up so a poll never wakes before the deadline,
     * clamped to what poll() takes. */
    int remainingMs() const
    {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - clock().now()).count();
        if (left <= 0)
            return 0;
        return left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }

    /* The earlier of two deadlines. */
    static Deadline earliest(const Deadline &a, const Deadline &b) { return a.at_ < b.at_ ? a : b; }

    TimePoint at() const { return at_; }

    /* Pauses until the deadline has passed. */
    void sleep() const { clock().sleepUntil(at_); }

    /* Waits on the condition variable until the condition holds (true) or the deadline passes. */
    template <class Condition>
    bool wait(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, Condition condition) const
    {
        return clock().waitUntil(cv, lock, at_, std::function<bool()>(std::move(condition)));
    }

private:
    explicit Deadline(TimePoint at) : at_(at) {}
    TimePoint at_;
};

} // namespace qvr::platform
