// The display's restart: after leaving its user-setting mode with changes (written memory switches,
// restored settings, read user data) a display restarts and ignores what it is sent meanwhile. One
// definition of how long that takes and of the wait for it.
#pragma once

#include "app/engine/iqvr_engine.h"

#include <chrono>
#include <functional>

namespace qvr::app {

/* How long a display takes to restart; over Bluetooth the link is established again as well. */
inline constexpr std::chrono::milliseconds kDisplayRestartTime{20000};
inline constexpr std::chrono::milliseconds kDisplayRestartTimeBluetooth{120000};

/* The step of the wait, and how long one question to the display may take. */
inline constexpr std::chrono::milliseconds kDisplayRestartStep{1000};
inline constexpr int kDisplayRestartAskTimeoutMs = 500;

/* How a caller waits: the whole time (the windowed program's flow, whose progress runs through
 * it), or until the display answers again, with the time as the ceiling. */
enum class RestartWait { Fixed, UntilAnswered };

/* Waits for the display's restart in steps of one second, at most `ceiling`; after each step `tick`
 * (may be empty) receives the time waited so far. UntilAnswered then asks the display for its model
 * (with a 500 ms time-out, the default time-out again afterwards) and ends once it answers. 1 when
 * the fixed wait has passed or the display answered; the last question's result when it never
 * did. */
int waitForDisplayRestart(IQVREngine &display, std::chrono::milliseconds ceiling, RestartWait how,
                          const std::function<void(std::chrono::milliseconds waited)> &tick = {});

} // namespace qvr::app
