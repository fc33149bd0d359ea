/*
 * Polls a file every 20 ms, rereading the whole file each time, until a condition holds or the
 * deadline passes. The file is read before the deadline is checked, so even a deadline that has
 * already expired gets one try. A failure message includes the last text read.
 */
#include "tests/support/sim_files.h"

#include <fstream>
#include <sstream>

namespace qvr::test {

namespace {

constexpr std::chrono::milliseconds kRereadPause{20};

std::string readText(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

} // namespace

::testing::AssertionResult waitForState(const std::filesystem::path &file,
                                        const std::function<bool(const SimState &)> &condition, SimState *last,
                                        platform::Deadline until)
{
    std::string seen;
    for (;;) {
        seen = readText(file);
        picojson::value value;
        // A snapshot caught half-written, or any content that is not a JSON object, fails this
        // test and is simply read again; last keeps the previous good snapshot.
        if (picojson::parse(value, seen).empty() && value.is<SimState>()) {
            if (last)
                *last = value.get<SimState>();
            if (condition(value.get<SimState>()))
                return ::testing::AssertionSuccess();
        }
        if (until.expired())
            return ::testing::AssertionFailure() << "the state never matched; last:\n" << seen;
        platform::sleepFor(kRereadPause);
    }
}

::testing::AssertionResult waitForText(const std::filesystem::path &file,
                                       const std::function<bool(const std::string &)> &condition, std::string *last,
                                       platform::Deadline until)
{
    std::string seen;
    for (;;) {
        seen = readText(file);
        // Unlike waitForState, last receives every read, whether it matched or not.
        if (last)
            *last = seen;
        if (condition(seen))
            return ::testing::AssertionSuccess();
        if (until.expired())
            return ::testing::AssertionFailure() << "the file never matched; last:\n" << seen;
        platform::sleepFor(kRereadPause);
    }
}

} // namespace qvr::test
