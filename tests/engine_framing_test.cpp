// Framing: the framed command layout, terminated-data extraction and the engine base's transaction
// routines against a scripted communicator in virtual time.
#include "app/client/icommunicator.h"
#include "app/engine/display_commands.h"
#include "app/engine/display_parsers.h"
#include "app/engine/engine_base.h"
#include "app/engine/result_codes.h"
#include "tests/support/idle_communicator.h"
#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>

namespace qvr::app {
namespace {

/* A communicator that answers Receive from a script. A scripted reply becomes available once the
 * given number of Send calls has happened; until then, and when the script is used up, a poll
 * reports -1002 with nothing. */
class ScriptedCommunicator final : public test::IdleCommunicator {
public:
    // One scripted Receive result: available once sent.size() reaches afterSends, and returned
    // with this status and these bytes.
    struct Reply {
        int afterSends;
        int status;
        ByteVector bytes;
    };

    // Consumed front first; a reply not yet due blocks every later one as well.
    std::deque<Reply> script;
    test::ManualClock *clock = nullptr; // each poll takes 1 ms of its time
    // Every Send in order, also used to count ACK and CAN bytes.
    std::vector<ByteVector> sent;
    // The timeout of each Receive call, one entry per poll.
    std::vector<int> receiveTimeouts;
    // The size the engine asked for in the last Receive.
    std::uint32_t lastReceiveSize = 0;
    int purges = 0;
    int purgeResult = kResultOk;
    int sendResult = kResultOk;
    std::function<int(const ByteVector &)> sendHook; // overrides sendResult when set
    std::function<bool(Reply &)> endless;            // supplies replies once the script is empty

    // Replies are queued in the order they are given.
    void answer(int afterSends, ByteVector bytes, int status = kResultOk)
    {
        script.push_back({afterSends, status, std::move(bytes)});
    }

    int PurgeReceived() override
    {
        ++purges;
        return purgeResult;
    }
    // Records the bytes before choosing a result, so a failed send still shows in sent.
    int Send(const std::uint8_t *bytes, std::uint32_t length, int) override
    {
        sent.emplace_back(bytes, bytes + length);
        return sendHook ? sendHook(sent.back()) : sendResult;
    }
    // Each call advances virtual time by 1 ms, so a waiting loop ends even when the engine never
    // sleeps.
    int Receive(std::uint8_t *buffer, std::uint32_t size, std::uint32_t *received, int timeoutMs) override
    {
        receiveTimeouts.push_back(timeoutMs);
        lastReceiveSize = size;
        if (clock)
            clock->advance(std::chrono::milliseconds(1));
        *received = 0;
        Reply next;
        // A due front entry is taken; an entry not yet due, or an empty script with no endless
        // supplier or one returning false, gives kResultTimeout with nothing received.
        if (!script.empty() && static_cast<int>(sent.size()) >= script.front().afterSends) {
            next = std::move(script.front());
            script.pop_front();
        } else if (!script.empty() || !endless || !endless(next)) {
            return kResultTimeout;
        }
        // Copies no more than the engine asked for, so a reply longer than size is cut; the rest
        // is lost, not kept for the next call.
        const auto count = std::min<std::size_t>(next.bytes.size(), size);
        if (count > 0)
            std::memcpy(buffer, next.bytes.data(), count);
        *received = static_cast<std::uint32_t>(count);
        // The script's status goes back unchanged: kResultNothing with bytes is a piece, kResultOk
        // completes a read, and an error ends it.
        return next.status;
    }
};

// Makes the protected ExecuteTransaction and receiveBuffer usable from the tests.
class Engine : public CEngineBase {
public:
    using CEngineBase::ExecuteTransaction;
    using CEngineBase::receiveBuffer;
};

// Each test gets a fresh virtual clock, scripted communicator and engine.
class EngineFraming : public ::testing::Test {
protected:
    // The communicator polls on the same manual clock that the engine's sleeps advance.
    void SetUp() override
    {
        engine.SetCommunicator(&comm);
        comm.clock = &clock;
    }

