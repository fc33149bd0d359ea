// The memory switch rows end to end: the real engine, communicator and libPortLink.so in front of
// qvrsim on a pseudo-terminal. The switches the device holds are checked in its state snapshot.
#include "app/client/communicator.h"
#include "app/engine/qvr_engine.h"
#include "app/engine/result_codes.h"
#include "app/shell/json_parser.h"
#include "app/shell/model_info.h"
#include "lang/lang_res_mgr.h"
#include "pages/dipconfig/memory_switch_rows.h"
#include "pages/dipconfig/memory_switch_step_handler.h"
#include "platform/deadline.h"
#include "platform/dosdevices.h"
#include "tests/support/qvrsim_process.h"
#include "tests/support/sim_files.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace qvr::pages {
namespace {

namespace fs = std::filesystem;
using app::kResultOk;
using platform::Deadline;

using Switches = std::map<std::string, std::string>; // switch number -> bits, bit 8 first

class MemorySwitchEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        QVR_REQUIRE_PRIVATE_NETWORK();
        const fs::path dir = test::freshDir("msw-e2e");
        state_ = dir / "state.json";
        const fs::path initial = dir / "initial.json";
        std::ofstream(initial) << R"({"memory_switches": {"5": "00111111", "9": "00000011", "10": "00000101",
                                    "11": "00000000", "12": "00000001"}})";
        fs::create_directories(platform::dosDevicesDir());
        sim_ = std::make_unique<test::QvrsimProcess>(std::vector<std::string>{
            "--pty", (platform::dosDevicesDir() / "com5").string(), "--state", state_.string(), "--state-in",
            initial.string(), "--restart-ms", "0"});
        ASSERT_TRUE(sim_->waitReady(Deadline::afterMs(10000)));
        comm::PortRecord port = comm::freshPortRecord();
        comm::setPortText(port.PortTypeName, std::string_view("COM"));
        comm::setPortText(port.PortName, std::string_view("COM5"));
        port.PortType = comm::kPortSerial;
        port.SerialSpeed = 115200;
        ASSERT_EQ(communicator().SelectPort(&port), kResultOk);
        ASSERT_EQ(communicator().Open(0), kResultOk) << communicator().LastOpenError();
        engine_.SetCommunicator(&communicator());

        const fs::path data = QVR_DATA_SOURCE_DIR;
        lang::CLangResMgr texts;
        ASSERT_TRUE(texts.OpenLanguageFile(data / "LANG", 0x0409, 0x0409));
        ASSERT_TRUE(texts.LoadSection(kMemorySwitchSection));
        shell::CModelInfoManager model;
        model.SetModelFolder(data.u16string());
        ASSERT_TRUE(model.LoadModel("QV-R70"));
        rows_.Build(model, texts);
        ASSERT_EQ(rows_.RowCount(), 6u);
    }
    void TearDown() override
    {
        communicator().Close();
        sim_.reset();
    }

    /* Waits until the device's snapshot shows these switch values. */
    ::testing::AssertionResult holds(const Switches &expected)
    {
        std::string last;
        const auto allHeld = [&](const test::SimState &state) {
            const auto switches = state.find("memory_switches");
            last.clear();
            bool all = true;
            for (const auto &[number, bits] : expected) {
                std::string held;
                if (switches != state.end() && switches->second.is<picojson::object>()) {
                    const auto &table = switches->second.get<picojson::object>();
                    if (const auto entry = table.find(number); entry != table.end() && entry->second.is<std::string>())
                        held = entry->second.get<std::string>();
                }
                last += number + "=" + held + " ";
                all = all && held == bits;
            }
            return all;
        };
        if (test::waitForState(state_, allHeld))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the device holds " << last;
    }

    /* One communicator for the whole process, as the program keeps its library object for the run. */
    static app::CCommunicator &communicator()
    {
        static app::CCommunicator shared;
        return shared;
    }

    fs::path state_;
    std::unique_ptr<test::QvrsimProcess> sim_;
    app::CQVREngine engine_;
    CMemorySwitchRows rows_;
};

TEST_F(MemorySwitchEndToEnd, SaveWritesTheChoicesAndTheBackupDataRestoresTheSwitches)
{
    // The backup's read: every row's switch, kept as one command.
    std::uint32_t size = 0;
    ASSERT_EQ(rows_.ReadBackupData(engine_, size), kResultOk);
    app::ByteVector backup(size);
    ASSERT_EQ(rows_.CopyBackupData(backup.data(), size), kResultOk);
    app::ByteVector expected = {0x1F, 0x28, 0x45, 0x37, 0x00, 0x03};
    for (const char *part : {"\x09" "00000011", "\x0A" "00000101", "\x0B" "00000000", "\x0C" "00000001",
                             "\x05" "00111111", "\x05" "00111111"})
        expected.insert(expected.end(), part, part + 9);
    EXPECT_EQ(backup, expected);

    // The save's steps 21 and 23 around the user-setting mode, as the batch save runs them.
    ASSERT_TRUE(rows_.SelectOptionValue(1, 2)); // character set: Germany
    ASSERT_TRUE(rows_.SelectOptionValue(4, 0)); // USB class: vendor (bit 5 off)
    ASSERT_TRUE(rows_.SelectOptionValue(5, 1)); // display direction: rotated (bit 8 on)
    MemorySwitchStepHandler handler(rows_, engine_);
    ASSERT_EQ(handler.AnswerBatchStep(app::kStepSwitchCheck, -1102), kResultOk);
    ASSERT_EQ(engine_.SetUserSettingMode(true), kResultOk);
    EXPECT_EQ(handler.AnswerBatchStep(app::kStepSwitchWrite, 1), kResultOk);
    ASSERT_EQ(engine_.SetUserSettingMode(false), kResultOk);
    // The other bits of switch 5 are kept.
    EXPECT_TRUE(holds({{"5", "10101111"}, {"9", "00000011"}, {"10", "00000010"}, {"11", "00000000"}}));

    std::vector<std::optional<std::int32_t>> values;
    ASSERT_EQ(rows_.ReadDisplayValues(engine_, values), kResultOk);
    EXPECT_EQ(values, (std::vector<std::optional<std::int32_t>>{3, 2, 0, 1, 0, 1}));

    // Replaying the backup data inside the user-setting mode brings back the switches read before.
    ASSERT_EQ(engine_.SetUserSettingMode(true), kResultOk);
    ASSERT_EQ(engine_.SendCommandBytes(backup), kResultOk);
    ASSERT_EQ(engine_.SetUserSettingMode(false), kResultOk);
    EXPECT_TRUE(holds({{"5", "00111111"}, {"9", "00000011"}, {"10", "00000101"}, {"12", "00000001"}}));
}

} // namespace
} // namespace qvr::pages
