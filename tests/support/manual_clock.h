// A clock that moves only when it is told to: a pause moves it to the pause's end at once, and a
// wait on a condition that does not hold moves it to the wait's deadline. For single-threaded tests
// whose device is scripted, so every time-out and pause runs in virtual time.
#pragma once

#include "platform/clock.h"

#include <atomic>

namespace qvr::test {

class ManualClock final : public platform::Clock {
public:
    platform::TimePoint now() override { return start_ + std::chrono::nanoseconds(elapsed_.load()); }

    void sleepUntil(platform::TimePoint at) override { moveTo(at); }

    bool waitUntil(std::condition_variable &, std::unique_lock<std::mutex> &, platform::TimePoint at,
                   const std::function<bool()> &condition) override
    {
        if (condition())
            return true;
        moveTo(at);
        return condition();
    }

    void advance(std::chrono::nanoseconds span) { elapsed_ += span.count(); }

    /* Virtual time since the clock was made. */
    std::chrono::milliseconds elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(elapsed_.load()));
    }

private:
    void moveTo(platform::TimePoint at)
    {
        const long long target = std::chrono::duration_cast<std::chrono::nanoseconds>(at - start_).count();
        long long current = elapsed_.load();
        while (current < target && !elapsed_.compare_exchange_weak(current, target)) {
        }
    }

    // An arbitrary origin far from zero, so points before it are still representable.
    const platform::TimePoint start_ = platform::TimePoint{} + std::chrono::hours(24);
    std::atomic<long long> elapsed_{0};
};

} // namespace qvr::test
