// The batch save's sequence against a recording manager and engine and scripted participants; file
// mode with the real display engine in collect mode and a real settings file.
#include "app/engine/batch_save.h"
#include "app/engine/qvr_engine.h"
#include "app/engine/result_codes.h"
#include "app/backup_format/bak_file.h"
#include "tests/support/idle_communicator.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace qvr::app {
namespace {

using Log = std::vector<std::string>;

/* Every engine operation the save uses is logged; the rest are never expected. */
class RecordingEngine final : public IQVREngine {
public:
    // The log is shared by reference with the manager, the printer information and the scripted
    // handlers, so one vector holds the interleaved order of every call across all the fakes.
    explicit RecordingEngine(Log &log) : log_(log) {}
    // Keyed by the name that call logs, such as "GetDisplayInformation". Any operation without an
    // entry answers kResultOk, so a test only lists the operations it wants to fail or to answer
    // differently.
    std::map<std::string, int> results; // operation -> result (default 1)

    int ClearScreen() override { return call("ClearScreen"); }
    int InitializeDisplay() override { return call("InitializeDisplay"); }
    int ExecuteSelfTest() override { return call("ExecuteSelfTest"); }
    int GetDisplayInformation(std::uint8_t, char *, std::size_t) override { return call("GetDisplayInformation"); }
    int ShowCurrentSettings(std::uint8_t) override { return call("ShowCurrentSettings"); }
    // Entering and leaving are logged under different names so a test can check that a switch
    // write is bracketed by both.
    int SetUserSettingMode(bool enter) override { return call(enter ? "EnterUserSetting" : "LeaveUserSetting"); }
    int SetMemorySwitches(const std::vector<MemorySwitchRecord> &) override { return call("SetMemorySwitches"); }
    int GetMemorySwitch(MemorySwitchRecord &) override { return call("GetMemorySwitch"); }
    int SetTextColor(const Rgb &) override { return call("SetTextColor"); }
    int SetBackgroundColor(std::uint8_t, const Rgb &) override { return call("SetBackgroundColor"); }
    int ExecuteControlM1() override { return call("ControlM1"); }
    int ExecuteControlM2() override { return call("ControlM2"); }
    // The on and off states get separate names because file mode and the log checks tell them
    // apart.
    int SetControlM3(bool on) override { return call(on ? "ControlM3(on)" : "ControlM3(off)"); }
    int SetSlideshowValueK1(std::uint8_t) override { return call("K1"); }
    int SetSlideshowRangeK2(std::uint8_t, std::uint8_t) override { return call("K2"); }
    int SetSlideshowRunning(bool) override { return call("SlideshowRunning"); }
    int SetSlideshowInterval(std::uint8_t) override { return call("SlideshowInterval"); }
    int SetSlideshowFlagK5(bool) override { return call("K5"); }
    int DeleteAllNvImages() override { return call("DeleteAllNvImages"); }
    int DeleteNvImage(const ImageKey &) override { return call("DeleteNvImage"); }
    int DeleteAllSlideshowImages() override { return call("DeleteAllSlideshowImages"); }
    int DeleteBackgroundFrame() override { return call("DeleteBackgroundFrame"); }
    int RegisterNvImage(const ImageKey &, const ByteVector &) override { return call("RegisterNvImage"); }
    int RegisterSlideshowImage(std::uint8_t, const ByteVector &) override { return call("RegisterSlideshowImage"); }
    int RegisterBackgroundFrame(const ByteVector &) override { return call("RegisterBackgroundFrame"); }
    int PlaceNvImage(const ImageKey &, std::uint16_t, std::uint16_t, std::uint8_t, std::uint16_t,
                     std::uint16_t) override { return call("PlaceNvImage"); }
    int PreviewNvImages(std::uint8_t) override { return call("PreviewNvImages"); }
    int ClearNvArea(std::uint8_t) override { return call("ClearNvArea"); }
    int WriteDeviceFile(const std::string &, const std::string &, const ByteVector &) override
    {
        return call("WriteDeviceFile");
    }
    int ReadDeviceFile(const std::string &, const std::string &, std::uint8_t *, std::uint32_t,
                       std::uint32_t *) override { return call("ReadDeviceFile"); }
    int DisplayText(const std::string &, bool) override { return call("DisplayText"); }
    // Logged directly rather than through call, so results cannot change it and it returns
    // nothing.
    void SetCollectMode(bool on) override { log_.push_back(on ? "CollectOn" : "CollectOff"); }
    // Reports an empty collection: the size is set to zero and false is returned.
    bool GetCollectedCommands(std::uint8_t *, std::uint32_t, std::uint32_t *size) override
    {
        *size = 0;
        return false;
    }
    int SendCommandBytes(const ByteVector &) override { return call("SendCommandBytes"); }
    // The value is part of the entry, so "SetTimeout(-1)" can serve as a marker for where the save
    // restores the time-out, and "SetTimeout(500)" or "SetTimeout(150000)" can be found.
    void SetTimeout(int ms) override { log_.push_back("SetTimeout(" + std::to_string(ms) + ")"); }
    void SetWaitForReply(bool on) override { log_.push_back(on ? "WaitForReply(on)" : "WaitForReply(off)"); }

private:
    // Logs before looking up the result, so a failing operation still appears in the log at its
    // place in the sequence.
    int call(const std::string &name)
    {
        log_.push_back(name);
        auto found = results.find(name);
        return found == results.end() ? kResultOk : found->second;
    }
    Log &log_;
};

// Only the name query is logged. The fixed name lets the save's printer path run without a real
// printer.
class RecordingPrinterInformation final : public IPrinterInformation {
public:
    explicit RecordingPrinterInformation(Log &log) : log_(log) {}
    int QueryPrinterInfo(std::uint8_t, ByteVector &) override { return kResultOk; }
    int QueryPrinterName(std::string &out) override
    {
        log_.push_back("QueryPrinterName");
        out = "RK-M30";
        return kResultOk;
    }

private:
    Log &log_;
};

// Gives the save the recording printer information. Device information is null and the other
// operations succeed without logging.
class RecordingPrinter final : public IPrinterEngine {
public:
    explicit RecordingPrinter(Log &log) : info_(log) {}
    IPrinterInformation *GetPrinterInformation() override { return &info_; }
    IDeviceInformation *GetPrinterDeviceInformation() override { return nullptr; }
    int SelectPeripheral(bool) override { return kResultOk; }
    int ForwardBytes(const ByteVector &, int) override { return kResultOk; }

private:
    RecordingPrinterInformation info_;
};

// Drives the save's connection path: openResults scripts the opens, direct chooses between a
// direct display and one reached through a printer, and behindPrinter says whether a display sits
// behind that printer.
class RecordingManager final : public IQVRManager {
public:
    RecordingManager(Log &log, IQVREngine &engine) : log_(log), engine_(engine), printer_(log) {}
    // For example, {kResultPortInUse} makes the first open fail and the second succeed.
    std::deque<int> openResults; // one per OpenDevice; 1 once they run out
    bool direct = true;
    bool behindPrinter = true;

