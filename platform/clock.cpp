/*
 * Keeps the process-wide clock in an atomic pointer that starts at a steady_clock-based clock.
 * setClock swaps it, and each wait reads whichever clock is installed at the time of the call.
 */
#include "platform/clock.h"

#include <atomic>
#include <thread>

namespace qvr::platform {

namespace {

class MonotonicClock final : public Clock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }

    void sleepUntil(TimePoint at) override
    {
        // sleep_until may return early on a signal: sleep again until the point has passed.
        while (std::chrono::steady_clock::now() < at)
            std::this_thread::sleep_until(at);
    }

    bool waitUntil(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, TimePoint at,
                   const std::function<bool()> &condition) override
    {
        return cv.wait_until(lock, at, condition);
    }
};

MonotonicClock monotonic;
std::atomic<Clock *> installed{&monotonic};

} // namespace

Clock &clock()
{
    return *installed.load(std::memory_order_acquire);
}

void setClock(Clock *clock)
{
    // Null puts the built-in clock back, so clock() always has an object to return.
    installed.store(clock ? clock : &monotonic, std::memory_order_release);
}

void sleepFor(std::chrono::milliseconds span)
{
    Clock &c = clock();
    // The end point is fixed once, so a 500 ms pause ends 500 ms after the call.
    c.sleepUntil(c.now() + span);
}

} // namespace qvr::platform
