// qvrctl as an operator runs it: the program from the program folder against qvrsim over a
// pseudo-terminal and over TCP, as a display and as a printer relaying to one. What reached the
// device is read from qvrsim's state snapshot.
#include "platform/deadline.h"
#include "platform/dosdevices.h"
#include "platform/folders.h"
#include "tests/qvrctl_runner.h"
#include "tests/support/qvrsim_process.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvr::cli {
namespace {

namespace fs = std::filesystem;
using platform::Deadline;

enum class Role { Display, Printer };

struct Setup {
    Link link;
    Role role;
};

// Gives names such as "PtyDisplay" and "TcpPrinter".
std::string setupName(const ::testing::TestParamInfo<Setup> &info)
{
    return std::string(info.param.link == Link::Pty ? "Pty" : "Tcp") +
           (info.param.role == Role::Display ? "Display" : "Printer");
}

// Each test runs once per link and role; start() builds the device for the current pair and
// connection() gives the expected connection field.
class QvrctlDevice : public ::testing::TestWithParam<Setup> {
protected:
    std::unique_ptr<Device> start(std::vector<std::string> extra = {})
    {
        auto device = std::make_unique<Device>(GetParam().link, GetParam().role == Role::Display ? "display" : "printer",
                                               std::move(extra));
        // EXPECT rather than ASSERT, since this helper returns a value; the test goes on with the
        // device.
        EXPECT_TRUE(device->ready());
        return device;
    }
    const char *connection() const { return GetParam().role == Role::Display ? "direct" : "printer"; }
};

TEST_P(QvrctlDevice, IdentifyNamesTheModelAndTheConnection)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    // qvrsim reports the model given here, and identify must pass it on.
    auto device = start({"--model", "QV-R30"});
    const Outcome run = device->run({"identify"});
    EXPECT_EQ(run.status, 0) << run.err;
    const picojson::object json = jsonOf(run);
    EXPECT_EQ(text(json, "command"), "identify");
    EXPECT_EQ(text(json, "result"), "1");
    EXPECT_EQ(text(json, "ok"), "true");
    EXPECT_EQ(text(json, "model"), "QV-R30");
    EXPECT_EQ(text(json, "connection"), connection());
}

TEST_P(QvrctlDevice, InfoReportsTheDisplaysTexts)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    // These texts reach qvrctl only when it talks to the display directly.
    auto device = start({"--firmware", "2.31", "--serial", "SN-77", "--language", "Deutsch"});
    const Outcome run = device->run({"info"});
    EXPECT_EQ(run.status, 0) << run.err;
    const picojson::object json = jsonOf(run);
    // With no --model, QV-R70 is the model qvrsim reports.
    EXPECT_EQ(text(json, "model"), "QV-R70");
    // Through a printer only the model is known, as in the window's header.
    const bool direct = GetParam().role == Role::Display;
    EXPECT_EQ(text(json, "firmware"), direct ? "2.31" : "");
    EXPECT_EQ(text(json, "serial"), direct ? "SN-77" : "");
    EXPECT_EQ(text(json, "language"), direct ? "Deutsch" : "");
}

