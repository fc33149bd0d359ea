// The backup and restore jobs against a scripted display manager and engine: the order of the
// device calls, the blocks of the file, progress, the waits, and the failure paths.
#include "app/engine/result_codes.h"
#include "comm/public/port_record.h"
#include "pages/archive/archive_jobs.h"
#include "pages/archive/backup.h"
#include "pages/archive/restore.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace qvr::archive {
namespace {

namespace fs = std::filesystem;
using app::ByteVector;

using CallLog = std::vector<std::string>;

// The restart wait is counted in whole seconds. The restore tests expect one 1000 ms pause, and
// one progress report of 80, per second.
constexpr int kRestartWaitSeconds = static_cast<int>(kRestoreRestartWait / std::chrono::seconds(1));

// These helpers convert between bytes and text so blocks and sent commands can be compared as
// readable strings.
ByteVector bytesOf(const std::string &text) { return ByteVector(text.begin(), text.end()); }
std::string textOf(const ByteVector &bytes) { return std::string(bytes.begin(), bytes.end()); }

/* An engine that logs what it is asked to do. In collect mode the collectable operations append
 * their call text and a ';' to the collect buffer instead. Results come from a per-operation
 * queue (1 when it is empty). */
class ScriptedEngine : public app::IQVREngine {
public:
    // The log is shared with ScriptedManager, so one list shows manager and engine calls in the
    // order they happened.
    explicit ScriptedEngine(CallLog &log) : log_(log) {}

    // Queues are keyed by operation name, the call text before '('. Each logged call pops one
    // result; a missing or empty queue gives kResultOk.
    std::map<std::string, std::deque<int>> results;
    std::uint32_t userDataSize = 100; // the display's user data file: bytes 0, 1, 2, ... mod 251
    // Only sends that succeeded are recorded, so its size counts the blocks that went out.
    std::vector<ByteVector> sent;     // SendCommandBytes, in order
    // This mirrors SetTimeout, with -1 mapped back to 5000, so tests can check that a job restored
    // the default.
    int timeout = 5000;

