// The display engine's operations against a scripted communicator: the exact bytes each one sends,
// the replies it parses, collect mode, and the bounds on what a device can make it copy.
#include "app/engine/qvr_engine.h"
#include "app/engine/result_codes.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scripted_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>

namespace qvr::app {
namespace {

using test::ScriptedCommunicator;
using test::ManualClock;

// Copies each char of text into one byte, so the table can mix raw values such as "\x02" with
// ASCII digits in one string.
ByteVector bytesOf(const std::string &text) { return ByteVector(text.begin(), text.end()); }

// Joins the byte vectors in the order given, so an expected frame can be written as a fixed head
// plus ASCII pieces.
ByteVector concat(std::initializer_list<ByteVector> parts)
{
    ByteVector all;
    for (const ByteVector &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Wires one engine to a scripted communicator and runs it under a manual clock. Members are built
// in declaration order, so the clock is installed before the engine exists. They are destroyed in
// reverse, so the engine is gone before the communicator and clock it uses.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine keeps only this pointer; comm is declared before engine, so it outlives it.
        engine.SetCommunicator(&comm);
    }
    /* The device answers the next command (and nothing else) with reply. */
    void answerNext(ByteVector reply)
    {
        // The handler runs on the next command sent, queues the reply and then clears itself. A
        // later command therefore gets no answer and, if it waits, times out; the second
        // SetUserSettingMode call below relies on this.
        comm.device = [this, reply](const ByteVector &) {
            comm.replies.push_back(reply);
            comm.device = nullptr;
        };
    }

    ScriptedCommunicator comm;
    ManualClock clock;
    platform::ScopedClock useClock{clock};
    CQVREngine engine;
};

// One row of the byte table: a label that becomes the test name, the operation to run, and the
// whole frame it must produce.
struct OperationCase {
    const char *name;
    std::function<int(CQVREngine &)> call;
    ByteVector expected;
};

const ByteVector kImage = {0xAA, 0xBB, 0xCC};

// No reply is scripted for any row, so every operation listed must return kResultOk without
// hearing from the device. The parameter rows show the encoding: SetSlideshowRangeK2(3, 9) gives
// 03 00 09 00, two bytes each with the low byte first. PlaceNvImage puts 0x0102 as 02 01 and the 5
// as one byte. Interval 2 becomes 0x0A and 51 becomes 0xFF, with 0 raised to 0x01 and 60 held at
// 0xFF.
const OperationCase kOperations[] = {
    {"ClearScreen", [](CQVREngine &e) { return e.ClearScreen(); }, {0x0C}},
    {"InitializeDisplay", [](CQVREngine &e) { return e.InitializeDisplay(); }, {0x1B, 0x40}},
    {"ExecuteSelfTest", [](CQVREngine &e) { return e.ExecuteSelfTest(); }, {0x1F, 0x40}},
    {"ShowCurrentSettingsLast", [](CQVREngine &e) { return e.ShowCurrentSettings(0x80); },
     {0x1F, 0x28, 0x42, 0x02, 0x00, 0x31, 0x80}},
    {"LeaveUserSettingMode", [](CQVREngine &e) { return e.SetUserSettingMode(false); },
     {0x1F, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54}},
    {"SetMemorySwitches",
     [](CQVREngine &e) { return e.SetMemorySwitches({{0x01, 0x31, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30}}); },
     {0x1F, 0x28, 0x45, 0x0A, 0x00, 0x03, 0x01, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x31}},
    {"SetMemorySwitchesTwo",
     [](CQVREngine &e) {
         // Each record's eight digits go out reversed after its number, so '1','2','0',... becomes
         // "00000021". The count byte grows by nine per record: 0x01 with none, 0x0A with one,
         // 0x13 with two.
         return e.SetMemorySwitches({{0x02, '1', '2', '0', '0', '0', '0', '0', '0'},
                                     {0x05, '0', '0', '0', '0', '0', '0', '0', '1'}});
     },
     concat({{0x1F, 0x28, 0x45, 0x13, 0x00, 0x03}, bytesOf("\x02" "00000021" "\x05" "10000000")})},
    {"SetMemorySwitchesNone", [](CQVREngine &e) { return e.SetMemorySwitches({}); },
     {0x1F, 0x28, 0x45, 0x01, 0x00, 0x03}},
    {"SetTextColor", [](CQVREngine &e) { return e.SetTextColor({1, 2, 3}); },
     {0x1F, 0x28, 0x47, 0x05, 0x00, 0x23, 0x00, 0x01, 0x02, 0x03}},
    {"SetBackgroundColor", [](CQVREngine &e) { return e.SetBackgroundColor(9, {1, 2, 3}); },
     {0x1F, 0x28, 0x48, 0x06, 0x00, 0x23, 0x00, 0x01, 0x02, 0x03, 0x09}},
    {"ExecuteControlM1", [](CQVREngine &e) { return e.ExecuteControlM1(); }, {0x1F, 0x28, 0x4D, 0x02, 0x00, 0x01, 0x01}},
    {"ExecuteControlM2", [](CQVREngine &e) { return e.ExecuteControlM2(); }, {0x1F, 0x28, 0x4D, 0x02, 0x00, 0x02, 0x01}},
    {"SetControlM3On", [](CQVREngine &e) { return e.SetControlM3(true); }, {0x1F, 0x28, 0x4D, 0x02, 0x00, 0x03, 0x01}},
    {"SetControlM3Off", [](CQVREngine &e) { return e.SetControlM3(false); }, {0x1F, 0x28, 0x4D, 0x02, 0x00, 0x03, 0x00}},
    {"SetSlideshowValueK1", [](CQVREngine &e) { return e.SetSlideshowValueK1(7); }, {0x1F, 0x28, 0x4B, 0x02, 0x00, 0x01, 0x07}},
    {"SetSlideshowRangeK2", [](CQVREngine &e) { return e.SetSlideshowRangeK2(3, 9); },
     {0x1F, 0x28, 0x4B, 0x05, 0x00, 0x02, 0x03, 0x00, 0x09, 0x00}},
    {"SlideshowRun", [](CQVREngine &e) { return e.SetSlideshowRunning(true); }, {0x1F, 0x28, 0x4B, 0x02, 0x00, 0x03, 0x01}},
    {"SlideshowStop", [](CQVREngine &e) { return e.SetSlideshowRunning(false); }, {0x1F, 0x28, 0x4B, 0x02, 0x00, 0x03, 0x00}},
    {"IntervalZeroRaised", [](CQVREngine &e) { return e.SetSlideshowInterval(0); }, {0x1F, 0x28, 0x4B, 0x02, 0x00, 0x04, 0x01}},
    {"IntervalTwo", [](CQVREngine &e) { return e.SetSlideshowInterval(2); }, {0x1F, 0x28, 0x4B, 0x02, 0x00, 0x04, 0x0A}},
    {"Interval51", [](CQVREngine &e) { return e.SetSlideshowInterval(51); }, {0x1F, 0x28, 0x4B, 0x02, 0x00, 0x04, 0xFF}},
    {"Interval60Lowered", [](CQVREngine &e) { return e.SetSlideshowInterval(60); }, {0x1F, 0x28, 0x4B, 0x02, 0x00, 0x04, 0xFF}},
    {"SetSlideshowFlagK5", [](CQVREngine &e) { return e.SetSlideshowFlagK5(true); }, {0x1F, 0x28, 0x4B, 0x02, 0x00, 0x05, 0x01}},
    {"DeleteAllNvImages", [](CQVREngine &e) { return e.DeleteAllNvImages(); },
     {0x1F, 0x38, 0x4C, 0x06, 0x00, 0x00, 0x00, 0x30, 0xA5, 0x44, 0x4C, 0x54, 0x41}},
    {"DeleteNvImage", [](CQVREngine &e) { return e.DeleteNvImage({0x41, 0x42}); },
     {0x1F, 0x38, 0x4C, 0x04, 0x00, 0x00, 0x00, 0x30, 0x42, 0x41, 0x42}},
    {"DeleteAllSlideshowImages", [](CQVREngine &e) { return e.DeleteAllSlideshowImages(); },
     {0x1F, 0x38, 0x4C, 0x06, 0x00, 0x00, 0x00, 0x30, 0xA5, 0x44, 0x4C, 0x54, 0x00}},
    {"DeleteBackgroundFrame", [](CQVREngine &e) { return e.DeleteBackgroundFrame(); },
     {0x1F, 0x38, 0x4C, 0x04, 0x00, 0x00, 0x00, 0x30, 0x42, 0x27, 0x46}},
    {"RegisterNvImage", [](CQVREngine &e) { return e.RegisterNvImage({0x41, 0x42}, kImage); },
     {0x1F, 0x38, 0x4C, 0x07, 0x00, 0x00, 0x00, 0x30, 0x4A, 0x41, 0x42, 0xAA, 0xBB, 0xCC}},
    {"RegisterSlideshowImage7", [](CQVREngine &e) { return e.RegisterSlideshowImage(7, kImage); },
     {0x1F, 0x38, 0x4C, 0x07, 0x00, 0x00, 0x00, 0x30, 0x4A, 0x30, 0x37, 0xAA, 0xBB, 0xCC}},
    {"RegisterSlideshowImage42", [](CQVREngine &e) { return e.RegisterSlideshowImage(42, kImage); },
     {0x1F, 0x38, 0x4C, 0x07, 0x00, 0x00, 0x00, 0x30, 0x4A, 0x34, 0x32, 0xAA, 0xBB, 0xCC}},
    {"RegisterSlideshowImage123", [](CQVREngine &e) { return e.RegisterSlideshowImage(123, kImage); },
     {0x1F, 0x38, 0x4C, 0x07, 0x00, 0x00, 0x00, 0x30, 0x4A, 0x31, 0x32, 0xAA, 0xBB, 0xCC}},
    {"RegisterBackgroundFrame", [](CQVREngine &e) { return e.RegisterBackgroundFrame(kImage); },
     {0x1F, 0x38, 0x4C, 0x07, 0x00, 0x00, 0x00, 0x30, 0x4A, 0x27, 0x46, 0xAA, 0xBB, 0xCC}},
    {"PlaceNvImage", [](CQVREngine &e) { return e.PlaceNvImage({0x41, 0x42}, 0x0102, 0x0304, 5, 0x0607, 0x0809); },
     {0x1F, 0x38, 0x4C, 0x0D, 0x00, 0x00, 0x00, 0x30, 0x4B, 0x41, 0x42, 0x02, 0x01, 0x04, 0x03, 0x05, 0x07, 0x06,
      0x09, 0x08}},
    {"PreviewNvImages", [](CQVREngine &e) { return e.PreviewNvImages(0xFF); },
     {0x1F, 0x38, 0x4C, 0x05, 0x00, 0x00, 0x00, 0x30, 0x48, 0x4B, 0x43, 0xFF}},
    {"ClearNvArea", [](CQVREngine &e) { return e.ClearNvArea(2); },
     {0x1F, 0x38, 0x4C, 0x06, 0x00, 0x00, 0x00, 0x30, 0x7F, 0x02, 0x43, 0x4C, 0x52}},
    {"WriteDeviceFileNoWait",
     [](CQVREngine &e) {
         // With the wait flag on, a file write waits for a reply this table cannot supply, so the
         // flag is cleared first. The frame then carries the data length 2 as four bytes, low byte
         // first, ahead of the data.
         e.SetWaitForReply(false);
         return e.WriteDeviceFile("Display", "_U", {0x01, 0x02});
     },
     concat({{0x1F, 0x38, 0x49, 0x14, 0x00, 0x00, 0x00, 0x33, 0x00, 0x00}, bytesOf("Display"), {0x00},
             bytesOf("_U"), {0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02}})},
    {"SendCommandBytesPlain", [](CQVREngine &e) { return e.SendCommandBytes({0x1F, 0x28, 0x4B, 0x02, 0x00, 0x03, 0x01}); },
     {0x1F, 0x28, 0x4B, 0x02, 0x00, 0x03, 0x01}},
};

// gtest builds a fresh fixture for each row, so every row starts with an empty send log and
// default engine settings.
class OperationBytes : public EngineTest, public ::testing::WithParamInterface<OperationCase> {};

TEST_P(OperationBytes, SendsExactlyItsCommand)
{
    const OperationCase &c = GetParam();
    EXPECT_EQ(c.call(engine), kResultOk);
    // Exactly one send shows that the operation neither splits its frame nor adds a second
    // command.
    ASSERT_EQ(comm.sent.size(), 1u);
    EXPECT_EQ(comm.sentBytes(0), c.expected);
}

TEST_P(OperationBytes, CollectModeRecordsTheSameBytesWithoutSending)
{
    const OperationCase &c = GetParam();
    // These rows are sent even in collect mode. For them the test checks that one send happened
    // and nothing was recorded, instead of comparing collected bytes.
    bool alwaysSent = std::string(c.name) == "SetSlideshowFlagK5" || std::string(c.name).starts_with("SendCommandBytes");
    engine.SetCollectMode(true);
    EXPECT_EQ(c.call(engine), kResultOk);
    std::uint32_t size = 0;
    if (alwaysSent) {
        EXPECT_EQ(comm.sent.size(), 1u);
        // With nothing collected, the size query returns false.
        EXPECT_FALSE(engine.GetCollectedCommands(nullptr, 0, &size));
        return;
    }
    EXPECT_TRUE(comm.sent.empty());
    // Querying with a null buffer and zero capacity only reports the size; the second call copies
    // into a buffer of exactly that size.
    ASSERT_TRUE(engine.GetCollectedCommands(nullptr, 0, &size));
    ByteVector collected(size);
    ASSERT_TRUE(engine.GetCollectedCommands(collected.data(), size, &size));
    EXPECT_EQ(collected, c.expected);
}

// The row label becomes the test name, so labels must be unique and valid as gtest names.
INSTANTIATE_TEST_SUITE_P(Engine, OperationBytes, ::testing::ValuesIn(kOperations),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(EngineTest, OperationsUseTheReplyTimeoutOrTheFixedOne)
{
    engine.SetTimeout(1234);
    engine.ClearScreen();
    engine.InitializeDisplay();
    engine.ExecuteControlM1();
    engine.SetTextColor({0, 0, 0});
    engine.RegisterNvImage({0x41, 0x41}, kImage);
    engine.SetTimeout(-1);
    engine.ClearScreen();
    std::vector<int> timeouts;
    for (const auto &s : comm.sent)
        timeouts.push_back(s.timeoutMs);
    // One timeout per send, in call order. ClearScreen, ExecuteControlM1 and RegisterNvImage use
    // the set 1234 ms, while InitializeDisplay and SetTextColor use 5000 ms regardless. After
    // SetTimeout(-1), ClearScreen also uses 5000 ms.
    EXPECT_EQ(timeouts, (std::vector<int>{1234, 5000, 1234, 5000, 1234, 5000}));
}

TEST_F(EngineTest, DisplayInformationIsParsedAndCopiedWithItsTerminator)
{
    // The reply is a four-byte header followed by NUL-terminated text; the engine copies the text
    // and its terminator over the 'x' fill.
    answerNext(concat({{0x57, 0x20, 0x30, 0x1F}, bytesOf("1.00"), {0x00}}));
    char out[kDisplayInformationSize];
    std::memset(out, 'x', sizeof out);
    ASSERT_EQ(engine.GetDisplayInformation('A', out, sizeof out), kResultOk);
    EXPECT_STREQ(out, "1.00");
    // The requested kind 'A' ends up as the last byte of the query.
    EXPECT_EQ(comm.sentBytes(0), (ByteVector{0x1F, 0x28, 0x42, 0x02, 0x00, 0x30, 0x41}));
}

TEST_F(EngineTest, DisplayInformationNeverWritesPastTheCallersBuffer)
{
    struct Case {
        std::size_t textLength, capacity;
    } cases[] = {{300, 255}, {254, 255}, {255, 255}, {4, 4}, {1, 1}};
    for (const Case &c : cases) {
        // Drops any reply still queued from the previous case, so each case reads its own.
        comm.replies.clear();
        answerNext(concat({{0x57, 0x20, 0x30, 0x1F}, ByteVector(c.textLength, 'v'), {0x00}}));
        // Eight '#' bytes past the capacity act as a guard, and the second check confirms the
        // engine left them untouched.
        std::vector<char> out(c.capacity + 8, '#');
        ASSERT_EQ(engine.GetDisplayInformation('C', out.data(), c.capacity), kResultOk);
        std::size_t kept = std::min(c.textLength, c.capacity - 1);
        EXPECT_EQ(std::string(out.data()), std::string(kept, 'v')) << c.textLength << "/" << c.capacity;
        EXPECT_EQ(std::string(out.data() + c.capacity, 8), std::string(8, '#')) << "written past capacity";
    }
}

TEST_F(EngineTest, DisplayInformationFailureLeavesOnlyTheZeroedHead)
{
    // The second byte differs from the reply the engine expects, so the reply is rejected.
    answerNext({0x57, 0x21, 0x30, 0x1F, 0x41, 0x00}); // another reply
    char out[8];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(engine.GetDisplayInformation('A', out, sizeof out), kResultNotReply);
    // On a rejected reply only the first four bytes are zeroed; the rest of the caller's buffer
    // keeps its fill.
    EXPECT_EQ(std::string(out, 8), std::string("\0\0\0\0####", 8));
    // A null buffer is refused as invalid, even with a nonzero capacity.
    EXPECT_EQ(engine.GetDisplayInformation('A', nullptr, 255), kResultInvalid);
}

TEST_F(EngineTest, EnterUserSettingModeAwaitsItsReplyOnlyWithTheWaitFlag)
{
    // This reply answers the enter command; a positive receiveCalls shows the engine read it
    // instead of returning right after sending.
    answerNext({0x57, 0x23, 0x30, 0x1F, 0x00});
    EXPECT_EQ(engine.SetUserSettingMode(true), kResultOk);
    EXPECT_EQ(comm.sentBytes(0), (ByteVector{0x1F, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E}));
    EXPECT_GT(comm.receiveCalls, 0);

    // answerNext cleared itself after one use, so this second enter waits and times out.
    EXPECT_EQ(engine.SetUserSettingMode(true), kResultTimeout); // no answer this time

    engine.SetWaitForReply(false);
    comm.receiveCalls = 0;
    // With the wait flag off, the enter command succeeds without any read from the communicator.
    EXPECT_EQ(engine.SetUserSettingMode(true), kResultOk);
    EXPECT_EQ(comm.receiveCalls, 0);
}

TEST_F(EngineTest, MemorySwitchIsStoredLeastSignificantBitFirst)
{
    // The device reports bits "10000000"; the engine stores them reversed in the record's eight
    // digit slots and keeps the record's number.
    answerNext(concat({{0x57, 0x24, 0x30, 0x1F}, bytesOf("10000000"), {0x00}}));
    MemorySwitchRecord record = {0x05, '2', '2', '2', '2', '2', '2', '2', '2'};
    ASSERT_EQ(engine.GetMemorySwitch(record), kResultOk);
    EXPECT_EQ(comm.sentBytes(0), (ByteVector{0x1F, 0x28, 0x45, 0x02, 0x00, 0x04, 0x05}));
    EXPECT_EQ(record, (MemorySwitchRecord{0x05, '0', '0', '0', '0', '0', '0', '0', '1'}));
}

TEST_F(EngineTest, MemorySwitchReplyOfOtherThanEightBitsLeavesTheRecord)
{
    // Seven digits, nine digits, a digit other than 0 or 1, a letter and no digits at all are each
    // rejected, and the record must come back with its '2' fill unchanged.
    for (const char *bits : {"1000000", "100000001", "10200000", "1000000A", ""}) {
        answerNext(concat({{0x57, 0x24, 0x30, 0x1F}, bytesOf(bits), {0x00}}));
        MemorySwitchRecord record = {0x03, '2', '2', '2', '2', '2', '2', '2', '2'};
        const MemorySwitchRecord before = record;
        EXPECT_EQ(engine.GetMemorySwitch(record), kResultNotReply) << "'" << bits << "'";
        EXPECT_EQ(record, before);
    }
}

TEST_F(EngineTest, WriteDeviceFileWaitsForTheFileReply)
{
    // A 0x00 in the fifth byte yields kResultOk; the same reply with 0x01 yields kResultRefused.
    answerNext({0x73, 0x20, 0x30, 0x1F, 0x00});
    EXPECT_EQ(engine.WriteDeviceFile("Display", "_USERDATA.dat", {1, 2, 3}), kResultOk);
    answerNext({0x73, 0x20, 0x30, 0x1F, 0x01});
    EXPECT_EQ(engine.WriteDeviceFile("Display", "_USERDATA.dat", {1, 2, 3}), kResultRefused);
    // The eight-char std::string keeps the embedded NUL that a C string would cut off, and the
    // engine refuses such a device name as invalid.
    EXPECT_EQ(engine.WriteDeviceFile(std::string("Disp\0lay", 8), "x", {1}), kResultInvalid);
}

/* A display serving a file in blocks of blockSize, each answered after the previous ACK. */
struct BlockDevice {
    // The file being served; each block is cut from it starting at offset.
    ByteVector file;
    std::size_t blockSize;
    std::size_t offset = 0;
    // acks and cans count the single-byte 0x06 and 0x18 sends; the tests check these counts.
    int acks = 0;
    int cans = 0;
    // badHeader changes the third header byte so the block is rejected; endless ignores file and
    // never marks a block as last.
    bool badHeader = false;
    bool endless = false;

    void operator()(ScriptedCommunicator &comm, const ByteVector &sent)
    {
        if (sent == ByteVector{0x06})
            ++acks;
        if (sent == ByteVector{0x18}) {
            ++cans;
            return;
        }
        // Only the read request, recognised by 0x34 at index 7, or a 0x06 prompts a block; any
        // other send gets no reply.
        if (sent != ByteVector{0x06} && !(sent.size() > 7 && sent[7] == 0x34))
            return;
        // n is worked out before the end check; once offset reaches the file size the min yields
        // 0, and the check that follows stops serving.
        std::size_t n = endless ? blockSize : std::min(blockSize, file.size() - offset);
        if (!endless && offset >= file.size() && sent == ByteVector{0x06})
            return; // the last block was acknowledged
        // For 10000 bytes in 4096-byte blocks this serves 4096, 4096 and 1808, and only the third
        // is marked last.
        bool last = !endless && offset + n >= file.size();
        // Header: fixed bytes, then the last-or-more flag, then n as two bytes, low byte first.
        ByteVector block = {0x75, 0x23, static_cast<std::uint8_t>(badHeader ? 0x31 : 0x30), 0x1F,
                            static_cast<std::uint8_t>(last ? 0x40 : 0x41), static_cast<std::uint8_t>(n),
                            static_cast<std::uint8_t>(n >> 8)};
        if (endless)
            block.resize(block.size() + n, 0x5A);
        else
            block.insert(block.end(), file.begin() + offset, file.begin() + offset + n);
        offset += n;
        // Queued as the reply to the engine's next read.
        comm.replies.push_back(std::move(block));
    }
};

TEST_F(EngineTest, ReadDeviceFileAcknowledgesEveryBlock)
{
    // Filling with i*7, truncated to a byte, makes a misplaced or shifted block fail the
    // comparison.
    BlockDevice display{ByteVector(10000), 4096};
    for (std::size_t i = 0; i < display.file.size(); ++i)
        display.file[i] = static_cast<std::uint8_t>(i * 7);
    comm.device = [&](const ByteVector &b) { display(comm, b); };

    std::vector<std::uint8_t> buffer(20000);
    std::uint32_t size = 0;
    ASSERT_EQ(engine.ReadDeviceFile("Display", "_USERDATA.dat", buffer.data(), buffer.size(), &size), kResultOk);
    ASSERT_EQ(size, 10000u);
    EXPECT_TRUE(std::equal(display.file.begin(), display.file.end(), buffer.begin()));
    // One acknowledgement per block: two for the full blocks and one for the last, after which the
    // device stays silent.
    EXPECT_EQ(display.acks, 3);
    // The request carries the device name and the file name, each NUL-terminated.
    EXPECT_EQ(comm.sentBytes(0), concat({{0x1F, 0x38, 0x49, 0x1A, 0x00, 0x00, 0x00, 0x34, 0x00, 0x00, 0x00},
                                         bytesOf("Display"), {0x00}, bytesOf("_USERDATA.dat"), {0x00}}));
}

TEST_F(EngineTest, ReadDeviceFileIntoASmallBufferReportsTheSize)
{
    BlockDevice display{ByteVector(5000, 0x11), 4096};
    comm.device = [&](const ByteVector &b) { display(comm, b); };
    std::vector<std::uint8_t> buffer(4999, 0xEE);
    std::uint32_t size = 0;
    // 5000 bytes do not fit in 4999, so the call fails, reports the full size needed and leaves
    // the buffer's 0xEE fill untouched.
    EXPECT_EQ(engine.ReadDeviceFile("Display", "_USERDATA.dat", buffer.data(), buffer.size(), &size),
              kResultBufferSmall);
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(4999, 0xEE));
}

TEST_F(EngineTest, ReadDeviceFileCancelsABadBlock)
{
    BlockDevice display{ByteVector(5000, 0x11), 4096};
    display.badHeader = true;
    comm.device = [&](const ByteVector &b) { display(comm, b); };
    std::uint8_t buffer[16];
    std::uint32_t size = 77;
    // A wrong header leads to one cancel byte and kResultNotReply, and the caller's size keeps its
    // earlier 77.
    EXPECT_EQ(engine.ReadDeviceFile("Display", "_USERDATA.dat", buffer, sizeof buffer, &size), kResultNotReply);
    EXPECT_EQ(display.cans, 1);
    EXPECT_EQ(size, 77u);
}

TEST_F(EngineTest, ReadDeviceFileCancelsADeviceThatNeverStops)
{
    // Blocks of 65000 bytes with no last mark, so the engine must stop on its own size bound.
    BlockDevice display{{}, 65000};
    display.endless = true;
    comm.device = [&](const ByteVector &b) { display(comm, b); };
    std::uint8_t buffer[16];
    std::uint32_t size = 0;
    // Although the buffer holds only 16 bytes, the result is kResultNotReply, not
    // kResultBufferSmall.
    EXPECT_EQ(engine.ReadDeviceFile("Display", "_USERDATA.dat", buffer, sizeof buffer, &size), kResultNotReply);
    EXPECT_EQ(display.cans, 1);
    EXPECT_EQ(comm.sent.back().bytes, ByteVector{0x18});
    // Every block up to the bound was accepted, none past it.
    EXPECT_EQ(static_cast<std::size_t>(display.acks), kMaxDeviceFileSize / 65000);
}

TEST_F(EngineTest, DisplayTextSendsTheTextThenTheLineEndEvenWhileCollecting)
{
    // Text is sent straight to the device even in collect mode, with a separate CR LF when the
    // flag is true. Empty text with false sends nothing, so only two sends appear.
    engine.SetCollectMode(true);
    EXPECT_EQ(engine.DisplayText("Hello", true), kResultOk);
    EXPECT_EQ(engine.DisplayText("", false), kResultOk);
    ASSERT_EQ(comm.sent.size(), 2u);
    EXPECT_EQ(comm.sentBytes(0), bytesOf("Hello"));
    EXPECT_EQ(comm.sentBytes(1), (ByteVector{0x0D, 0x0A}));
    // The communicator now fails every send; its code comes back unchanged, and the failed attempt
    // is still logged.
    comm.sendResult = kResultPortInUse;
    EXPECT_EQ(engine.DisplayText("Hi", true), kResultPortInUse);
    EXPECT_EQ(comm.sent.size(), 3u); // the line end is not sent after a failure
}

TEST_F(EngineTest, CollectModeGathersAStreamAndHandsItOutOnce)
{
    engine.SetCollectMode(true);
    char info[kDisplayInformationSize];
    std::memset(info, '#', sizeof info);
    // In collect mode the query is recorded rather than sent, returns kResultOk and zeroes only
    // the first four bytes of the caller's buffer.
    EXPECT_EQ(engine.GetDisplayInformation('A', info, sizeof info), kResultOk);
    EXPECT_EQ(std::string(info, 5), std::string("\0\0\0\0#", 5));
    // An empty image is refused and adds nothing to the stream.
    EXPECT_EQ(engine.RegisterNvImage({0x41, 0x41}, {}), kResultInvalid);
    engine.SetControlM3(true);
    // The stream holds the two accepted commands in call order.
    ByteVector expected = {0x1F, 0x28, 0x42, 0x02, 0x00, 0x30, 0x41, 0x1F, 0x28, 0x4D, 0x02, 0x00, 0x03, 0x01};

    std::uint32_t size = 0;
    ASSERT_TRUE(engine.GetCollectedCommands(nullptr, 0, &size));
    ASSERT_EQ(size, expected.size());
    ByteVector small(size - 1, 0xEE);
    // One byte short: the call returns false and leaves the buffer as it was.
    EXPECT_FALSE(engine.GetCollectedCommands(small.data(), small.size(), &size));
    EXPECT_EQ(small, ByteVector(size - 1, 0xEE));
    ByteVector out(size);
    ASSERT_TRUE(engine.GetCollectedCommands(out.data(), out.size(), &size));
    EXPECT_EQ(out, expected);
    // A successful fetch empties the stream, so the next query returns false with size 0.
    EXPECT_FALSE(engine.GetCollectedCommands(nullptr, 0, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(comm.sent.empty());

    engine.ClearScreen();
    engine.SetCollectMode(false); // discards what was not fetched
    EXPECT_FALSE(engine.GetCollectedCommands(nullptr, 0, &size));
    // Out of collect mode, the same call is sent normally.
    EXPECT_EQ(engine.ClearScreen(), kResultOk);
    EXPECT_EQ(comm.sent.size(), 1u);
}

/* The bytes collect mode records for what `record` does. */
ByteVector recorded(const std::function<void(CQVREngine &)> &record)
{
    // This engine has no communicator, yet collect mode records commands all the same; that gives
    // the byte streams the cases below feed to SendCommandBytes.
    CQVREngine recorder;
    recorder.SetCollectMode(true);
    record(recorder);
    std::uint32_t size = 0;
    // The first call sizes the buffer and the second fills it; the return values are ignored
    // because every use here records at least one command.
    recorder.GetCollectedCommands(nullptr, 0, &size);
    ByteVector bytes(size);
    recorder.GetCollectedCommands(bytes.data(), size, &size);
    return bytes;
}

TEST_F(EngineTest, SendCommandBytesAwaitsTheReplyOfEveryCommandTheDisplayAnswers)
{
    // prepare is two commands, the last being the enter command, which the display answers.
    const ByteVector prepare = recorded([](CQVREngine &e) {
        e.SetControlM3(true);
        e.SetUserSettingMode(true);
    });
    const ByteVector enter = recorded([](CQVREngine &e) { e.SetUserSettingMode(true); });
    const ByteVector userData =
        recorded([](CQVREngine &e) { e.WriteDeviceFile("Display", "_USERDATA.dat", {1, 2, 3}); });
    const ByteVector switchesAndLeave = recorded([](CQVREngine &e) {
        e.SetMemorySwitches({MemorySwitchRecord{3, '1', '0', '0', '0', '0', '0', '0', '0'}});
        e.SetUserSettingMode(false);
    });
    const ByteVector entered = {0x57, 0x23, 0x30, 0x1F, 0x00};
    const ByteVector stored = {0x73, 0x20, 0x30, 0x1F, 0x00};
    const ByteVector refused = {0x73, 0x20, 0x30, 0x1F, 0x01};

    struct Case {
        const char *name;
        ByteVector bytes;
        bool waitForReply;
        std::vector<ByteVector> answers; // the display's answer to each part sent, in order
        int result;
        // parts is how the stream must be cut into sends; timeouts is the wait used for each send.
        std::vector<ByteVector> parts;
        std::vector<int> timeouts;
    };
    // The stream is cut after each command whose reply is awaited; with the enter command first,
    // it goes alone and the rest follows only after entered arrives. Parts with the enter command
    // wait 1000 ms, parts with a file write wait 60000 ms. Without the wait flag everything goes
    // in one send, and a fragment that is no whole command goes out unchanged.
    const std::vector<Case> cases = {
        {"the enter command at the end of a block", prepare, true, {entered}, kResultOk, {prepare}, {1000}},
        {"the enter command unanswered", prepare, true, {}, kResultTimeout, {prepare}, {1000}},
        {"the enter command first, the rest after its reply", concat({enter, switchesAndLeave}), true, {entered},
         kResultOk, {enter, switchesAndLeave}, {1000, 1000}},
        {"the rest not sent when the enter command is unanswered", concat({enter, switchesAndLeave}), true, {},
         kResultTimeout, {enter}, {1000}},
        {"a stored file", userData, true, {stored}, kResultOk, {userData}, {60000}},
        {"a refused file", userData, true, {refused}, kResultRefused, {userData}, {60000}},
        {"a file write unanswered", userData, true, {}, kResultTimeout, {userData}, {60000}},
        {"nothing awaited without the wait flag", concat({enter, userData}), false, {}, kResultOk,
         {concat({enter, userData})}, {60000}},
        {"commands without replies in one part", switchesAndLeave, true, {}, kResultOk, {switchesAndLeave}, {1000}},
        {"bytes that are no whole command go out as they are", {0x1F, 0x38, 0x49, 0x05}, true, {}, kResultOk,
         {{0x1F, 0x38, 0x49, 0x05}}, {60000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        comm.sent.clear();
        comm.replies.clear();
        std::deque<ByteVector> answers(c.answers.begin(), c.answers.end());
        // Answers are handed out one per send, in order; once they run out, later sends get no
        // answer.
        comm.device = [this, &answers](const ByteVector &) {
            if (!answers.empty()) {
                comm.replies.push_back(answers.front());
                answers.pop_front();
            }
        };
        engine.SetWaitForReply(c.waitForReply);
        EXPECT_EQ(engine.SendCommandBytes(c.bytes), c.result);
        std::vector<ByteVector> parts;
        std::vector<int> timeouts;
        for (const ScriptedCommunicator::Sent &sent : comm.sent) {
            parts.push_back(sent.bytes);
            timeouts.push_back(sent.timeoutMs);
        }
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(timeouts, c.timeouts);
    }
    comm.device = nullptr;
    // An empty stream is refused as invalid.
    EXPECT_EQ(engine.SendCommandBytes({}), kResultInvalid);
}

TEST_F(EngineTest, ZeroTimeoutWaitsASinglePoll)
{
    // With a zero timeout the engine still reads once before giving up.
    engine.SetTimeout(0);
    char out[16];
    EXPECT_EQ(engine.GetDisplayInformation('A', out, sizeof out), kResultTimeout);
    EXPECT_EQ(comm.receiveCalls, 1);
}

TEST_F(EngineTest, CommunicatorFailuresPassThroughUnchanged)
{
    // Each send failure code comes back unchanged, also from GetMemorySwitch, which would
    // otherwise wait for a reply.
    for (int code : {kResultCommFailed, kResultPortInUse, kResultNothingWritten, kResultTimeout}) {
        comm.sendResult = code;
        EXPECT_EQ(engine.ClearScreen(), code);
        EXPECT_EQ(engine.SetControlM3(true), code);
        MemorySwitchRecord record{};
        EXPECT_EQ(engine.GetMemorySwitch(record), code);
    }
    comm.sendResult = kResultOk;
    // A failing purge is returned by InitializeDisplay and DeleteAllNvImages, which shows that
    // both call the communicator's purge.
    comm.purgeResult = kResultCommFailed;
    EXPECT_EQ(engine.InitializeDisplay(), kResultCommFailed);
    EXPECT_EQ(engine.DeleteAllNvImages(), kResultCommFailed);
}

TEST(EngineWithoutCommunicator, RefusesEveryOperation)
{
    // This engine is never given a communicator, so each operation here, DisplayText included,
    // returns kResultInvalid.
    CQVREngine engine;
    EXPECT_EQ(engine.ClearScreen(), kResultInvalid);
    EXPECT_EQ(engine.SetSlideshowRunning(true), kResultInvalid);
    EXPECT_EQ(engine.DisplayText("x", false), kResultInvalid);
}

} // namespace
} // namespace qvr::app