TEST_P(QvrctlDevice, TextShowsOnTheDisplay)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    auto device = start();
    const Outcome run = device->run({"text", "Total 9.99"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(text(jsonOf(run), "command"), "text");
    // In both roles the text must end up on the simulated display.
    EXPECT_TRUE(device->stateWhere([](const picojson::object &state) { return text(state, "text") == "Total 9.99"; }));
    if (GetParam().role == Role::Printer) {
        // With the printer, the wait goes on until it no longer routes its output to the display.
        EXPECT_TRUE(device->stateWhere(
            [](const picojson::object &state) { return text(state, "routed_to_display") == "false"; }))
            << "the printer's output is handed back";
    }
}

TEST_P(QvrctlDevice, CurrentSettingsStepsThroughTheDisplaysPages)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    auto device = start();
    const Outcome last = device->run({"current-settings", "last"});
    EXPECT_EQ(last.status, 0) << last.err;
    picojson::object state;
    // The page is read only once it is no longer null; picojson keeps numbers as double, so the
    // last page is a double above 0.
    ASSERT_TRUE(device->stateWhere([](const picojson::object &s) { return text(s, "settings_page") != "null"; }, &state));
    const double lastPage = state["settings_page"].get<double>();
    EXPECT_GT(lastPage, 0);
    EXPECT_EQ(device->run({"current-settings", "first"}).status, 0);
    // "first" goes back to page 0.
    EXPECT_TRUE(device->stateWhere([](const picojson::object &s) { return text(s, "settings_page") == "0"; }));
    // Each later run steps on from the page shown: nothing resets the display between them.
    EXPECT_EQ(device->run({"current-settings", "next"}).status, 0);
    EXPECT_TRUE(device->stateWhere([](const picojson::object &s) { return text(s, "settings_page") == "1"; }));
    EXPECT_EQ(device->run({"current-settings", "next"}).status, 0);
    EXPECT_TRUE(device->stateWhere([](const picojson::object &s) { return text(s, "settings_page") == "2"; }));
    EXPECT_EQ(device->run({"current-settings", "previous"}).status, 0);
    EXPECT_TRUE(device->stateWhere([](const picojson::object &s) { return text(s, "settings_page") == "1"; }));
}

TEST_P(QvrctlDevice, CurrentSettingsStepsWithKeysOnOneConnection)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    auto device = start();
    // Opened at the first page; unknown keys and blanks are passed over; q ends before the last n.
    const Outcome run = device->run({"current-settings"}, "n n x p n l f\nn q n");
    EXPECT_EQ(run.status, 0) << run.err;
    const picojson::object json = jsonOf(run);
    EXPECT_EQ(text(json, "steps"), "8");
    EXPECT_EQ(text(json, "failed_steps"), "0");
    EXPECT_TRUE(device->stateWhere([](const picojson::object &s) { return text(s, "settings_page") == "1"; }));
}

// Four setups: each link kind with a display and with a printer.
INSTANTIATE_TEST_SUITE_P(Links, QvrctlDevice,
                         ::testing::Values(Setup{Link::Pty, Role::Display}, Setup{Link::Pty, Role::Printer},
                                           Setup{Link::Tcp, Role::Display}, Setup{Link::Tcp, Role::Printer}),
                         setupName);

class QvrctlFailure : public ::testing::TestWithParam<Link> {};

// How each link meets a silent device is the engine's end-to-end tests' concern; here the operator's
// report of it.
TEST(QvrctlFailures, SilentDeviceGivesATimeOut)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    // Only the Pty link is used here; the failed run must still print its JSON object with the
    // failure.
    Device device(Link::Pty, "display", {"--fault", "silent"});
    ASSERT_TRUE(device.ready());
    const Outcome run = device.run({"info"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("time-out"), std::string::npos) << run.err;
    const picojson::object json = jsonOf(run);
    EXPECT_EQ(text(json, "ok"), "false");
    EXPECT_EQ(text(json, "result"), "-1002");
}

TEST_P(QvrctlFailure, PrinterWithoutDisplayIsNamed)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    // A printer with no display behind it; both commands must fail the same way, naming the
    // missing display.
    Device device(GetParam(), "printer-nodisplay");
    ASSERT_TRUE(device.ready());
    for (const char *command : {"identify", "selftest"}) {
        const Outcome run = device.run({command});
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_NE(run.err.find("no display behind the printer"), std::string::npos) << run.err;
        EXPECT_EQ(text(jsonOf(run), "result"), "-1003");
    }
}

// A code has one meaning: the model check's own code is not the "not supported" of the device side.
TEST(QvrctlFailures, UnknownModelHasItsOwnCodeAndName)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    // QV-R99 is a model qvrctl does not know, reached over TCP.
    Device device(Link::Tcp, "display", {"--model", "QV-R99"});
    ASSERT_TRUE(device.ready());
    const Outcome run = device.run({"identify"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("unknown model \"QV-R99\""), std::string::npos) << run.err;
    const picojson::object json = jsonOf(run);
    EXPECT_EQ(text(json, "result"), "-1110");
    EXPECT_EQ(text(json, "error"), "UNKNOWN_MODEL");
}

