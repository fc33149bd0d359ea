// qvrsim's files as tests read them: the state snapshot and the command log are rewritten while the
// device works, so a reader waits until they show what it expects.
#pragma once

#include "platform/deadline.h"

#include <picojson.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace qvr::test {

using SimState = picojson::object;

/* How long a test waits for a file to show what it expects. */
inline constexpr int kSimFileWaitMs = 15000;

/* Reads the snapshot until the condition holds for it or the wait is over; last (may be null)
 * receives the last snapshot that parsed. */
::testing::AssertionResult waitForState(const std::filesystem::path &file,
                                        const std::function<bool(const SimState &)> &condition,
                                        SimState *last = nullptr,
                                        platform::Deadline until = platform::Deadline::afterMs(kSimFileWaitMs));

/* Reads the text file (the command log) until the condition holds for it or the wait is over; last
 * (may be null) receives the last text read. */
::testing::AssertionResult waitForText(const std::filesystem::path &file,
                                       const std::function<bool(const std::string &)> &condition,
                                       std::string *last = nullptr,
                                       platform::Deadline until = platform::Deadline::afterMs(kSimFileWaitMs));

} // namespace qvr::test
