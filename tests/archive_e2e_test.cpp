// The backup and restore jobs end to end: the display manager, the real communicator and
// libPortLink.so in front of qvrsim over a pseudo-terminal. A backup of one virtual display is
// restored into a fresh one; the displays' state snapshots show what arrived.
#include "app/client/communicator.h"
#include "app/engine/qvr_engine.h"
#include "app/engine/qvr_manager.h"
#include "app/engine/result_codes.h"
#include "pages/archive/archive_jobs.h"
#include "pages/archive/backup.h"
#include "pages/archive/restore.h"
#include "platform/deadline.h"
#include "platform/dosdevices.h"
#include "tests/support/qvrsim_process.h"
#include "tests/support/sim_files.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qvr::archive {
namespace {

namespace fs = std::filesystem;
using app::ByteVector;
using platform::Deadline;

using State = picojson::object;

class ArchiveEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        QVR_REQUIRE_PRIVATE_NETWORK();
        manager_.AttachCommunicator(&communicator());
    }
    void TearDown() override
    {
        communicator().Close();
        sim_.reset();
    }

    /* Starts a virtual display on COM8 (behind a relaying printer when throughPrinter) with a
     * fresh state file and selects that port. */
    void startDisplay(const std::string &name, std::vector<std::string> extra, bool throughPrinter = false)
    {
        communicator().Close();
        sim_.reset();
        const fs::path dir = test::freshDir(name);
        log_ = dir / "commands.log";
        state_ = dir / "state.json";
        fs::create_directories(platform::dosDevicesDir());
        std::vector<std::string> args = {"--log", log_.string(), "--state", state_.string(), "--pty",
                                         (platform::dosDevicesDir() / "com8").string(), "--restart-ms", "0",
                                         "--role", throughPrinter ? "printer" : "display"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<test::QvrsimProcess>(args);
        ASSERT_TRUE(sim_->waitReady(Deadline::afterMs(10000)));
        port_ = comm::freshPortRecord();
        comm::setPortText(port_.PortTypeName, std::string_view("COM"));
        comm::setPortText(port_.PortName, std::string_view("COM8"));
        port_.PortType = comm::kPortSerial;
        port_.SerialSpeed = 115200;
        port_.DeviceType = throughPrinter ? comm::kDeviceTypePrinter : comm::kDeviceTypeDisplay;
        ASSERT_EQ(communicator().SelectPort(&port_), app::kResultOk);
        // The state file appears with the first command; send something harmless.
        ASSERT_EQ(manager_.OpenDevice(), app::kResultOk);
        ASSERT_EQ(manager_.RouteToDisplay(true), app::kResultOk);
        ASSERT_EQ(manager_.GetDisplayEngine()->ClearScreen(), app::kResultOk);
        ASSERT_EQ(manager_.RouteToDisplay(false), app::kResultOk);
        manager_.CloseDevice();
    }

    /* The display's state snapshot once condition holds for it; empty at the deadline. */
    State stateOnce(const std::function<bool(const State &)> &condition)
    {
        State state;
        return test::waitForState(state_, condition, &state) ? state : State();
    }

    /* How many times the display's command log names this command. */
    std::size_t logged(const std::string &what)
    {
        std::ifstream in(log_);
        std::stringstream all;
        all << in.rdbuf();
        const std::string text = all.str();
        std::size_t count = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++count;
        return count;
    }

    static app::CCommunicator &communicator()
    {
        static app::CCommunicator shared; // the program keeps one library object for the run
        return shared;
    }

    ProgressFn recordProgress()
    {
        return [this](int percent) { progress_.push_back(percent); };
    }

    app::CQVRManager manager_;
    comm::PortRecord port_{};
    std::unique_ptr<test::QvrsimProcess> sim_;
    fs::path log_;
    fs::path state_;
    std::vector<int> progress_;
};

std::string text(const State &state, const std::string &key)
{
    auto it = state.find(key);
    return it != state.end() && it->second.is<std::string>() ? it->second.get<std::string>() : std::string();
}

/* The settings a page gives: a memory switch command recorded by an engine in collect mode. */
BackupDataSource switchSource(std::uint8_t number, const char bitsBit8First[9])
{
    app::MemorySwitchRecord record{number};
    for (int i = 0; i < 8; ++i)
        record[static_cast<std::size_t>(8 - i)] = static_cast<std::uint8_t>(bitsBit8First[i]);
    app::CQVREngine recorder;
    recorder.SetCollectMode(true);
    recorder.SetMemorySwitches({record});
    std::uint32_t size = 0;
    recorder.GetCollectedCommands(nullptr, 0, &size);
    auto bytes = std::make_shared<ByteVector>(size);
    recorder.GetCollectedCommands(bytes->data(), size, &size);
    return {[bytes](std::uint32_t &out) {
                out = static_cast<std::uint32_t>(bytes->size());
                return app::kResultOk;
            },
            [bytes](std::span<std::uint8_t> out) {
                std::copy(bytes->begin(), bytes->end(), out.begin());
                return app::kResultOk;
            }};
}

