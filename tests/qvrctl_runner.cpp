/*
 * Runs qvrctl as an operator would: a child process from the program folder, its standard input
 * read from a file and its output and error written to files in a fresh folder per run, then read
 * back once it has ended. The JSON helpers turn that output into one object and its members as
 * text. Device starts a qvrsim either on a pseudo-terminal under a COM name in the dosdevices
 * folder or on a TCP loopback address, and keeps the matching --port value; settled sends a marker
 * text and waits for qvrsim's state snapshot to show it.
 */
#include "tests/qvrctl_runner.h"

#include "platform/deadline.h"
#include "platform/dosdevices.h"
#include "platform/folders.h"
#include "tests/support/sim_files.h"
#include "tests/support/test_env.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// Passed to the child, so settings a test makes with setenv, such as QVR_ROOT, reach qvrctl.
extern char **environ;

namespace qvr::cli {

namespace fs = std::filesystem;
using platform::Deadline;

std::string readAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

/* Runs qvrctl from the program folder with the arguments and waits for it to end. */
Outcome qvrctl(const std::vector<std::string> &args, const std::string &input)
{
    static int runs = 0;
    // A counter per process gives each run its own folder, so no run reads another's output.
    const fs::path dir = test::freshDir("qvrctl-run" + std::to_string(++runs));
    const fs::path inPath = dir / "in", outPath = dir / "out", errPath = dir / "err";
    std::ofstream(inPath, std::ios::binary) << input;
    const std::string program = (platform::programDir() / "qvrctl").string();
    std::vector<char *> argv = {const_cast<char *>(program.c_str())};
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    Outcome run;
    // When the spawn fails or qvrctl ends by a signal, status stays -1, and whatever reached the
    // files is still read.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            run.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = readAll(outPath);
    run.err = readAll(errPath);
    return run;
}

/* The one JSON object a --json command prints. */
picojson::object jsonOf(const Outcome &run)
{
    picojson::value value;
    const std::string problem = picojson::parse(value, run.out);
    if (!problem.empty() || !value.is<picojson::object>()) {
        ADD_FAILURE() << "not one JSON object: " << run.out << "\nstderr: " << run.err;
        // An empty object after the failure, so lookups on it then give "<missing>".
        return {};
    }
    return value.get<picojson::object>();
}

std::string text(const picojson::object &object, const std::string &key)
{
    auto found = object.find(key);
    // to_str turns every value into text: true into "true", the number 1 into "1", null into
    // "null", so tests compare strings only.
    return found == object.end() ? "<missing>" : found->second.to_str();
}

const picojson::object &member(const picojson::object &object, const std::string &key)
{
    static const picojson::object empty;
    auto found = object.find(key);
    return found != object.end() && found->second.is<picojson::object>() ? found->second.get<picojson::object>()
                                                                         : empty;
}

Device::Device(Link link, const std::string &role, std::vector<std::string> extra)
{
    const fs::path dir = test::freshDir("device");
    state_ = dir / "state.json";
    std::vector<std::string> args = {"--role", role, "--state", state_.string(), "--restart-ms", "0"};
    if (link == Link::Tcp) {
        const std::string address = test::uniqueLoopbackAddress();
        ::setenv("QVR_NET_DATA_PORT", std::to_string(kDataPort).c_str(), 1);
        // qvrsim listens on port 9100 of a fresh loopback address, and QVR_NET_DATA_PORT makes
        // qvrctl connect to that same port.
        args.insert(args.end(), {"--tcp", address + ":" + std::to_string(kDataPort)});
        port_ = "NET," + address;
    } else {
        static int next = 5;
        const std::string name = "COM" + std::to_string(next);
        fs::create_directories(platform::dosDevicesDir());
        // qvrsim's pseudo-terminal goes at com<n> in the dosdevices folder while qvrctl names it
        // COM<n>, with n starting at 5 and counting up per device in this process.
        args.insert(args.end(), {"--pty", (platform::dosDevicesDir() / ("com" + std::to_string(next))).string()});
        ++next;
        port_ = "COM," + name + ",115200";
    }
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<test::QvrsimProcess>(args);
    // Not being ready within 10 s only leaves ready_ false; callers check ready().
    ready_ = sim_->waitReady(Deadline::afterMs(10000));
}

Outcome Device::run(std::vector<std::string> args, const std::string &input) const
{
    args.insert(args.begin(), {"--port", port_, "--json", "--timeout", "1000"});
    return qvrctl(args, input);
}

::testing::AssertionResult Device::stateWhere(const std::function<bool(const picojson::object &)> &condition,
                                              picojson::object *last) const
{
    return test::waitForState(state_, condition, last, Deadline::afterMs(10000));
}

::testing::AssertionResult Device::settled(picojson::object *state) const
{
    static int markers = 0;
    // A count per process makes each marker new, so an earlier marker still on the display cannot
    // satisfy the wait.
    const std::string marker = "marker " + std::to_string(++markers);
    const Outcome shown = run({"text", marker});
    if (shown.status != 0)
        return ::testing::AssertionFailure() << "the marker was not sent: " << shown.err;
    // The display adds a text to what it shows unless told to clear it.
    return stateWhere([&](const picojson::object &s) { return text(s, "text").ends_with(marker); }, state);
}

} // namespace qvr::cli
