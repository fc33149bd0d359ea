// The one source of waiting and elapsed time for the backup and restore jobs, so the waits (the
// re-read pause, the restart wait, the Bluetooth reconnection wait) can be replaced in tests.
#pragma once

#include <chrono>

namespace qvr::archive {

class IJobTimer {
public:
    virtual ~IJobTimer() = default;
    /* Blocks for the given time. */
    virtual void wait(std::chrono::milliseconds span) = 0;
    /* A monotonic reading; only differences between readings mean anything. */
    virtual std::chrono::milliseconds now() = 0;
};

/* Real time: waits on platform::Deadline. */
class SystemJobTimer : public IJobTimer {
public:
    void wait(std::chrono::milliseconds span) override;
    std::chrono::milliseconds now() override;
};

} // namespace qvr::archive
