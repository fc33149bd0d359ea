/*
 * Waits out a display's restart by sleeping in one-second steps up to the ceiling and reporting
 * the time waited to the optional tick after each step. In UntilAnswered mode it also asks the
 * display for its model after each step and stops at the first answer. The short question time-out
 * is set only for this loop.
 */
#include "app/engine/display_restart.h"

#include "app/engine/result_codes.h"
#include "platform/deadline.h"

namespace qvr::app {

int waitForDisplayRestart(IQVREngine &display, std::chrono::milliseconds ceiling, RestartWait how,
                          const std::function<void(std::chrono::milliseconds waited)> &tick)
{
    if (how == RestartWait::UntilAnswered)
        display.SetTimeout(kDisplayRestartAskTimeoutMs);
    // Fixed only waits, so it starts at success. UntilAnswered starts at a time-out, so a ceiling
    // that passes before any question is asked still reports failure.
    int result = how == RestartWait::Fixed ? kResultOk : kResultTimeout;
    const platform::TimePoint start = platform::clock().now();
    const platform::Deadline until = platform::Deadline::after(ceiling);
    while (!until.expired()) {
        // The last sleep is cut to what is left of the ceiling: a 2500 ms ceiling gives sleeps of
        // 1000, 1000 and 500 ms.
        platform::Deadline::earliest(platform::Deadline::after(kDisplayRestartStep), until).sleep();
        if (tick)
            tick(std::chrono::duration_cast<std::chrono::milliseconds>(platform::clock().now() - start));
        if (how == RestartWait::UntilAnswered) {
            char name[kDisplayInformationSize] = {};
            result = display.GetDisplayInformation('C', name, sizeof name);
            if (result == kResultOk)
                break;
        }
    }
    if (how == RestartWait::UntilAnswered)
        display.SetTimeout(-1);
    return result;
}

} // namespace qvr::app
