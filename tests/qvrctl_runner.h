// qvrctl as an operator runs it, for tests: the program from the program folder with its output
// captured, and a qvrsim of its own reached through a port switch, with its state snapshot.
#pragma once

#include "tests/support/qvrsim_process.h"

#include <picojson.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvr::cli {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string readAll(const std::filesystem::path &path);
/* Runs qvrctl from the program folder with the arguments and waits for it to end; its standard
 * input reads `input`. */
Outcome qvrctl(const std::vector<std::string> &args, const std::string &input = {});
/* The one JSON object a --json command prints (a test failure when there is none). */
picojson::object jsonOf(const Outcome &run);
/* A member's value as text, "<missing>" when absent. */
std::string text(const picojson::object &object, const std::string &key);
/* A member that is an object, or an empty one. */
const picojson::object &member(const picojson::object &object, const std::string &key);

enum class Link { Pty, Tcp };

inline constexpr int kDataPort = 9100;

/* One qvrsim with a state snapshot, reached through the port switch that names it. */
class Device {
public:
    Device(Link link, const std::string &role, std::vector<std::string> extra = {});

    bool ready() const { return ready_; }
    const std::string &port() const { return port_; }

    /* Runs qvrctl --port <this device> --json --timeout 1000 with the arguments and the input. */
    Outcome run(std::vector<std::string> args, const std::string &input = {}) const;

    /* Waits until the snapshot satisfies the condition; the last snapshot read. */
    ::testing::AssertionResult stateWhere(const std::function<bool(const picojson::object &)> &condition,
                                          picojson::object *last = nullptr) const;

    /* A barrier: shows a marker text with one more qvrctl run and waits until the snapshot shows it,
     * so everything sent before has been taken in. state receives that snapshot. */
    ::testing::AssertionResult settled(picojson::object *state) const;

private:
    std::filesystem::path state_;
    std::string port_;
    std::unique_ptr<test::QvrsimProcess> sim_;
    bool ready_ = false;
};

} // namespace qvr::cli
