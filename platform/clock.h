// The one source of time: every deadline, poll and pause of the program reads and waits on the
// clock installed here. The monotonic clock unless a test installs another, so any wait can run in
// virtual time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace qvr::platform {

using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    /* Returns once the point has passed; a virtual clock moves there instead of blocking. */
    virtual void sleepUntil(TimePoint at) = 0;
    /* Waits on the condition until it holds or the point has passed; true when it holds. A virtual
     * clock checks the condition, then moves to the point if it does not hold. */
    virtual bool waitUntil(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, TimePoint at,
                           const std::function<bool()> &condition) = 0;
};

/* The clock in use. */
Clock &clock();

/* Installs a clock for the whole process (null: the monotonic clock again). Install it before the
 * threads that wait on it start, and remove it after they end. */
void setClock(Clock *clock);

/* Installs a clock for one scope, then the one it replaced. */
class ScopedClock {
public:
    explicit ScopedClock(Clock &installed) : previous_(clock()) { setClock(&installed); }
    ~ScopedClock() { setClock(&previous_); }
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;

private:
    Clock &previous_;
};

/* Pauses on the clock in use. */
void sleepFor(std::chrono::milliseconds span);

} // namespace qvr::platform