    // A framed command with function 0x30 and data byte 0x31; the length is 1 + 1 = 2, written as
    // 02 00, as the Transact test's sent bytes show.
    static CQVCommand displayInformation()
    {
        CQVCommand command;
        ByteVector type{0x31};
        command.Build(0, 0x30, &type);
        return command;
    }

    /* The engine's pauses in milliseconds. */
    std::vector<int> sleeps() const
    {
        std::vector<int> ms;
        // Each recorded pause becomes whole milliseconds, so tests compare plain ints.
        for (auto pause : clock.pauses())
            ms.push_back(static_cast<int>(pause.count()));
        return ms;
    }

    // Declared before useClock: members are built in declaration order, so the clock exists when
    // the scoped override takes it, and the override ends before the clock is destroyed.
    test::ManualClock clock;
    platform::ScopedClock useClock{clock};
    ScriptedCommunicator comm;
    Engine engine;
};

// The single-byte ASCII ACK and CAN the engine sends after each block.
const ByteVector kAckByte{0x06};
const ByteVector kCanByte{0x18};

// ---- builders and extraction ----

class FramedCommand : public CBaseCommand {
public:
    using CBaseCommand::bytes_;
};

// The length field counts the function byte plus the data, little-endian in width bytes: three
// data bytes give 04 00 with width 2 and 04 00 00 00 with width 4.
TEST(AppendFramed, WritesLittleEndianLengthOfFunctionAndData)
{
    struct Case {
        int width;
        ByteVector data;
        ByteVector expected;
    } cases[] = {
        {2, {}, {0xAA, 0x01, 0x00, 0x30}},
        {2, {1, 2, 3}, {0xAA, 0x04, 0x00, 0x30, 1, 2, 3}},
        {4, {}, {0xAA, 0x01, 0x00, 0x00, 0x00, 0x30}},
        {4, {9, 8}, {0xAA, 0x03, 0x00, 0x00, 0x00, 0x30, 9, 8}},
    };
    // A fresh command for each case, so bytes_ holds only that one frame.
    for (const auto &c : cases) {
        FramedCommand command;
        EXPECT_EQ(command.AppendFramed({0xAA}, 0x30, c.data, c.width), kResultOk);
        EXPECT_EQ(command.bytes_, c.expected) << "width " << c.width;
    }
}

TEST(AppendFramed, RefusesWhatTheFrameCannotCarryAndLeavesTheBytes)
{
    FramedCommand command;
    command.bytes_ = {0x0C};
    // An empty prefix is refused.
    EXPECT_EQ(command.AppendFramed({}, 0x30, {1}, 2), kResultInvalid);
    // A width of 3 is refused; only 2 and 4 are accepted in these cases.
    EXPECT_EQ(command.AppendFramed({0x1F}, 0x30, {1}, 3), kResultInvalid);
    // 65,535 data bytes would need a length of 65,536: refused rather than truncated to 0.
    EXPECT_EQ(command.AppendFramed({0x1F}, 0x30, ByteVector(65535, 0x1B), 2), kResultInvalid);
    EXPECT_EQ(command.bytes_, ByteVector{0x0C});

    // 65534 data bytes plus the function byte give 65535, the largest two-byte length, written FF
    // FF.
    ASSERT_EQ(command.AppendFramed({0x1F}, 0x30, ByteVector(65534, 0x1B), 2), kResultOk);
    EXPECT_EQ(command.bytes_[2], 0xFF);
    EXPECT_EQ(command.bytes_[3], 0xFF);
    // The 0x0C already held stays in front: one byte, one prefix byte, two length bytes, the
    // function byte, then the data.
    EXPECT_EQ(command.bytes_.size(), 1u + 1 + 2 + 1 + 65534);

    FramedCommand wide;
    ASSERT_EQ(wide.AppendFramed({0x1F}, 0x30, ByteVector(65535, 0x1B), 4), kResultOk);
    // With width 4 the length 65536 fits and is written little-endian as 00 00 01 00.
    EXPECT_EQ(ByteVector(wide.bytes_.begin() + 1, wide.bytes_.begin() + 5), (ByteVector{0x00, 0x00, 0x01, 0x00}));
}

TEST(BaseClasses, ReportNothingAndNotImplemented)
{
    CBaseCommand command;
    ByteVector out{1};
    // GetBytes empties its output even when there is nothing to give.
    EXPECT_EQ(command.GetBytes(out), kResultNothing);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(command.Build(0, 0, nullptr), kResultNotImplemented);

    CBaseParser parser;
    EXPECT_EQ(parser.GetKind(), 0);
    // Only the low byte of the kind is checked; 0x198 reads back as 0x98 once cast to a byte.
    parser.SetKind(0x198);
    EXPECT_EQ(static_cast<std::uint8_t>(parser.GetKind()), 0x98);
    out = {1};
    EXPECT_EQ(parser.GetData(out), kResultNothing);
    EXPECT_TRUE(out.empty());
    ByteVector bytes{0x57};
    EXPECT_EQ(parser.Parse(ReplyWindow(bytes)), kResultNotImplemented);
}

// Each case takes the bytes from start up to, but not including, the window's last byte, and only
// if a zero lies at or after start.
TEST(ExtractTerminated, TakesTheTextBeforeTheLastByteAndNeedsAZero)
{
    struct Case {
        ByteVector window;
        std::size_t start;
        int result;
        ByteVector data;
    } cases[] = {
        {{0x57, 0x20, 0x30, 0x1F, 0x41, 0x42, 0x00}, 4, kResultOk, {0x41, 0x42}},
        {{0x57, 0x20, 0x30, 0x1F, 0x41, 0x42}, 4, kResultNotReply, {}},
        {{0x00, 0x00, 0x41, 0x42}, 2, kResultNotReply, {}},          // zero only before the start
        {{0x41, 0x00, 0x42, 0x43}, 0, kResultOk, {0x41, 0x00, 0x42}}, // up to the last byte, not the zero
        {{0x41, 0x00}, 1, kResultOk, {}},
        {{0x41, 0x00}, 2, kResultNotReply, {}},
        {{0x41, 0x00}, 9, kResultNotReply, {}},
    };
    // A new parser per case, since extracted data is appended to what the parser holds.
    for (const auto &c : cases) {
        CBaseParser parser;
        EXPECT_EQ(parser.ExtractTerminated(ReplyWindow(c.window), c.start), c.result);
        ByteVector data;
        parser.GetData(data);
        EXPECT_EQ(data, c.data);
    }

    // Appends to what the parser already holds.
    CBaseParser parser;
    // Each window's last byte is dropped, so the two extractions leave 0x61 then 0x62.
    const ByteVector first{0x61, 0x00}, second{0x62, 0x00};
    parser.ExtractTerminated(ReplyWindow(first), 0);
    parser.ExtractTerminated(ReplyWindow(second), 0);
    ByteVector data;
    parser.GetData(data);
    EXPECT_EQ(data, (ByteVector{0x61, 0x62}));
}

// ---- send and receive ----

TEST(EngineBase, WithoutCommunicatorEverythingIsInvalid)
{
    // No communicator is set, so each call fails with kResultInvalid before any I/O.
    CEngineBase engine;
    CQVCommand command;
    command.Build(0, 0x30, nullptr);
    CQVParserInformation parser;
    parser.SetKind(0x31);
    ByteVector out;
    EXPECT_EQ(engine.SendBytes({0x0C}, 100), kResultInvalid);
    EXPECT_EQ(engine.ReceiveBytes(out, 0), kResultInvalid);
    EXPECT_EQ(engine.Transact(&command, &parser, 100), kResultInvalid);
    EXPECT_EQ(engine.TransactWithStatus(&command, &parser), kResultInvalid);
}

TEST(EngineBase, JobContextNeedsTwoNonZeroValues)
{
    CEngineBase engine;
    EXPECT_EQ(engine.SetJobContext(0, 5), kResultInvalid);
    EXPECT_EQ(engine.SetJobContext(5, 0), kResultInvalid);
    // Both context values must be non-zero.
    EXPECT_EQ(engine.SetJobContext(5, 6), kResultOk);
    EXPECT_EQ(engine.ClearJobContext(), kResultOk);
}

TEST_F(EngineFraming, SendBytesPurgesThenSends)
{
    // Empty bytes are refused before the purge, so nothing is touched.
    EXPECT_EQ(engine.SendBytes({}, 100), kResultInvalid);
    EXPECT_EQ(comm.purges, 0);

    // A failed purge returns its status and the send is never attempted.
    comm.purgeResult = kResultCommFailed;
    EXPECT_EQ(engine.SendBytes({0x1B, 0x40}, 100), kResultCommFailed);
    EXPECT_TRUE(comm.sent.empty());

    comm.purgeResult = kResultOk;
    // The send's own status comes back unchanged, after the bytes were handed over.
    comm.sendResult = kResultNothingWritten;
    EXPECT_EQ(engine.SendBytes({0x1B, 0x40}, 100), kResultNothingWritten);
    ASSERT_EQ(comm.sent.size(), 1u);
    EXPECT_EQ(comm.sent[0], (ByteVector{0x1B, 0x40}));
}

TEST_F(EngineFraming, ReadWithTimeoutZeroPollsExactlyOnce)
{
    ByteVector out;
    // A zero timeout still polls once, with the 100 ms poll time, and never sleeps.
    EXPECT_EQ(engine.ReceiveBytes(out, 0), kResultTimeout);
    EXPECT_EQ(comm.receiveTimeouts, std::vector<int>{100});
    EXPECT_TRUE(sleeps().empty());
}

TEST_F(EngineFraming, SilentDevicePollsEvery100msUntilTheTimeout)
{
    ByteVector out;
    EXPECT_EQ(engine.ReceiveBytes(out, 1000), kResultTimeout);
    // Polls at 0, 100, ..., 1000 ms of virtual time; a 100 ms sleep between each two.
    EXPECT_EQ(comm.receiveTimeouts, std::vector<int>(11, 100));
    EXPECT_EQ(sleeps(), std::vector<int>(10, 100));
}

TEST_F(EngineFraming, PiecesAreGatheredUntilAReadCompletes)
{
    comm.answer(0, {0x57, 0x20}, kResultNothing);
    comm.answer(0, {}, kResultTimeout);
    comm.answer(0, {0x30, 0x1F, 0x00});
    ByteVector out;
    // A piece reported with kResultNothing and an empty time-out do not end the read; the
    // kResultOk poll does, and the pieces are joined in arrival order.
    EXPECT_EQ(engine.ReceiveBytes(out, 5000), kResultOk);
    EXPECT_EQ(out, (ByteVector{0x57, 0x20, 0x30, 0x1F, 0x00}));
    EXPECT_EQ(comm.receiveTimeouts.size(), 3u);
    // Three polls with a 100 ms sleep between each two gives two sleeps.
    EXPECT_EQ(sleeps().size(), 2u);
}

TEST_F(EngineFraming, PartialReplyAtTheTimeoutKeepsItsBytesAndLastStatus)
{
    comm.answer(0, {0x57, 0x20}, kResultNothing);
    ByteVector out{9};
    EXPECT_EQ(engine.ReceiveBytes(out, 300), kResultTimeout);
    // The output was {9} and comes back empty, so a failed read also clears what the caller had.
    EXPECT_TRUE(out.empty()); // copied out only on a completed read
    EXPECT_EQ(engine.receiveBuffer(), (ByteVector{0x57, 0x20}));
}

TEST_F(EngineFraming, StreamingDeviceCannotGrowTheReplyPastItsBound)
{
    comm.endless = [](ScriptedCommunicator::Reply &reply) {
        reply = {0, kResultNothing, ByteVector(CEngineBase::kReadChunk, 0x55)};
        return true;
    };
    ByteVector out;
    // The timeout is so long that only the size bound can end the read.
    EXPECT_EQ(engine.ReceiveBytes(out, 100'000'000), kResultNotReply);
    // The size the engine asks for on each poll.
    EXPECT_EQ(comm.lastReceiveSize, 0x100FFu);
    EXPECT_LE(engine.receiveBuffer().size(), CEngineBase::kMaxReplyBytes);
    // Each poll brings kReadChunk bytes, so the bound is reached after kMaxReplyBytes / kReadChunk
    // polls and the next one exceeds it, ending the read as kResultNotReply.
    EXPECT_EQ(comm.receiveTimeouts.size(), CEngineBase::kMaxReplyBytes / CEngineBase::kReadChunk + 1);
}

TEST_F(EngineFraming, CommunicationErrorEndsTheGatheringAtOnce)
{
    comm.answer(0, {}, kResultNothing);
    comm.answer(0, {}, kResultCommFailed);
    comm.answer(0, {0x00});
    ByteVector out;
    EXPECT_EQ(engine.ReceiveBytes(out, 5000), kResultCommFailed);
    // The error on the second poll ends the read; the third reply is never polled.
    EXPECT_EQ(comm.receiveTimeouts.size(), 2u);
}

// ---- transactions ----

TEST_F(EngineFraming, TransactSendsPausesReadsAndParses)
{
    CQVCommand command = displayInformation();
    CQVParserInformation parser;
    parser.SetKind(0x31);
    // The reply becomes available only after the one send.
    comm.answer(1, {0x57, 0x20, 0x30, 0x1F, 0x51, 0x56, 0x00});

    EXPECT_EQ(engine.Transact(&command, &parser, 2000), kResultOk);
    ASSERT_EQ(comm.sent.size(), 1u);
    EXPECT_EQ(comm.sent[0], (ByteVector{0x1F, 0x28, 0x42, 0x02, 0x00, 0x30, 0x31}));
    EXPECT_EQ(comm.purges, 1);
    ASSERT_FALSE(sleeps().empty());
    // The first pause, 50 ms, falls between the send and the first read.
    EXPECT_EQ(sleeps().front(), 50);
    ByteVector data;
    EXPECT_EQ(parser.GetData(data), kResultOk);
    // The parser keeps the bytes from the fifth up to the last; the trailing zero is left out.
    EXPECT_EQ(data, (ByteVector{0x51, 0x56}));
}

TEST_F(EngineFraming, TransactWithoutParserOnlySends)
{
    CQVCommand command = displayInformation();
    // With no parser the command is only sent: no poll and no pause.
    EXPECT_EQ(engine.Transact(&command, nullptr, 2000), kResultOk);
    EXPECT_EQ(comm.sent.size(), 1u);
    EXPECT_TRUE(comm.receiveTimeouts.empty());
    EXPECT_TRUE(sleeps().empty());

    // A command never built has no bytes, so it is refused before sending.
    CQVCommand empty;
    EXPECT_EQ(engine.Transact(&empty, nullptr, 2000), kResultInvalid);
    EXPECT_EQ(comm.sent.size(), 1u);
}

TEST_F(EngineFraming, TransactWithoutCommandOnlyAwaitsTheReply)
{
    CQVParserInformation parser;
    parser.SetKind(0x31);
    comm.answer(0, {0x57, 0x20, 0x30, 0x1E, 0x00});
    // Byte 3 is 0x1E where the accepted reply has 0x1F, so the parser rejects it; no command means
    // no purge and no send.
    EXPECT_EQ(engine.Transact(nullptr, &parser, 2000), kResultNotReply);
    EXPECT_TRUE(comm.sent.empty());
    EXPECT_EQ(comm.purges, 0);

    // Nothing arrives, so the zero-timeout poll times out.
    EXPECT_EQ(engine.Transact(nullptr, nullptr, 0), kResultTimeout);
    comm.answer(0, {0x41});
    // Bytes that arrive with no parser to judge them are not accepted.
    EXPECT_EQ(engine.Transact(nullptr, nullptr, 0), kResultNotReply);
}

TEST_F(EngineFraming, FailedWriteEndsTheTransactionUnread)
{
    CQVCommand command = displayInformation();
    CQVParserInformation parser;
    parser.SetKind(0x31);
    comm.answer(0, {0x57, 0x20, 0x30, 0x1F, 0x00});
    // A failed send returns its status and nothing is read.
    comm.sendResult = kResultTimeout;
    EXPECT_EQ(engine.Transact(&command, &parser, 2000), kResultTimeout);
    comm.sendResult = kResultOk;
    // A failed purge stops the second attempt before it sends, so only the first attempt's bytes
    // are in sent.
    comm.purgeResult = kResultCommFailed;
    EXPECT_EQ(engine.Transact(&command, &parser, 2000), kResultCommFailed);
    EXPECT_EQ(comm.sent.size(), 1u);
    EXPECT_TRUE(comm.receiveTimeouts.empty());
}

TEST_F(EngineFraming, MultiBlockReadIsAcknowledgedBlockByBlock)
{
    CQVCommand command;
    // Function 0x34 with no data, built with 7 as first argument.
    command.Build(7, 0x34, nullptr);
    CQVDeviceInfoParser parser;
    parser.SetKind(0x34);
    // Each block is due only after the previous ACK, counting the command as the first send; byte
    // 4 is 0x41 on the first two blocks and 0x40 on the last, and the little-endian count 03 00
    // gives three data bytes.
    comm.answer(1, {0x75, 0x23, 0x30, 0x1F, 0x41, 0x03, 0x00, 0x78, 0x79, 0x7A});
    comm.answer(2, {0x75, 0x23, 0x30, 0x1F, 0x41, 0x01, 0x00, 0x76});
    comm.answer(3, {0x75, 0x23, 0x30, 0x1F, 0x40, 0x01, 0x00, 0x77});

    // Every block is answered with an ACK, the last included, so the command plus three ACKs make
    // four sends.
    EXPECT_EQ(engine.Transact(&command, &parser, 2000), kResultOk);
    ASSERT_EQ(comm.sent.size(), 4u);
    EXPECT_EQ(comm.sent[1], kAckByte);
    EXPECT_EQ(comm.sent[2], kAckByte);
    EXPECT_EQ(comm.sent[3], kAckByte);
    ByteVector data;
    parser.GetData(data);
    // The blocks' data are joined in order: three bytes, then one, then one.
    EXPECT_EQ(data, (ByteVector{0x78, 0x79, 0x7A, 0x76, 0x77}));
}

TEST_F(EngineFraming, MalformedBlockIsCancelledOnce)
{
    CQVCommand command;
    command.Build(7, 0x34, nullptr);
    CQVDeviceInfoParser parser;
    parser.SetKind(0x34);
    comm.answer(1, {0x75, 0x23, 0x30, 0x1F, 0x41, 0x01, 0x00, 0x78});
    comm.answer(2, {0x75, 0x23, 0x31, 0x1F, 0x40, 0x01, 0x00, 0x79}); // wrong m

    // The second block has 0x31 where the first had 0x30, so it is rejected and the transfer ends
    // with one CAN after the first block's ACK.
    EXPECT_EQ(engine.Transact(&command, &parser, 2000), kResultNotReply);
    ASSERT_EQ(comm.sent.size(), 3u);
    EXPECT_EQ(comm.sent[1], kAckByte);
    EXPECT_EQ(comm.sent[2], kCanByte);
}

TEST_F(EngineFraming, BlockArrivingInPiecesIsJoined)
{
    // A pause on a slow line splits one block into two gatherings, even inside its header.
    CQVDeviceInfoParser parser;
    // The first block arrives as 6 + 2 + 2 bytes: the 7-byte header, whose count 03 00 is split
    // between the first two pieces, then three data bytes; gathering goes on until the counted
    // bytes are in.
    parser.SetKind(0x34);
    comm.answer(0, {0x75, 0x23, 0x30, 0x1F, 0x41, 0x03});
    comm.answer(0, {0x00, 0x78});
    comm.answer(0, {0x79, 0x7A});
    comm.answer(1, {0x75, 0x23, 0x30, 0x1F, 0x40, 0x01, 0x00, 0x77});

    EXPECT_EQ(engine.Transact(nullptr, &parser, 2000), kResultOk);
    // No command is sent, so the two sends are the ACKs for the two blocks.
    EXPECT_EQ(comm.sent, (std::vector<ByteVector>{kAckByte, kAckByte}));
    ByteVector data;
    parser.GetData(data);
    EXPECT_EQ(data, (ByteVector{0x78, 0x79, 0x7A, 0x77}));
}

TEST_F(EngineFraming, BlockNeverCompletedIsCancelledAtTheTimeOut)
{
    CQVDeviceInfoParser parser;
    parser.SetKind(0x34);
    // The header counts 5 data bytes but only 1 ever arrives.
    comm.answer(0, {0x75, 0x23, 0x30, 0x1F, 0x40, 0x05, 0x00, 0x77});
    const auto start = clock.now();

    EXPECT_EQ(engine.Transact(nullptr, &parser, 2000), kResultNotReply);
    // The engine waits the whole 2000 ms for the rest before cancelling.
    EXPECT_GE(clock.now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(comm.sent, std::vector<ByteVector>{kCanByte});
    ByteVector data;
    parser.GetData(data);
    // A block never completed adds none of its bytes to the parser.
    EXPECT_TRUE(data.empty());
}

TEST_F(EngineFraming, ParsersAfterAnAcknowledgedBlockSeeTheSameReply)
{
    CQVDeviceInfoParser file;
    file.SetKind(0x34);
    CQVDeviceInfoParser again;
    again.SetKind(0x34);
    CQVParserInformation information;
    information.SetKind(0x31);
    const ByteVector last{0x75, 0x23, 0x30, 0x1F, 0x40, 0x01, 0x00, 0x77};
    comm.answer(0, last);
    comm.answer(0, last);

    // The last block is acknowledged; the next parser still judges that block, not an empty window.
    EXPECT_EQ(engine.ExecuteTransaction({}, {&file, &information}, 2000), kResultNotReply);
    EXPECT_EQ(comm.sent, std::vector<ByteVector>{kAckByte});
    EXPECT_EQ(engine.ExecuteTransaction({}, {&information, &again}, 2000), kResultOk);
    EXPECT_EQ(comm.sent, (std::vector<ByteVector>{kAckByte, kAckByte}));
    ByteVector data;
    again.GetData(data);
    EXPECT_EQ(data, ByteVector{0x77});
    // The receive buffer still holds that last block after both transactions.
    EXPECT_EQ(engine.receiveBuffer(), last);
}

TEST_F(EngineFraming, FailedAcknowledgementEndsTheTransfer)
{
    CQVDeviceInfoParser parser;
    parser.SetKind(0x34);
    comm.answer(0, {0x75, 0x23, 0x30, 0x1F, 0x41, 0x01, 0x00, 0x78});
    comm.sendResult = kResultCommFailed;
    // A failed ACK returns the send's status, and no CAN follows it.
    EXPECT_EQ(engine.Transact(nullptr, &parser, 2000), kResultCommFailed);
    EXPECT_EQ(comm.sent, std::vector<ByteVector>{kAckByte});
}

TEST_F(EngineFraming, DeviceThatNeverEndsItsBlocksIsCutOff)
{
    // Empty counted blocks add no data, so only the block bound stops them.
    CDeviceInfoParser parser;
    parser.SetKind(0x98);
    comm.endless = [](ScriptedCommunicator::Reply &reply) {
        reply = {0, kResultOk, {0x53, 0x23, 0x41, 0x00, 0x00}};
        return true;
    };
    // Each block has byte 2 set to 0x41 and a zero count, and arrives without end.
    EXPECT_EQ(engine.Transact(nullptr, &parser, 2000), kResultNotReply);
    // kMaxReplyBlocks blocks are acknowledged, then the next is cancelled.
    EXPECT_EQ(comm.sent.size(), CEngineBase::kMaxReplyBlocks + 1); // every ACK, then the CAN
    EXPECT_EQ(comm.sent.back(), kCanByte);
}

TEST_F(EngineFraming, AccumulationPastTheBoundIsCancelled)
{
    CQVDeviceInfoParser parser;
    parser.SetKind(0x34);
    // A 7-byte header counting 0xFFFF (65535) data bytes, followed by exactly that many.
    ByteVector block{0x75, 0x23, 0x30, 0x1F, 0x41, 0xFF, 0xFF};
    block.resize(block.size() + 0xFFFF, 0x55);
    comm.endless = [&block](ScriptedCommunicator::Reply &reply) {
        reply = {0, kResultOk, block};
        return true;
    };
    EXPECT_EQ(engine.Transact(nullptr, &parser, 2000), kResultNotReply);
    EXPECT_EQ(comm.sent.back(), kCanByte);
    // Integer division: the whole blocks that fit within kMaxParserData are accepted, and the next
    // one, which would pass the bound, is cancelled.
    const std::size_t accepted = kMaxParserData / 0xFFFF;
    EXPECT_EQ(comm.sent.size(), accepted + 1); // one ACK per accepted block, then the CAN
    ByteVector data;
    parser.GetData(data);
    EXPECT_EQ(data.size(), accepted * 0xFFFF);
}

TEST_F(EngineFraming, StatusProbeTellsAnUnansweredCommand)
{
    CQVCommand command = displayInformation();
    CQVParserInformation parser;
    parser.SetKind(0x31);
    comm.answer(0, {0x57, 0x20, 0x30, 0x1F, 0x00}); // stale input, drained first
    comm.answer(1, {0x02});                          // only the status byte

    EXPECT_EQ(engine.TransactWithStatus(&command, &parser), kResultUnsupported);
    ASSERT_EQ(comm.sent.size(), 1u);
    // The status bytes 1D 72 01 go out in the same send, right after the command's bytes.
    EXPECT_EQ(comm.sent[0], (ByteVector{0x1F, 0x28, 0x42, 0x02, 0x00, 0x30, 0x31, 0x1D, 0x72, 0x01}));
    ByteVector data;
    // With only the status byte back, the parser receives no data.
    EXPECT_EQ(parser.GetData(data), kResultNothing);
}

TEST_F(EngineFraming, StatusProbeFallsThroughToTheAnsweredCommand)
{
    CQVCommand command = displayInformation();
    CQVParserInformation parser;
    parser.SetKind(0x31);
    comm.answer(1, {0x57, 0x20, 0x30, 0x1F, 0x51, 0x00, 0x02});
    // Also due after the one send; it is drained after the reply, so the script ends empty.
    comm.answer(1, {0x02}); // left over, drained afterwards

    // The reply is parsed although the status byte follows it in the same read.
    EXPECT_EQ(engine.TransactWithStatus(&command, &parser), kResultOk);
    ByteVector data;
    parser.GetData(data);
    // The data runs up to the last byte, so the zero inside is kept and only the final 0x02 is
    // dropped.
    EXPECT_EQ(data, (ByteVector{0x51, 0x00}));
    EXPECT_TRUE(comm.script.empty());
}

TEST_F(EngineFraming, StatusProbeDrainIsBounded)
{
    CQVCommand command = displayInformation();
    CQVParserInformation parser;
    parser.SetKind(0x31);
    // Supplies a byte on every poll until the command is sent, then nothing.
    comm.endless = [this](ScriptedCommunicator::Reply &reply) {
        if (!comm.sent.empty())
            return false;
        reply = {0, kResultOk, {0x41}};
        return true;
    };
    // The command is still sent once though the input never ran dry before it.
    EXPECT_EQ(engine.TransactWithStatus(&command, &parser), kResultTimeout);
    EXPECT_EQ(comm.sent.size(), 1u);
    // The total number of polls is pinned at kMaxDrainPolls + 2, however long the input keeps
    // coming.
    EXPECT_EQ(comm.receiveTimeouts.size(), static_cast<std::size_t>(CEngineBase::kMaxDrainPolls) + 2);
}

} // namespace
} // namespace qvr::app