INSTANTIATE_TEST_SUITE_P(Links, QvrctlFailure, ::testing::Values(Link::Pty, Link::Tcp),
                         [](const ::testing::TestParamInfo<Link> &info) {
                             return std::string(info.param == Link::Pty ? "Pty" : "Tcp");
                         });

// The printer's log line for a display request it does not take as its own.
constexpr const char *kDisplayProbe = "unrecognised (not a command): 1F";

/* Lines of qvrsim's command log that start with `command`. */
std::size_t logged(const fs::path &log, const std::string &command)
{
    // rfind at position 0 is a starts-with test; each matching line counts one.
    std::istringstream lines(readAll(log));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.rfind(command, 0) == 0;
    return count;
}

// Probing a port as a display first costs a time-out when a printer answers there. Each test
// counts the display probes by the display's request that reaches the printer unrouted (1F ...), which
// the printer's log shows as not a command of its own.
TEST(QvrctlPortMemory, WhatAnsweredIsTriedFirstNextTime)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    const fs::path log = test::freshDir("memory") / "log";
    Device device(Link::Pty, "printer", {"--log", log.string()});
    ASSERT_TRUE(device.ready());
    const Outcome first = device.run({"identify"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(text(jsonOf(first), "connection"), "printer");
    // The probe count after the first run is the baseline the later runs must not raise.
    const std::size_t probes = logged(log, kDisplayProbe);
    EXPECT_EQ(probes, 1u) << "a port not known yet is tried as a display first";

    const Outcome listed = qvrctl({"--json", "ports", "serial"});
    picojson::object json = jsonOf(listed);
    ASSERT_TRUE(json["saved"].is<picojson::array>()) << listed.out;
    bool remembered = false;
    for (const picojson::value &port : json["saved"].get<picojson::array>()) {
        const picojson::object &saved = port.get<picojson::object>();
        // port() reads like "COM,COM5,115200", so a saved entry matches when ",<name>," occurs in
        // it and it records a printer connection to a QV-R70.
        remembered = remembered || (device.port().find("," + text(saved, "name") + ",") != std::string::npos &&
                                    text(saved, "connection") == "printer" && text(saved, "device") == "QV-R70");
    }
    EXPECT_TRUE(remembered) << listed.out;

    for (const char *again : {"identify", "info"})
        EXPECT_EQ(device.run({again}).status, 0) << again;
    // An unchanged count shows the saved printer connection was tried first both times and no
    // display probe was made.
    EXPECT_EQ(logged(log, kDisplayProbe), probes) << "the printer was tried first, and answered";
}

TEST(QvrctlPortMemory, PortHintSaysWhatAnswers)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    const fs::path log = test::freshDir("hint") / "log";
    Device device(Link::Tcp, "printer", {"--log", log.string()});
    ASSERT_TRUE(device.ready());
    // The trailing ",printer" hint sends qvrctl straight to the printer, so the log shows no
    // display probe.
    const Outcome hinted = qvrctl({"--json", "--timeout", "1000", "--port", device.port() + ",printer", "identify"});
    EXPECT_EQ(hinted.status, 0) << hinted.err;
    EXPECT_EQ(text(jsonOf(hinted), "connection"), "printer");
    EXPECT_EQ(logged(log, kDisplayProbe), 0u);
    // A wrong hint is the only way tried.
    const Outcome wrong = qvrctl({"--json", "--timeout", "1000", "--port", device.port() + ",direct", "identify"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(text(jsonOf(wrong), "ok"), "false");
}

TEST(Qvrctl, WithoutPortOrSavedPortIsAUsageError)
{
    // A machine root of its own: other tests' runs have saved their ports.
    const std::string root = test::root().string();
    ::setenv("QVR_ROOT", test::freshDir("nothing-saved").c_str(), 1);
    // qvrctl inherits QVR_ROOT pointing at an empty folder, so no saved port exists; the old root
    // is set back before any check.
    const Outcome run = qvrctl({"identify"});
    ::setenv("QVR_ROOT", root.c_str(), 1);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("no saved port"), std::string::npos) << run.err;
}

TEST(Qvrctl, UsageErrorsGiveTwo)
{
    // No device is started for these; each must be refused with exit 2 and the usage text on
    // standard error.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"nosuch"},
        {"--timeout", "0", "info"},
        {"--port", "FOO,x", "identify"},
        {"--port", "COM", "identify"},
        {"--port", "COM,COM5", "text"},
        {"--port", "COM,COM5", "text", "a", "b"},
        {"--port", "COM,COM5", "slideshow", "go"},
        {"--port", "COM,COM5", "current-settings", "up"},
        {"--port", "COM,COM5", "identify", "extra"},
        {"ports", "floppy"},
        {"record", "file.BAK"},
        {"record", "file.BAK", "text", "hello"},
        {"record", "file.BAK", "info"},
        {"apply"},
    };
    for (const auto &args : cases) {
        const Outcome run = qvrctl(args);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args) << "\n" << run.err;
        EXPECT_NE(run.err.find("usage:"), std::string::npos) << ::testing::PrintToString(args);
    }
}

