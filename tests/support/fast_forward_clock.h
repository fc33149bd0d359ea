// A clock for tests whose device is real (a socket, a process, a thread): time runs as it does, but a
// pause passes at once by moving the clock forward, so the device's fixed waits (a restart, a commit)
// cost the test nothing while every wait on the device itself still takes real time.
#pragma once

#include "platform/clock.h"

#include <atomic>

namespace qvr::test {

class FastForwardClock final : public platform::Clock {
public:
    platform::TimePoint now() override { return std::chrono::steady_clock::now() + skipped(); }

    void sleepUntil(platform::TimePoint at) override
    {
        const auto ahead = std::chrono::duration_cast<std::chrono::nanoseconds>(at - now());
        if (ahead.count() > 0)
            skipped_ += ahead.count();
    }

    bool waitUntil(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, platform::TimePoint at,
                   const std::function<bool()> &condition) override
    {
        // The real point that corresponds to `at`; a pause elsewhere brings it closer.
        return cv.wait_until(lock, at - skipped(), condition);
    }

    /* Time skipped by pauses so far. */
    std::chrono::nanoseconds skipped() const { return std::chrono::nanoseconds(skipped_.load()); }

private:
    std::atomic<long long> skipped_{0};
};

} // namespace qvr::test