    int IdentifyDevice(const comm::PortRecord *) override { return kResultOk; }
    // Each call takes the front scripted result. Once the queue is empty, every further open
    // succeeds.
    int OpenDevice() override
    {
        log_.push_back("Open");
        if (openResults.empty())
            return kResultOk;
        int r = openResults.front();
        openResults.pop_front();
        return r;
    }
    int CloseDevice() override
    {
        log_.push_back("Close");
        return kResultOk;
    }
    int RouteToDisplay(bool display) override
    {
        // The two routes get distinct entries, so tests can check that the save routes back to the
        // printer after the display work.
        log_.push_back(display ? "Route(display)" : "Route(printer)");
        return kResultOk;
    }
    int ReadDeviceModelName(std::u16string &) override { return kResultOk; }
    bool CheckDisplaySupport() override { return true; }
    bool IsDirectConnection() override { return direct; }
    bool IsDisplayBehindPrinter() override { return behindPrinter; }
    IQVREngine *GetDisplayEngine() override { return &engine_; }
    IPrinterEngine *GetPrinterEngine() override { return &printer_; }
    void SetSupportKey(const std::string &) override {}

private:
    Log &log_;
    IQVREngine &engine_;
    RecordingPrinter printer_;
};

// Send and Receive always fail, so nothing in these cases depends on real traffic. The selected
// port's type is what chooses the serial or Bluetooth restart wait.
class PortCommunicator final : public test::IdleCommunicator {
public:
    int portType = comm::kPortSerial;
    int Send(const std::uint8_t *, std::uint32_t, int) override { return kResultCommFailed; }
    int Receive(std::uint8_t *, std::uint32_t, std::uint32_t *, int) override { return kResultCommFailed; }
    int PurgeReceived() override { return kResultOk; }
    // Starts from a fresh record and sets only PortType, so every other field keeps the fresh
    // record's value.
    int GetSelectedPort(comm::PortRecord *out) override
    {
        *out = comm::freshPortRecord();
        out->PortType = portType;
        return kResultOk;
    }
};

/* A participant answering each step from its script (-1102 for a step it does not know). */
class ScriptedHandler final : public IBatchStepHandler {
public:
    ScriptedHandler(Log &log, std::string name, std::map<int, int> answers)
        : log_(log), name_(std::move(name)), answers_(std::move(answers))
    {
    }
    // Logs "name:step", for example "page0:19", before answering. The second argument is ignored.
    int AnswerBatchStep(int step, int) override
    {
        log_.push_back(name_ + ":" + std::to_string(step));
        auto found = answers_.find(step);
        return found == answers_.end() ? kResultUnsupported : found->second;
    }

private:
    Log &log_;
    std::string name_;
    std::map<int, int> answers_;
};

// Gives the same answer to each of the page steps 18 to 23 the save asks of participants. Single
// entries are then overridden to script one failing or skipped step.
std::map<int, int> allSteps(int answer)
{
    return {{18, answer}, {19, answer}, {20, answer}, {21, answer}, {22, answer}, {23, answer}};
}

bool contains(const Log &log, const std::string &entry)
{
    return std::find(log.begin(), log.end(), entry) != log.end();
}

// log is declared before engine and manager, and members are built in declaration order, so the
// references both of them hold are valid when they are constructed.
class BatchSaveTest : public ::testing::Test {
protected:
    BatchSaveTest() : engine(log), manager(log, engine)
    {
        // Each virtual pause is added to slept and logged as "Sleep(ms)". This makes waits both
        // summable and visible in the sequence without real time passing.
        clock.onPause([this](std::chrono::milliseconds span) {
            slept += span.count();
            log.push_back("Sleep(" + std::to_string(span.count()) + ")");
        });
    }

