#include "pages/archive/job_timer.h"

#include "platform/deadline.h"

#include <thread>

namespace qvr::archive {

void SystemJobTimer::wait(std::chrono::milliseconds span)
{
    // sleep_for may wake early on a signal: sleep again until the deadline has passed.
    const platform::Deadline until = platform::Deadline::after(span);
    while (!until.expired())
        std::this_thread::sleep_for(std::chrono::milliseconds(until.remainingMs()));
}

std::chrono::milliseconds SystemJobTimer::now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        platform::clock().now().time_since_epoch());
}

} // namespace qvr::archive
