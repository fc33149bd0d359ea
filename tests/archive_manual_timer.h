// A job timer for tests: time passes only by waiting, and every wait is kept.
#pragma once

#include "pages/archive/job_timer.h"

#include <chrono>
#include <vector>

namespace qvr::archive {

class ManualTimer : public IJobTimer {
public:
    void wait(std::chrono::milliseconds span) override
    {
        waits.push_back(span.count());
        now_ += span;
    }
    std::chrono::milliseconds now() override { return now_; }

    std::vector<long long> waits;

private:
    std::chrono::milliseconds now_{123456};
};

} // namespace qvr::archive