/* The display on the port, or behind a relaying printer. */
class ArchiveConnections : public ArchiveEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(ArchiveConnections, BackupRestoredIntoAFreshDisplayGivesTheSameUserDataAndSwitches)
{
    const bool throughPrinter = GetParam();
    ASSERT_NO_FATAL_FAILURE(startDisplay("source", {"--userdata-size", "20000", "--block", "4096"}, throughPrinter));
    const State before = stateOnce([](const State &s) { return s.count("userdata_sha256") > 0; });
    ASSERT_FALSE(before.empty());
    const auto &switches = before.at("memory_switches").get<picojson::object>();
    ASSERT_FALSE(switches.empty());
    const std::string switchNumber = switches.begin()->first;
    const std::string wanted = switches.begin()->second.get<std::string>() == "10100101" ? "01011010" : "10100101";

    const fs::path target = test::freshDir("files") / "QV-R70_202612130400.BAK";
    CBakFileV2 loaded;
    ASSERT_EQ(runBackupJob(manager_, target, "QV-R70",
                           {switchSource(static_cast<std::uint8_t>(std::stoi(switchNumber)), wanted.c_str())}, loaded,
                           recordProgress()),
              app::kResultOk);
    EXPECT_EQ(progress_.back(), 100);
    std::vector<std::uint8_t> groups;
    for (const CBakFileV2::Entry &e : loaded.entries())
        groups.push_back(e.group);
    EXPECT_EQ(groups, (std::vector<std::uint8_t>{kGroupPrepare, kGroupSettings, kGroupUserData, kGroupEnd, 0}));
    Bytes userData;
    ASSERT_EQ(loaded.ReadBlock(kGroupUserData, 1, userData), kBakOk);
    EXPECT_GT(userData.size(), 20000u); // the write command around the file
    EXPECT_LT(userData.size(), 20000u + 64u);
    // The source display was left out of the user-setting mode: it restarted.
    const State after = stateOnce([](const State &s) { return s.at("restarts").get<double>() >= 1; });
    ASSERT_FALSE(after.empty());
    EXPECT_FALSE(after.at("user_setting_mode").get<bool>());
    EXPECT_EQ(logged("read device file"), 1u);
    const std::string sourceSha = text(before, "userdata_sha256");

    ASSERT_NO_FATAL_FAILURE(startDisplay("fresh", {"--userdata-size", "10"}, throughPrinter));
    ASSERT_NE(text(stateOnce([](const State &) { return true; }), "userdata_sha256"), sourceSha);
    CBakFileV2 reloaded;
    ASSERT_EQ(reloaded.Load(target), kBakOk);
    EXPECT_EQ(runRestoreJob(manager_, reloaded, comm::kPortSerial, recordProgress(), app::RestartWait::UntilAnswered),
              app::kResultOk);
    // The job ends by handing a printer its output back: wait for that last step, not only the data.
    const State restored = stateOnce([&](const State &s) {
        return text(s, "userdata_sha256") == sourceSha && s.at("restarts").get<double>() >= 1 &&
               !s.at("user_setting_mode").get<bool>() &&
               (!throughPrinter || !s.at("routed_to_display").evaluate_as_boolean());
    });
    ASSERT_FALSE(restored.empty()) << "the user data did not arrive";
    EXPECT_EQ(restored.at("memory_switches").get<picojson::object>().at(switchNumber).get<std::string>(), wanted);
    EXPECT_EQ(restored.at("error_count").get<double>(), 0);
    if (throughPrinter) {
        EXPECT_FALSE(restored.at("routed_to_display").evaluate_as_boolean());
    }
}

INSTANTIATE_TEST_SUITE_P(Ports, ArchiveConnections, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "ThroughPrinter" : "Direct";
                         });

TEST_F(ArchiveEndToEnd, UserDataFileOverTheFirstBufferIsReadAgainAtItsSize)
{
    const std::uint32_t size = kUserDataFirstBuffer + 1000;
    ASSERT_NO_FATAL_FAILURE(startDisplay("large", {"--userdata-size", std::to_string(size), "--block", "65535"}));
    const fs::path target = test::freshDir("large-files") / "large.BAK";
    CBakFileV2 loaded;
    ASSERT_EQ(runBackupJob(manager_, target, "QV-R70", {}, loaded, {}), app::kResultOk);
    EXPECT_EQ(logged("read device file"), 2u);
    Bytes userData;
    ASSERT_EQ(loaded.ReadBlock(kGroupUserData, 1, userData), kBakOk);
    EXPECT_GT(userData.size(), size);
    EXPECT_LT(userData.size(), size + 64u);
}

} // namespace
} // namespace qvr::archive