    // Handlers are appended, not replaced, and are named page0, page1 and so on by their position.
    // Loops that call run more than once clear handlers first, otherwise old participants would
    // take part again.
    int run(std::vector<std::map<int, int>> scripts, bool fileMode = false)
    {
        for (std::size_t i = 0; i < scripts.size(); ++i)
            handlers.push_back(std::make_unique<ScriptedHandler>(log, "page" + std::to_string(i), scripts[i]));
        std::vector<IBatchStepHandler *> list;
        for (auto &h : handlers)
            list.push_back(h.get());
        BatchSaveOptions options;
        options.fileMode = fileMode;
        // A fresh folder for each run, so no settings file from an earlier run can affect this
        // one.
        options.settingsFile = test::freshDir("batch") / "settings.BAK";
        options.progress = [this](int p) { progress.push_back(p); };
        // Read when run is called, so a case loop can change restartWait between runs.
        options.restartWait = restartWait;
        options.saved = [this] { log.push_back("Saved"); };
        CBatchSave save(manager, communicator, list, options);
        return save.RunBatchSave();
    }

    Log log;
    RecordingEngine engine;
    RecordingManager manager;
    PortCommunicator communicator;
    std::vector<std::unique_ptr<ScriptedHandler>> handlers;
    std::vector<int> progress;
    long slept = 0;
    RestartWait restartWait = RestartWait::Fixed;
    test::ManualClock clock;
    // Declared after clock, so it is built after the clock it installs and destroyed before it.
    platform::ScopedClock useClock{clock};
};

TEST_F(BatchSaveTest, PagesWithNothingToDoGiveSixAndLeaveTheDisplayInitializedAndRoutedBack)
{
    // Not direct, so the display is reached through the printer.
    manager.direct = false;
    // Every participant answering 4 to every step ends with kBatchSavedWithoutSwitches instead of
    // kResultOk.
    EXPECT_EQ(run({allSteps(4), allSteps(4)}), kBatchSavedWithoutSwitches);
    // Everything from the time-out's restoration onward must follow in exactly this order:
    // initialize, route back, wait for replies, the one-second pause, close, then the saved
    // callback.
    auto at = std::find(log.begin(), log.end(), "SetTimeout(-1)");
    ASSERT_NE(at, log.end());
    EXPECT_EQ(Log(at, log.end()), (Log{"SetTimeout(-1)", "InitializeDisplay", "Route(printer)", "WaitForReply(on)",
                                       "Sleep(1000)", "Close", "Saved"}));
    EXPECT_FALSE(contains(log, "page0:19")) << "a 4 from the prepare step skips the data step";
    EXPECT_FALSE(contains(log, "EnterUserSetting"));
    // 50 appears twice and the values jump from 80 to 100. This is the progress path when the
    // data, switch and restart stages do nothing.
    EXPECT_EQ(progress, (std::vector<int>{5, 10, 20, 30, 40, 50, 50, 60, 70, 80, 100}));
}

TEST_F(BatchSaveTest, FullSaveThroughAPrinterReportsEveryStageAndWaitsForTheRestart)
{
    manager.direct = false;
    EXPECT_EQ(run({allSteps(1)}), kResultOk);
    // The fixed stages of a full save, including the drop from 85 back to 70. The restart-wait
    // ticks follow.
    std::vector<int> expected = {5, 10, 20, 30, 40, 50, 50, 60, 80, 85, 70, 80};
    // One tick per virtual second of the 20-second wait: 1000 ms gives 90 + 0 = 90, 2000 gives 91,
    // and 20000 gives 100, capped to 99. So the wait contributes twenty values from 90 to 99
    // before the final 100.
    for (int elapsed = 1000; elapsed <= 20000; elapsed += 1000)
        expected.push_back(std::min(99, 90 + elapsed / 2000));
    expected.push_back(100);
    EXPECT_EQ(progress, expected);
    // The 20-second restart wait plus the one-second pause before closing.
    EXPECT_EQ(slept, 20000 + 1000);

    // Keeps only the entries whose relative order matters, dropping routes, sleeps and other
    // engine calls.
    Log order;
    for (const std::string &entry : log)
        if (entry.rfind("page0:", 0) == 0 || entry.find("UserSetting") != std::string::npos ||
            entry == "QueryPrinterName" || entry == "ControlM1" || entry == "WaitForReply(off)" ||
            entry == "WaitForReply(on)" || entry == "Close" || entry == "SetTimeout(150000)")
            order.push_back(entry);
    // Step 22 is asked before step 21, and step 23 is the only step run inside user-setting mode.
    EXPECT_EQ(order, (Log{"Close", "SetTimeout(150000)", "WaitForReply(off)", "page0:18", "page0:19",
                          "QueryPrinterName", "page0:20", "ControlM1", "page0:22", "page0:21", "EnterUserSetting",
                          "page0:23", "LeaveUserSetting", "WaitForReply(on)", "Close"}));
    // The printer prints its own output again once the display has restarted.
    const auto left = std::find(log.begin(), log.end(), "LeaveUserSetting");
    // Searched from the point of leaving user-setting mode, so an earlier route to the printer
    // does not satisfy it.
    EXPECT_NE(std::find(left, log.end(), "Route(printer)"), log.end());
}

TEST_F(BatchSaveTest, RestartWaitDependsOnBluetoothAndTheCompletedPrepareStep)
{
    struct Case {
        int portType;
        int prepareAnswer;
        long restartMs;
    };
    // Serial waits 20000 ms. Bluetooth waits 120000 ms, but only when the prepare step completed
    // with 1; a prepare answer of 4 falls back to the 20000 ms wait.
    for (const Case &c : {Case{comm::kPortSerial, 1, 20000}, Case{comm::kPortBluetooth, 1, 120000},
                          Case{comm::kPortBluetooth, 4, 20000}}) {
        log.clear();
        handlers.clear();
        slept = 0;
        manager.direct = false;
        communicator.portType = c.portType;
        std::map<int, int> script = allSteps(1);
        // Overrides only the prepare step; every later step still answers 1.
        script[18] = c.prepareAnswer;
        EXPECT_EQ(run({script}), kResultOk);
        // Each expected restart wait has the closing one-second pause added on top.
        EXPECT_EQ(slept, c.restartMs + 1000) << "port type " << c.portType << ", prepare " << c.prepareAnswer;
    }
}

TEST_F(BatchSaveTest, RestartWaitUntilTheDisplayAnswersEndsAtItsAnswerOrTheCeiling)
{
    struct Case {
        const char *name;
        int answer;
        long restartMs;
        long questions;
    };
    // Polling asks the display once per virtual second. An immediate answer ends after 1000 ms and
    // one question; kResultTimeout every time runs to the 20000 ms ceiling after 20 questions.
    for (const Case &c : {Case{"answers at once", kResultOk, 1000, 1}, Case{"never answers", kResultTimeout, 20000, 20}}) {
        SCOPED_TRACE(c.name);
        log.clear();
        handlers.clear();
        slept = 0;
        manager.direct = false;
        // Set before run, which reads it into the options.
        restartWait = RestartWait::UntilAnswered;
        // The display-information query is what the wait polls, so its scripted answer decides
        // when the wait ends.
        engine.results["GetDisplayInformation"] = c.answer;
        EXPECT_EQ(run({allSteps(1)}), kResultOk);
        EXPECT_EQ(slept, c.restartMs + 1000);
        EXPECT_EQ(std::count(log.begin(), log.end(), "GetDisplayInformation"), c.questions);
        // The polling happens with a 500 ms time-out set.
        EXPECT_TRUE(contains(log, "SetTimeout(500)"));
    }
}

TEST_F(BatchSaveTest, DirectDisplayNeedsNoRestartWait)
{
    // Default manager is direct: the only pause is the closing second, and the printer name query
    // and reply toggling are skipped.
    EXPECT_EQ(run({allSteps(1)}), kResultOk);
    EXPECT_EQ(slept, 1000);
    EXPECT_FALSE(contains(log, "QueryPrinterName"));
    EXPECT_FALSE(contains(log, "WaitForReply(off)"));
}

TEST_F(BatchSaveTest, CombinesTheAnswersOfAllParticipants)
{
    struct Case {
        std::vector<int> answers;
        int combined;
    };
    // The combination rules: 4 and the unsupported answer mean nothing done, 1 beats nothing done,
    // and the first answer that is zero or below, other than -1102, wins over anything after it.
    // An empty list combines to 4.
    const std::vector<Case> cases = {
        {{}, 4},
        {{4, 4}, 4},
        {{-1102, -1102}, 4},
        {{-1002, 1}, -1002}, // a later success never hides an earlier failure
        {{-1002, -5000}, -1002}, // the first failure is the one reported
        {{1, 4}, 1},        // nothing to do never replaces a success
        {{1, -1102}, 1},
        {{1, -1002}, -1002},
        {{-1002, 4}, -1002}, // nor a failure
        {{4, -1002, -1102}, -1002},
    };
    for (const Case &c : cases) {
        std::vector<std::unique_ptr<ScriptedHandler>> owned;
        std::vector<IBatchStepHandler *> list;
        // Each participant is scripted for step 20 only, which is the step RunPageStep is asked
        // for below.
        for (int answer : c.answers) {
            owned.push_back(std::make_unique<ScriptedHandler>(log, "p", std::map<int, int>{{20, answer}}));
            list.push_back(owned.back().get());
        }
        // Placed last, so indices into owned still match indices into c.answers when looking up
        // the expected failed participant.
        list.push_back(nullptr); // a participant that is not there is skipped
        // Default options suffice, because only a single page step is run and not a whole save.
        CBatchSave save(manager, communicator, list, {});
        EXPECT_EQ(save.RunPageStep(20, 1), c.combined) << ::testing::PrintToString(c.answers);
        // Mirrors the rule for which participant is recorded as failed: the first answer of zero
        // or below that is not the unsupported answer. If there is none, nullptr is expected.
        auto firstFailure = std::find_if(c.answers.begin(), c.answers.end(), [](int a) { return a <= 0 && a != -1102; });
        EXPECT_EQ(save.failedParticipant(),
                  firstFailure == c.answers.end() ? nullptr : owned[firstFailure - c.answers.begin()].get())
            << ::testing::PrintToString(c.answers);
    }
}

TEST_F(BatchSaveTest, WithoutParticipantsTheSaveEndsAtItsFirstStep)
{
    manager.direct = false;
    // With no handlers the first page step combines to nothing done, yet the save ends with
    // kResultInvalid and never enters user-setting mode.
    EXPECT_EQ(run({}), kResultInvalid);
    EXPECT_FALSE(contains(log, "EnterUserSetting"));
    // The port is still closed as the last logged action.
    EXPECT_EQ(log.back(), "Close") << "the port is released";
}

TEST_F(BatchSaveTest, FailureInTheDataStepEndsTheSaveAndReleasesThePort)
{
    struct Case {
        bool direct;
        Log tail; // from the time-out's restoration on
    };
    // Both connection types restore the time-out, route back and close. Only the printer path also
    // turns replies back on.
    const std::vector<Case> cases = {
        {true, {"SetTimeout(-1)", "Route(printer)", "Close"}},
        {false, {"SetTimeout(-1)", "Route(printer)", "WaitForReply(on)", "Close"}},
    };
    for (const Case &c : cases) {
        log.clear();
        progress.clear();
        handlers.clear();
        manager.direct = c.direct;
        std::map<int, int> failing = allSteps(1);
        // Only the data step fails. The prepare step before it answers 1.
        failing[19] = kResultTimeout;
        EXPECT_EQ(run({failing}), kResultTimeout);
        // No later step is asked once the data step has failed.
        EXPECT_FALSE(contains(log, "page0:20"));
        auto at = std::find(log.begin(), log.end(), "SetTimeout(-1)");
        ASSERT_NE(at, log.end());
        EXPECT_EQ(Log(at, log.end()), c.tail) << "a failed save routes back, waits for replies again and closes";
        EXPECT_FALSE(contains(log, "Saved"));
        // Progress still ends at 100 on failure.
        EXPECT_EQ(progress.back(), 100);
    }
}

TEST_F(BatchSaveTest, FailureThenSuccessInTheSameStepEndsTheSave)
{
    std::map<int, int> failing = allSteps(1);
    failing[19] = kResultTimeout;
    // page1 answers 1 to step 19 after page0 failed it, but the combined failure still stops the
    // save before step 20.
    EXPECT_EQ(run({failing, allSteps(1)}), kResultTimeout);
    EXPECT_FALSE(contains(log, "page0:20"));
    EXPECT_FALSE(contains(log, "page1:20"));
}

TEST_F(BatchSaveTest, FailedSwitchWriteStillLeavesUserSettingMode)
{
    std::map<int, int> failing = allSteps(1);
    // Only the switch write fails, and it is run inside user-setting mode.
    failing[23] = kResultTimeout;
    EXPECT_EQ(run({failing}), kResultTimeout);
    auto enter = std::find(log.begin(), log.end(), "EnterUserSetting");
    ASSERT_NE(enter, log.end());
    // Leaving must come after entering, so the mode is never left open after a failed write.
    EXPECT_NE(std::find(enter, log.end(), "LeaveUserSetting"), log.end());
    EXPECT_EQ(log.back(), "Close");
}

TEST_F(BatchSaveTest, PrinterWithoutDisplayGivesMinus1003AndAsksNoParticipant)
{
    manager.direct = false;
    manager.behindPrinter = false;
    // The save stops before any participant is asked, with no retry of the open and no route to
    // the display.
    EXPECT_EQ(run({allSteps(1)}), kBatchNoDisplayBehindPrinter);
    EXPECT_FALSE(contains(log, "page0:18"));
    EXPECT_EQ(std::count(log.begin(), log.end(), "Open"), 1) << "no second attempt";
    EXPECT_EQ(log.back(), "Close") << "the port is released, nothing was routed";
    EXPECT_FALSE(contains(log, "Route(display)"));
}

TEST_F(BatchSaveTest, TwoFailedOpensASecondApartGiveTheOpenResult)
{
    // Both attempts fail, and the open's own result is returned instead of a batch-specific code.
    manager.openResults = {kResultPortInUse, kResultPortInUse};
    EXPECT_EQ(run({allSteps(1)}), kResultPortInUse);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Open"), 2);
    // The only pause is the one second between the two attempts; no closing pause happens.
    EXPECT_EQ(slept, 1000);
    EXPECT_FALSE(contains(log, "page0:18"));
}

TEST_F(BatchSaveTest, SecondOpenAttemptCanSucceed)
{
    // One scripted failure, then the queue is empty and the second open succeeds.
    manager.openResults = {kResultPortInUse};
    EXPECT_EQ(run({allSteps(1)}), kResultOk);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Open"), 2);
}

/* File mode with the real display engine: the stream lands in a settings file, no port is opened. */
class RecordingSlideshow final : public IBatchStepHandler {
public:
    // Answers only kStepWriteSettings, by calling the real engine, which in file mode collects the
    // command bytes instead of sending them.
    explicit RecordingSlideshow(IQVREngine &engine) : engine_(engine) {}
    int AnswerBatchStep(int step, int) override
    {
        return step == kStepWriteSettings ? engine_.SetSlideshowRunning(true) : kResultUnsupported;
    }

private:
    IQVREngine &engine_;
};

TEST(BatchSaveFileMode, WritesTheCollectedStreamIntoASettingsFileWithoutOpeningThePort)
{
    Log log;
    // A real CQVREngine, so the settings file holds the bytes the engine itself produces. The
    // recording manager still hands it out.
    CQVREngine engine;
    RecordingManager manager(log, engine);
    PortCommunicator communicator;
    RecordingSlideshow slideshow(engine);
    BatchSaveOptions options;
    options.fileMode = true;
    options.settingsFile = test::freshDir("filemode") / "settings.BAK";
    // Stored in the file header and read back below.
    options.modelName = "QV-R70";
    CBatchSave save(manager, communicator, {&slideshow}, options);
    ASSERT_EQ(save.RunBatchSave(), kResultOk);
    // The manager is never opened, routed or closed in file mode.
    EXPECT_TRUE(log.empty()) << "file mode touches no port: " << ::testing::PrintToString(log);

    archive::SettingsFileV1 file;
    ASSERT_EQ(archive::readSettingsFileV1(options.settingsFile, file), archive::kBakOk);
    EXPECT_EQ(file.modelName, "QV-R70");
    // The participant's command comes first, then the two control commands the save issues itself.
    // The check is on the exact byte sequence.
    const ByteVector expected = {0x1F, 0x28, 0x4B, 0x02, 0x00, 0x03, 0x01,  // slideshow running
                                 0x1F, 0x28, 0x4D, 0x02, 0x00, 0x01, 0x01,  // control M1
                                 0x1F, 0x28, 0x4D, 0x02, 0x00, 0x03, 0x01}; // control M3 on
    EXPECT_EQ(file.payload, expected);
}

TEST(BatchSaveFileMode, UnwritableSettingsFileGivesMinus42)
{
    Log log;
    CQVREngine engine;
    RecordingManager manager(log, engine);
    PortCommunicator communicator;
    BatchSaveOptions options;
    options.fileMode = true;
    // The "missing" folder is never created, so the file cannot be written and the save returns
    // kBatchFileNotWritten.
    options.settingsFile = test::freshDir("filemode") / "missing" / "settings.BAK";
    Log steps;
    // Its own log keeps the step queries out of log. An empty script answers kResultUnsupported to
    // every step.
    ScriptedHandler idle(steps, "idle", {}); // takes part in no step
    CBatchSave save(manager, communicator, {&idle}, options);
    EXPECT_EQ(save.RunBatchSave(), kBatchFileNotWritten);
    // The write failure also happens without any port activity.
    EXPECT_TRUE(log.empty());
}

} // namespace
} // namespace qvr::app