TEST(Qvrctl, HelpForTheToolAndEachCommand)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"identify", "--help"}, {"text", "--help"}, {"record", "--help"}, {"apply", "--help"},
        {"current-settings", "--help"},
    };
    for (const auto &args : cases) {
        const Outcome run = qvrctl(args);
        EXPECT_EQ(run.status, 0) << ::testing::PrintToString(args);
        // rfind at 0 checks that standard output starts with "usage: ", and help exits with 0.
        EXPECT_EQ(run.out.rfind("usage: ", 0), 0u) << run.out;
    }
}

TEST(Qvrctl, PortsListsTheSerialPortOfADisplay)
{
    Device device(Link::Pty, "display");
    ASSERT_TRUE(device.ready());
    // ports serial must list the display's pseudo-terminal under its COM name.
    const Outcome run = qvrctl({"--json", "ports", "serial"});
    EXPECT_EQ(run.status, 0) << run.err;
    picojson::object json = jsonOf(run);
    ASSERT_TRUE(json["ports"].is<picojson::array>());
    bool listed = false;
    for (const picojson::value &port : json["ports"].get<picojson::array>())
        listed = listed || (port.is<picojson::object>() && text(port.get<picojson::object>(), "name") == "COM5");
    EXPECT_TRUE(listed) << run.out;
}

TEST(Qvrctl, PortThatIsNotThereFailsBeforeAnythingIsSent)
{
    // No COM250 link exists, so the open fails with exit 1 and the port named in the error.
    const Outcome run = qvrctl({"--json", "--port", "COM,COM250", "identify"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("COM250"), std::string::npos) << run.err;
    EXPECT_EQ(text(jsonOf(run), "ok"), "false");
}

TEST(Qvrctl, OpenFailuresNameTheCause)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    fs::create_directories(platform::dosDevicesDir());
    // COM8's link points at a node that does not exist; the NET case uses a fresh loopback address
    // nobody listens on.
    fs::create_symlink("/nonexistent-device-node", platform::dosDevicesDir() / "com8");
    struct Case {
        std::string port;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"COM,COM8", "the serial port COM8 is not there"},
        {"NET," + test::uniqueLoopbackAddress(), "nothing answers on the network port"}, // nothing listens there
    };
    for (const Case &c : cases) {
        const Outcome run = qvrctl({"--json", "--port", c.port, "identify"});
        EXPECT_EQ(run.status, 1) << c.port;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
        // Both causes share result -71; only the message tells them apart.
        EXPECT_EQ(text(jsonOf(run), "result"), "-71");
    }
}

TEST(Qvrctl, DamagedSettingsFileIsRefusedBeforeTheDeviceIsTouched)
{
    const fs::path dir = test::freshDir("damaged");
    const fs::path file = dir / "settings.BAK";
    // record runs without --port and writes the selftest settings to the file, which must exceed
    // 256 bytes.
    ASSERT_EQ(qvrctl({"record", file.string(), "selftest"}).status, 0);
    std::string bytes = readAll(file);
    ASSERT_GT(bytes.size(), 256u);
    bytes.back() ^= 0x01; // a payload byte no longer matches the check sum
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    // COM250 does not exist, so an attempt to open it would also end with 1; the word "damaged"
    // shows the file was checked first.
    const Outcome run = qvrctl({"--port", "COM,COM250", "apply", file.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("damaged"), std::string::npos) << run.err;
}

} // namespace
} // namespace qvr::cli
