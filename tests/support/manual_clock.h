// A clock that moves only when it is told to: a pause moves it to the pause's end at once, and a
// wait on a condition that does not hold moves it to the wait's deadline. For single-threaded tests
// whose device is scripted, so every time-out and pause runs in virtual time.
#pragma once

#include "platform/clock.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace qvr::test {

class ManualClock final : public platform::Clock {
public:
    platform::TimePoint now() override { return start_ + std::chrono::nanoseconds(elapsed_.load()); }

    void sleepUntil(platform::TimePoint at) override
    {
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(at - now());
        std::function<void(std::chrono::milliseconds)> listener;
        {
            std::lock_guard guard(pausesLock_);
            pauses_.push_back(span);
            listener = onPause_;
        }
        if (listener)
            listener(span);
        moveTo(at);
    }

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

    /* Every pause so far, in order, as long as it was asked to be (negative when it ended in the
     * past). */
    std::vector<std::chrono::milliseconds> pauses() const
    {
        std::lock_guard guard(pausesLock_);
        return pauses_;
    }

    /* Called with every pause as it begins, for tests that log it among other calls. */
    void onPause(std::function<void(std::chrono::milliseconds)> listener)
    {
        std::lock_guard guard(pausesLock_);
        onPause_ = std::move(listener);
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
    mutable std::mutex pausesLock_;
    std::vector<std::chrono::milliseconds> pauses_;
    std::function<void(std::chrono::milliseconds)> onPause_;
};

} // namespace qvr::test