    int ClearScreen() override { return op("ClearScreen()"); }
    int InitializeDisplay() override { return op("InitializeDisplay()"); }
    int ExecuteSelfTest() override { return op("ExecuteSelfTest()"); }
    // The reply buffer is ignored; only the requested type goes into the call text, and the
    // restart polling asks for type 67.
    int GetDisplayInformation(std::uint8_t type, char *, std::size_t) override
    {
        return op("GetDisplayInformation(" + std::to_string(type) + ")");
    }
    int ShowCurrentSettings(std::uint8_t step) override { return op("ShowCurrentSettings(" + num(step) + ")"); }
    int SetUserSettingMode(bool enter) override { return op("SetUserSettingMode(" + num(enter) + ")"); }
    int SetMemorySwitches(const std::vector<app::MemorySwitchRecord> &r) override
    {
        return op("SetMemorySwitches(" + num(r.size()) + ")");
    }
    int GetMemorySwitch(app::MemorySwitchRecord &r) override { return op("GetMemorySwitch(" + num(r[0]) + ")"); }
    int SetTextColor(const app::Rgb &c) override { return op("SetTextColor(" + rgb(c) + ")"); }
    int SetBackgroundColor(std::uint8_t n, const app::Rgb &c) override
    {
        return op("SetBackgroundColor(" + num(n) + "," + rgb(c) + ")");
    }
    int ExecuteControlM1() override { return op("ExecuteControlM1()"); }
    int ExecuteControlM2() override { return op("ExecuteControlM2()"); }
    int SetControlM3(bool on) override { return op("SetControlM3(" + num(on) + ")"); }
    int SetSlideshowValueK1(std::uint8_t n) override { return op("SetSlideshowValueK1(" + num(n) + ")"); }
    int SetSlideshowRangeK2(std::uint8_t a, std::uint8_t b) override
    {
        return op("SetSlideshowRangeK2(" + num(a) + "," + num(b) + ")");
    }
    int SetSlideshowRunning(bool run) override { return op("SetSlideshowRunning(" + num(run) + ")"); }
    int SetSlideshowInterval(std::uint8_t n) override { return op("SetSlideshowInterval(" + num(n) + ")"); }
    // Passing false keeps this call out of the collect buffer, so it is always logged and answered
    // from its queue; DisplayText and SendCommandBytes do the same.
    int SetSlideshowFlagK5(bool on) override { return op("SetSlideshowFlagK5(" + num(on) + ")", false); }
    int DeleteAllNvImages() override { return op("DeleteAllNvImages()"); }
    int DeleteNvImage(const app::ImageKey &) override { return op("DeleteNvImage()"); }
    int DeleteAllSlideshowImages() override { return op("DeleteAllSlideshowImages()"); }
    int DeleteBackgroundFrame() override { return op("DeleteBackgroundFrame()"); }
    int RegisterNvImage(const app::ImageKey &, const ByteVector &) override { return op("RegisterNvImage()"); }
    int RegisterSlideshowImage(std::uint8_t, const ByteVector &) override { return op("RegisterSlideshowImage()"); }
    int RegisterBackgroundFrame(const ByteVector &) override { return op("RegisterBackgroundFrame()"); }
    int PlaceNvImage(const app::ImageKey &, std::uint16_t, std::uint16_t, std::uint8_t, std::uint16_t,
                     std::uint16_t) override
    {
        return op("PlaceNvImage()");
    }
    int PreviewNvImages(std::uint8_t step) override { return op("PreviewNvImages(" + num(step) + ")"); }
    int ClearNvArea(std::uint8_t n) override { return op("ClearNvArea(" + num(n) + ")"); }
    int WriteDeviceFile(const std::string &folder, const std::string &name, const ByteVector &data) override
    {
        // The data's size and a checksum stand for the data.
        std::uint32_t sum = 0;
        for (std::uint8_t b : data)
            sum = sum * 31 + b;
        return op("WriteDeviceFile(" + folder + "," + name + "," + num(data.size()) + "," + num(sum) + ")");
    }
    int ReadDeviceFile(const std::string &folder, const std::string &name, std::uint8_t *buffer,
                       std::uint32_t capacity, std::uint32_t *size) override
    {
        // The size is reported before the capacity check, so a short first read tells the job how
        // much to ask for. With userDataSize at kUserDataFirstBuffer + 1, the first read asks for
        // 15728640 and fails with kResultBufferSmall, and the second asks for 15728641.
        int result = op("ReadDeviceFile(" + folder + "," + name + "," + num(capacity) + ")");
        if (result != app::kResultOk)
            return result;
        *size = userDataSize;
        if (capacity < userDataSize)
            return app::kResultBufferSmall;
        // The byte pattern i % 251 lets userDataWrite recompute the expected checksum without
        // holding the data.
        for (std::uint32_t i = 0; i < userDataSize; ++i)
            buffer[i] = static_cast<std::uint8_t>(i % 251);
        return app::kResultOk;
    }
    int DisplayText(const std::string &text, bool newline) override
    {
        return op("DisplayText(" + text + "," + num(newline) + ")", false);
    }
    void SetCollectMode(bool on) override
    {
        collecting_ = on;
        // The buffer is cleared both when entering and when leaving collect mode, so calls not
        // fetched before collecting stops are discarded.
        collected_.clear();
        log_.push_back("SetCollectMode(" + num(on) + ")");
    }
    bool GetCollectedCommands(std::uint8_t *buffer, std::uint32_t capacity, std::uint32_t *size) override
    {
        *size = static_cast<std::uint32_t>(collected_.size());
        if (collected_.empty())
            return false;
        if (buffer == nullptr)
            return true;
        if (capacity < collected_.size())
            return false;
        std::memcpy(buffer, collected_.data(), collected_.size());
        collected_.clear();
        return true;
    }
    int SendCommandBytes(const ByteVector &bytes) override
    {
        // The bytes appear as text in the log, so inOrder can check which block was sent when.
        const int result = op("SendCommandBytes(" + textOf(bytes) + ")", false);
        if (result == app::kResultOk)
            sent.push_back(bytes);
        return result;
    }
    void SetTimeout(int ms) override
    {
        timeout = ms == -1 ? 5000 : ms;
        log_.push_back("SetTimeout(" + std::to_string(ms) + ")");
    }
    void SetWaitForReply(bool on) override { log_.push_back("SetWaitForReply(" + num(on) + ")"); }

private:
    template <typename T> static std::string num(T value) { return std::to_string(static_cast<unsigned long long>(value)); }
    static std::string rgb(const app::Rgb &c) { return num(c[0]) + "." + num(c[1]) + "." + num(c[2]); }

    int op(const std::string &call, bool collectable = true)
    {
        // In collect mode a collectable call goes only into the buffer and skips both the log and
        // its result queue. That is why prepare and end blocks contain exactly these call strings
        // joined by ';'.
        if (collectable && collecting_) {
            collected_.insert(collected_.end(), call.begin(), call.end());
            collected_.push_back(';');
            return app::kResultOk;
        }
        log_.push_back(call);
        auto queue = results.find(call.substr(0, call.find('(')));
        if (queue == results.end() || queue->second.empty())
            return app::kResultOk;
        const int result = queue->second.front();
        queue->second.pop_front();
        return result;
    }

    CallLog &log_;
    bool collecting_ = false;
    ByteVector collected_;
};

// The manager logs open, close and routing into the same list as the engine. openResult scripts a
// port that will not open, and it always reports a direct connection.
class ScriptedManager : public app::IQVRManager {
public:
    ScriptedManager(CallLog &log, app::IQVREngine &engine) : log_(log), engine_(engine) {}
    virtual ~ScriptedManager() = default;

    int openResult = app::kResultOk;

    int IdentifyDevice(const comm::PortRecord *) override { return app::kResultNotImplemented; }
    int OpenDevice() override
    {
        log_.push_back("OpenDevice()");
        return openResult;
    }
    int CloseDevice() override
    {
        log_.push_back("CloseDevice()");
        return app::kResultOk;
    }
    int RouteToDisplay(bool display) override
    {
        log_.push_back(display ? "RouteToDisplay(1)" : "RouteToDisplay(0)");
        return app::kResultOk;
    }
    int ReadDeviceModelName(std::u16string &) override { return app::kResultNotImplemented; }
    bool CheckDisplaySupport() override { return false; }
    bool IsDirectConnection() override { return true; }
    bool IsDisplayBehindPrinter() override { return false; }
    app::IQVREngine *GetDisplayEngine() override { return &engine_; }
    app::IPrinterEngine *GetPrinterEngine() override { return nullptr; }
    void SetSupportKey(const std::string &) override {}

private:
    CallLog &log_;
    app::IQVREngine &engine_;
};

/* True when the calls appear in log in this order (others may come between). */
::testing::AssertionResult inOrder(const CallLog &log, const std::vector<std::string> &calls)
{
    // Each search starts after the previous match, so a call listed twice, such as
    // "DisplayText(,1)", must appear twice in the log.
    auto at = log.begin();
    for (const std::string &call : calls) {
        at = std::find(at, log.end(), call);
        if (at == log.end()) {
            std::string all;
            for (const std::string &line : log)
                all += "  " + line + "\n";
            return ::testing::AssertionFailure() << "missing (in order) " << call << "; log:\n" << all;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

std::size_t countOf(const CallLog &log, const std::string &call) { return std::count(log.begin(), log.end(), call); }

/* A page's settings source giving fixed bytes. */
BackupDataSource fixedSource(ByteVector data)
{
    // The size callback answers the data's length. The fill callback refuses a span of any other
    // size with kResultInvalid, so a job that allocates the wrong size fails visibly.
    return {[size = static_cast<std::uint32_t>(data.size())](std::uint32_t &out) {
                out = size;
                return app::kResultOk;
            },
            [data](std::span<std::uint8_t> out) {
                if (out.size() != data.size())
                    return app::kResultInvalid;
                std::copy(data.begin(), data.end(), out.begin());
                return app::kResultOk;
            }};
}

BackupDataSource answeringSource(int sizeAnswer, int fillAnswer = app::kResultOk)
{
    // This always claims 4 bytes. As the backup tests show, a size or fill answer of
    // kResultUnsupported makes the job skip this source, while any other failure answer aborts the
    // backup.
    return {[sizeAnswer](std::uint32_t &out) {
                out = 4;
                return sizeAnswer;
            },
            [fillAnswer](std::span<std::uint8_t> out) {
                std::fill(out.begin(), out.end(), 0xEE);
                return fillAnswer;
            }};
}

struct Block {
    std::uint8_t group;
    std::string bytes;
    bool operator==(const Block &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Block &b)
{
    return out << int(b.group) << ":" << b.bytes;
}

std::vector<Block> blocksOf(CBakFileV2 &file)
{
    std::vector<Block> blocks;
    // The walk stops at the first index ReadBlockAt refuses. The group-0 entry that entries()
    // lists last is not returned, so four real blocks give four items.
    for (int index = 0;; ++index) {
        std::uint8_t group = 0, item = 0;
        Bytes bytes;
        if (file.ReadBlockAt(index, group, item, bytes) != kBakOk)
            return blocks;
        EXPECT_EQ(item, 1);
        blocks.push_back({group, textOf(bytes)});
    }
}

// This is the text the engine collects for the job's prepare step: M3 on, then entering
// user-setting mode. kEnd is the collected step that leaves that mode.
const std::string kPrepare = "SetControlM3(1);SetUserSettingMode(1);";
const std::string kEnd = "SetUserSettingMode(0);";

// This gives the expected user data block: the collected WriteDeviceFile call, whose checksum is
// taken over the i % 251 bytes that ReadDeviceFile produces.
std::string userDataWrite(std::uint32_t size)
{
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < size; ++i)
        sum = sum * 31 + static_cast<std::uint8_t>(i % 251);
    return "WriteDeviceFile(Display,_USERDATA.dat," + std::to_string(size) + "," + std::to_string(sum) + ");";
}

class ArchiveJobs : public ::testing::Test {
protected:
    // runBackupJob writes target and fills loaded with what it saved, so blocksOf(loaded) shows
    // the file's contents.
    int backup(const std::vector<BackupDataSource> &sources = {})
    {
        return runBackupJob(manager, target, "QV-R70", sources, loaded, recordProgress());
    }
    int restore(std::int32_t portType = comm::kPortSerial, app::RestartWait wait = app::RestartWait::Fixed)
    {
        return runRestoreJob(manager, loaded, portType, recordProgress(), wait);
    }
    /* The jobs' pauses in milliseconds since the last clearWaits. */
    std::vector<long long> waits() const
    {
        std::vector<long long> ms;
        const auto all = clock.pauses();
        for (std::size_t i = firstWait; i < all.size(); ++i)
            ms.push_back(all[i].count());
        return ms;
    }
    // The recorded pauses are not removed; the current count is kept so waits() reports only
    // pauses after this point.
    void clearWaits() { firstWait = clock.pauses().size(); }
    ProgressFn recordProgress()
    {
        return [this](int percent) { progress.push_back(percent); };
    }
    /* Writes a backup file with these blocks and loads it. */
    void loadBlocks(const std::vector<Block> &blocks)
    {
        CBakFileV2 file("QV-R70");
        for (const Block &b : blocks)
            file.AddBlock(b.group, 1, bytesOf(b.bytes));
        ASSERT_EQ(file.Finish(), kBakOk);
        ASSERT_EQ(file.Save(target), kBakOk);
        ASSERT_EQ(loaded.Load(target), kBakOk);
    }

    CallLog log;
    ScriptedEngine engine{log};
    ScriptedManager manager{log, engine};
    test::ManualClock clock;
    // ScopedClock refers to clock, so clock must be declared before it; the jobs' pauses are then
    // recorded instead of slept.
    platform::ScopedClock useClock{clock};
    std::size_t firstWait = 0;
    std::vector<int> progress;
    fs::path dir = test::freshDir("archive");
    fs::path target = dir / "QV-R70_202612130400.BAK";
    CBakFileV2 loaded;
};

TEST_F(ArchiveJobs, BackupWritesThePrepareSettingsUserDataAndEndBlocks)
{
    // The sources show the skip rules. An unsupported size answer and an unsupported fill answer
    // are both left out, and the other two are joined into one settings block, "switches-A+B".
    engine.userDataSize = 3000;
    const std::vector<BackupDataSource> sources = {
        answeringSource(app::kResultUnsupported), fixedSource(bytesOf("switches-A")),
        answeringSource(app::kResultOk, app::kResultUnsupported), fixedSource(bytesOf("+B"))};
    ASSERT_EQ(backup(sources), app::kResultOk);

    EXPECT_EQ(blocksOf(loaded), (std::vector<Block>{{kGroupPrepare, kPrepare},
                                                    {kGroupSettings, "switches-A+B"},
                                                    {kGroupUserData, userDataWrite(3000)},
                                                    {kGroupEnd, kEnd}}));
    // The fifth entry is the group-0 entry that ends the file.
    ASSERT_EQ(loaded.entries().size(), 5u);
    EXPECT_EQ(loaded.entries().back().group, 0);
    Bytes model;
    ASSERT_EQ(loaded.GetHeaderField(kFieldModelName, 0, model), kBakOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(model.data())), "QV-R70");

    // The user data read runs under a 15000 ms timeout. SetTimeout(-1) afterwards restores 5000,
    // which the check below confirms.
    EXPECT_TRUE(inOrder(log, {"OpenDevice()", "RouteToDisplay(1)", "InitializeDisplay()", "SetSlideshowRunning(0)",
                              "ClearNvArea(64)", "SetSlideshowFlagK5(0)", "SetSlideshowValueK1(20)",
                              "SetTextColor(255.255.255)", "SetBackgroundColor(0,0.0.255)", "DisplayText(,1)",
                              "DisplayText(,1)", "DisplayText(  Backup start,1)", "SetTimeout(15000)",
                              "SetUserSettingMode(1)", "ReadDeviceFile(Display,_USERDATA.dat,15728640)",
                              "SetUserSettingMode(0)", "SetTimeout(-1)", "RouteToDisplay(0)", "CloseDevice()"}));
    EXPECT_EQ(engine.timeout, 5000);
    EXPECT_EQ(log.back(), "CloseDevice()");
    // One 10 ms pause, and no read-again pause, because 3000 bytes fit the first buffer.
    EXPECT_EQ(waits(), (std::vector<long long>{10}));
    // The job's own steps around CBackup's window of 10..80 (steps 5, 10, 20, 30, 35, 40, 45, 60, 80, 100).
    EXPECT_EQ(progress, (std::vector<int>{5, 9, 10, 13, 17, 24, 31, 34, 38, 41, 52, 66, 80, 80, 90, 100}));
}

TEST_F(ArchiveJobs, BackupWithoutSettingsHasNoSettingsBlock)
{
    ASSERT_EQ(backup({answeringSource(app::kResultUnsupported)}), app::kResultOk);
    const std::vector<Block> blocks = blocksOf(loaded);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].group, kGroupPrepare);
    EXPECT_EQ(blocks[1].group, kGroupUserData);
    EXPECT_EQ(blocks[2].group, kGroupEnd);
}

// A file of exactly kUserDataFirstBuffer bytes takes one read. One byte more needs a second read
// after a 1000 ms pause. A size above what the engine accepts ends with kResultBufferSmall and no
// file. In every case the job leaves user-setting mode and releases the port.
TEST_F(ArchiveJobs, UserDataFileSizesAndReads)
{
    struct Case {
        const char *name;
        std::uint32_t size;
        int result;
        std::size_t reads;
        std::vector<long long> waits;
    } cases[] = {
        {"fits the first buffer", kUserDataFirstBuffer, app::kResultOk, 1, {10}},
        {"over the first buffer", kUserDataFirstBuffer + 1, app::kResultOk, 2, {10, 1000}},
        {"over what the engine accepts", app::kMaxDeviceFileSize + 1, app::kResultBufferSmall, 1, {10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        clearWaits();
        engine.userDataSize = c.size;
        // Removing the file first makes the existence check below reflect only this run.
        fs::remove(target);
        ASSERT_EQ(backup(), c.result);
        std::size_t reads = 0;
        for (const std::string &call : log)
            reads += call.rfind("ReadDeviceFile(", 0) == 0;
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(waits(), c.waits);
        EXPECT_TRUE(inOrder(log, {"SetUserSettingMode(0)", "SetTimeout(-1)", "RouteToDisplay(0)", "CloseDevice()"}));
        EXPECT_EQ(fs::exists(target), c.result == app::kResultOk);
        if (c.result == app::kResultOk) {
            EXPECT_EQ(blocksOf(loaded).at(1), (Block{kGroupUserData, userDataWrite(c.size)}));
        }
    }
    // The second read asked for exactly the reported size.
    engine.userDataSize = kUserDataFirstBuffer + 1;
    log.clear();
    ASSERT_EQ(backup(), app::kResultOk);
    EXPECT_EQ(countOf(log, "ReadDeviceFile(Display,_USERDATA.dat,15728641)"), 1u);
}

// Whatever fails, no file is written and loaded stays empty. The port is still routed back and
// closed, the timeout is restored to 5000, and progress still ends at 100.
TEST_F(ArchiveJobs, BackupFailuresWriteNoFile)
{
    struct Case {
        const char *name;
        std::string failing; // operation whose next result is the failure, or "source"
        int failure;
        int expected;
    } cases[] = {
        {"user data read times out", "ReadDeviceFile", app::kResultTimeout, app::kResultTimeout},
        {"a page fails its size query", "source-size", app::kResultTimeout, app::kResultTimeout},
        {"a page fails to fill", "source-fill", app::kResultCommFailed, app::kResultCommFailed},
        {"the port does not open", "open", app::kResultPortInUse, app::kResultPortInUse},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        engine.results.clear();
        manager.openResult = app::kResultOk;
        // A working source comes first, so the failing one is reached after some settings have
        // already been gathered.
        std::vector<BackupDataSource> sources = {fixedSource(bytesOf("kept"))};
        if (c.failing == "source-size")
            sources.push_back(answeringSource(c.failure));
        else if (c.failing == "source-fill")
            sources.push_back(answeringSource(app::kResultOk, c.failure));
        else if (c.failing == "open")
            manager.openResult = c.failure;
        else
            engine.results[c.failing] = {c.failure};
        EXPECT_EQ(backup(sources), c.expected);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(loaded.entries().empty());
        EXPECT_TRUE(inOrder(log, {"OpenDevice()", "RouteToDisplay(0)", "CloseDevice()"}));
        EXPECT_EQ(engine.timeout, 5000);
        EXPECT_EQ(progress.back(), 100);
    }
}

TEST_F(ArchiveJobs, BackupThatCannotBeWrittenGivesTheFileResult)
{
    target = dir / "no-such-folder" / "x.BAK";
    // An unwritable path gives kResultBackupFile, and the device is still released.
    EXPECT_EQ(backup(), kResultBackupFile);
    EXPECT_TRUE(loaded.entries().empty());
    EXPECT_TRUE(inOrder(log, {"RouteToDisplay(0)", "CloseDevice()"}));
}

// Blocks of the known groups are sent in file order, and group 60 is skipped. The job sends no
// SetUserSettingMode(0) of its own, because the end block carries it. Under RestartWait::Fixed it
// then pauses one second per restart-wait second.
TEST_F(ArchiveJobs, RestoreSendsTheRestoreGroupsAndWaitsForTheRestart)
{
    ASSERT_NO_FATAL_FAILURE(loadBlocks({{kGroupPrepare, "prepare"},
                                        {kGroupSettings, "switches"},
                                        {60, "not-ours"},
                                        {kGroupUserData, "userdata"},
                                        {kGroupEnd, "end"}}));
    ASSERT_EQ(restore(), app::kResultOk);
    EXPECT_EQ(engine.sent, (std::vector<ByteVector>{bytesOf("prepare"), bytesOf("switches"), bytesOf("userdata"),
                                                     bytesOf("end")}));
    EXPECT_TRUE(inOrder(log, {"OpenDevice()", "RouteToDisplay(1)", "InitializeDisplay()", "InitializeDisplay()",
                              "DisplayText(  Restore start,1)", "SendCommandBytes(prepare)", "SendCommandBytes(end)",
                              "RouteToDisplay(0)", "CloseDevice()"}));
    EXPECT_EQ(countOf(log, "SetUserSettingMode(0)"), 0u);
    EXPECT_EQ(countOf(log, "ClearScreen()"), 0u);
    // One 10 ms pause, then kRestartWaitSeconds pauses of 1000 ms.
    std::vector<long long> expectedWaits(1 + kRestartWaitSeconds, 1000);
    expectedWaits[0] = 10;
    EXPECT_EQ(waits(), expectedWaits);
    // Blocks 0..4 give steps 0, 10, 20, 30, 40; then 60, the restart seconds at 80, and 100.
    std::vector<int> expected = {5, 9, 10, 10, 17, 24, 31, 38, 52};
    expected.insert(expected.end(), kRestartWaitSeconds, 80);
    expected.insert(expected.end(), {80, 80, 90, 100});
    EXPECT_EQ(progress, expected);
}

// With UntilAnswered, each pause of 1000 ms is followed by a GetDisplayInformation(67) question
// under a 500 ms timeout. The first kResultOk ends the wait. A display that never answers is asked
// kRestartWaitSeconds times, and the job still returns kResultOk.
TEST_F(ArchiveJobs, RestoreThatWaitsUntilTheDisplayAnswersEndsAtItsFirstAnswer)
{
    ASSERT_NO_FATAL_FAILURE(loadBlocks({{kGroupPrepare, "prepare"}, {kGroupEnd, "end"}}));
    struct Case {
        const char *name;
        std::deque<int> answers;
        std::size_t asks;
    } cases[] = {
        {"answers at the third question", {app::kResultTimeout, app::kResultTimeout, app::kResultOk}, 3},
        {"never answers: the restart time is the ceiling", std::deque<int>(100, app::kResultTimeout),
         static_cast<std::size_t>(kRestartWaitSeconds)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        clearWaits();
        engine.results["GetDisplayInformation"] = c.answers;
        ASSERT_EQ(restore(comm::kPortSerial, app::RestartWait::UntilAnswered), app::kResultOk);
        EXPECT_EQ(countOf(log, "GetDisplayInformation(67)"), c.asks);
        std::vector<long long> expectedWaits(1 + c.asks, 1000);
        expectedWaits[0] = 10;
        EXPECT_EQ(waits(), expectedWaits);
        EXPECT_TRUE(inOrder(log, {"SendCommandBytes(end)", "SetTimeout(500)", "GetDisplayInformation(67)",
                                  "SetTimeout(-1)", "RouteToDisplay(0)", "CloseDevice()"}));
    }
}

// kResultCommFailed on the prepare block means it never went out, so there is nothing to leave. A
// timeout means the display may already be in user-setting mode, so the job sends
// SetUserSettingMode(0). A failed restore never waits for a restart.
TEST_F(ArchiveJobs, RestoreThatFailsInUserSettingModeLeavesItFirst)
{
    struct Case {
        const char *name;
        int failingSend; // 1-based send that fails
        int failure;
        bool leaves;
    } cases[] = {
        {"prepare block cannot be written", 1, app::kResultCommFailed, false},
        // The block went out; the display may have entered the mode without its answer arriving.
        {"prepare block's answer is missing", 1, app::kResultTimeout, true},
        {"settings block fails", 2, app::kResultTimeout, true},
        {"user data block fails", 3, app::kResultTimeout, true},
        {"end block fails", 4, app::kResultTimeout, true},
    };
    ASSERT_NO_FATAL_FAILURE(loadBlocks(
        {{kGroupPrepare, "prepare"}, {kGroupSettings, "switches"}, {kGroupUserData, "userdata"}, {kGroupEnd, "end"}}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        clearWaits();
        engine.sent.clear();
        // The queue gives failingSend - 1 successes, then the failure, so exactly that send fails.
        engine.results["SendCommandBytes"] = std::deque<int>(c.failingSend - 1, app::kResultOk);
        engine.results["SendCommandBytes"].push_back(c.failure);
        EXPECT_EQ(restore(), c.failure);
        EXPECT_EQ(engine.sent.size(), static_cast<std::size_t>(c.failingSend - 1));
        EXPECT_EQ(countOf(log, "SetUserSettingMode(0)"), c.leaves ? 1u : 0u);
        if (c.leaves) {
            EXPECT_TRUE(inOrder(log, {"SetUserSettingMode(0)", "RouteToDisplay(0)", "CloseDevice()"}));
        }
        EXPECT_EQ(waits(), (std::vector<long long>{10})); // no restart wait
    }
}

// Restore sends the blocks held in memory from the earlier Load and does not read the replaced
// file again.
TEST_F(ArchiveJobs, RestoreSendsTheBytesThatWereChecked)
{
    ASSERT_NO_FATAL_FAILURE(loadBlocks({{kGroupPrepare, "prepare"}, {kGroupUserData, "original"}, {kGroupEnd, "end"}}));
    // Another valid backup of the same layout replaces the file after it was loaded.
    CBakFileV2 other("QV-R70");
    other.AddBlock(kGroupPrepare, 1, bytesOf("prepare"));
    other.AddBlock(kGroupUserData, 1, bytesOf("replaced"));
    other.AddBlock(kGroupEnd, 1, bytesOf("end"));
    ASSERT_EQ(other.Finish(), kBakOk);
    ASSERT_EQ(other.Save(target), kBakOk);

    ASSERT_EQ(restore(), app::kResultOk);
    ASSERT_EQ(engine.sent.size(), 3u);
    EXPECT_EQ(textOf(engine.sent[1]), "original");
}

TEST_F(ArchiveJobs, DamagedFileIsRefusedAndNothingIsSent)
{
    ASSERT_NO_FATAL_FAILURE(loadBlocks({{kGroupPrepare, "prepare"}, {kGroupUserData, "userdata"}, {kGroupEnd, "end"}}));
    {
        std::fstream file(target, std::ios::in | std::ios::out | std::ios::binary);
        // Changing a byte near the end makes Load reject the file with kBakDataInvalid.
        file.seekp(-5, std::ios::end);
        file.put('X');
    }
    // The object is reset first, so a failed Load cannot leave the earlier blocks in it.
    loaded = CBakFileV2();
    EXPECT_EQ(loaded.Load(target), kBakDataInvalid);
    // A file that failed to load gives kResultInvalid before any send, and the port is still
    // routed back and closed.
    EXPECT_EQ(restore(), app::kResultInvalid);
    EXPECT_TRUE(engine.sent.empty());
    EXPECT_TRUE(inOrder(log, {"RouteToDisplay(0)", "CloseDevice()"}));
    EXPECT_EQ(waits(), (std::vector<long long>{10}));
}

// Over Bluetooth, after the end block and the restart wait, the job polls ClearScreen under a 500
// ms timeout with a one-second pause before each poll. The first failing answer ends polling. A
// display that keeps answering is polled 59 times and paused 60 times; a serial port is not polled
// at all.
TEST_F(ArchiveJobs, BluetoothRestoreWaitsForTheDisplay)
{
    ASSERT_NO_FATAL_FAILURE(loadBlocks({{kGroupPrepare, "prepare"}, {kGroupEnd, "end"}}));
    struct Case {
        const char *name;
        std::int32_t portType;
        std::deque<int> clearScreen;
        std::size_t polls;
    } cases[] = {
        {"serial: no wait", comm::kPortSerial, {}, 0},
        {"display stops answering", comm::kPortBluetooth, {1, 1, app::kResultTimeout}, 3},
        {"display answers throughout", comm::kPortBluetooth, {}, 59},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        progress.clear();
        clearWaits();
        engine.results["ClearScreen"] = c.clearScreen;
        ASSERT_EQ(restore(c.portType), app::kResultOk);
        EXPECT_EQ(countOf(log, "ClearScreen()"), c.polls);
        // The count is the 10 ms pause, the restart seconds, and one pause per poll, with one more
        // pause in the case where the display keeps answering.
        EXPECT_EQ(waits().size(), 1 + kRestartWaitSeconds + (c.polls == 59 ? 60 : c.polls));
        if (c.portType == comm::kPortBluetooth) {
            EXPECT_TRUE(inOrder(log, {"SendCommandBytes(end)", "SetTimeout(500)", "ClearScreen()", "SetTimeout(-1)",
                                      "RouteToDisplay(0)"}));
            // One report per poll: 90 + elapsed / 6000, at most 99.
            const auto first = std::find(progress.begin(), progress.end(), 90);
            ASSERT_NE(first, progress.end());
            // The reports between the first 90 and the final 100 are the poll reports. For
            // example, the sixth poll (i = 5) reports 90 + 6000 / 6000 = 91.
            std::vector<int> polled(first + 1, progress.end() - 1);
            ASSERT_EQ(polled.size(), c.polls);
            for (std::size_t i = 0; i < polled.size(); ++i)
                EXPECT_EQ(polled[i], std::min<int>(99, 90 + static_cast<int>((i + 1) * 1000 / 6000))) << i;
        }
        EXPECT_EQ(engine.timeout, 5000);
        EXPECT_EQ(progress.back(), 100);
    }
}

// step(p) reports 10 + p * 70 / 100, truncated and held within 10..80. For example, 5 gives 13.5,
// reported as 13; 99 gives 79.3, reported as 79; and 150 is held at 80.
TEST(ProgressWindow, StepsAreTruncatedIntoTheWindow)
{
    std::vector<int> seen;
    ProgressWindow window([&](int p) { seen.push_back(p); }, 10, 80);
    for (int p : {0, 1, 2, 5, 99, 100, 150})
        window.step(p);
    EXPECT_EQ(seen, (std::vector<int>{10, 10, 11, 13, 79, 80, 80}));
    // An empty callback is allowed, and step then reports nothing.
    ProgressWindow silent({}, 0, 100);
    silent.step(50); // no callback: nothing happens
}

} // namespace
} // namespace qvr::archive
