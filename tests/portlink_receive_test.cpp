// The receive path: the bounded receive queue, the receive-callback dispatcher, and the receive
// thread's sorting of blocks as the scripted I/O library hands them out, through the library object.
#include "comm/link/receive_callbacks.h"
#include "comm/link/receive_queue.h"
#include "tests/portlink_test_support.h"
#include "tests/support/test_env.h"

#include <atomic>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

using namespace qvr::comm;
using qvr::platform::Deadline;
using qvr::test::Bytes;
using qvr::test::FakeIo;
using qvr::test::StatusLog;

namespace {

// Reads one block into a buffer of size bytes and trims it to the length reported. The trim uses
// min because a block too long for the buffer reports its full length: 20 for a 10-byte buffer, as
// the queue test below shows.
Bytes readBlock(IPortLink &link, std::uint32_t size, std::uint32_t *result, std::int32_t timeoutMs = 5000)
{
    Bytes block(size);
    std::uint32_t length = 0;
    *result = link.Read(block.data(), size, &length, timeoutMs);
    block.resize(std::min(length, size));
    return block;
}

// ---- the queue ----

TEST(ReceiveQueue, HandsOutOldestFirstAndKeepsABlockTooLongForTheBuffer)
{
    // One 20-byte block and one 3-byte block are queued. A 10-byte buffer gets TooSmall, is told
    // 20 and leaves both blocks queued. Blocks then come out oldest first, and an empty queue
    // leaves length as it was.
    ReceiveQueue queue;
    Bytes twenty(20);
    for (std::size_t i = 0; i < twenty.size(); ++i)
        twenty[i] = static_cast<std::uint8_t>(i);
    queue.append(twenty.data(), twenty.size());
    queue.append(twenty.data(), 3);

    std::uint8_t buffer[20] = {};
    std::uint32_t length = 0;
    EXPECT_EQ(queue.take(buffer, 10, &length), ReceiveQueue::Take::TooSmall);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(queue.blockCount(), 2u);
    EXPECT_EQ(queue.take(buffer, 20, &length), ReceiveQueue::Take::Taken);
    EXPECT_EQ(Bytes(buffer, buffer + length), twenty);
    EXPECT_EQ(queue.take(buffer, 20, &length), ReceiveQueue::Take::Taken);
    EXPECT_EQ(length, 3u);
    length = 77;
    EXPECT_EQ(queue.take(buffer, 20, &length), ReceiveQueue::Take::Empty);
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(queue.byteCount(), 0u);
}

struct CapCase {
    // Size of each block appended.
    std::size_t blockSize;
    // How many of them fit before the queue is full.
    std::size_t blocksThatFit;
};

std::ostream &operator<<(std::ostream &out, const CapCase &c)
{
    return out << c.blockSize << "-byte blocks";
}

class ReceiveQueueCap : public ::testing::TestWithParam<CapCase> {};

// Fills the queue until there is no room, then shows that taking one block wakes a producer that
// is waiting for room.
TEST_P(ReceiveQueueCap, RoomEndsAtTheCapAndReturnsWhenABlockIsTaken)
{
    const CapCase c = GetParam();
    ReceiveQueue queue;
    Bytes block(c.blockSize, 0x41);
    // The stop predicate returns true, so waitForRoom only reports whether there is room and never
    // blocks.
    const auto stop = [] { return true; }; // never wait: only ask whether there is room
    std::size_t appended = 0;
    while (queue.waitForRoom(stop)) {
        queue.append(block.data(), block.size());
        ASSERT_LE(++appended, ReceiveQueue::kMaxQueuedBlocks);
    }
    EXPECT_EQ(appended, c.blocksThatFit);
    EXPECT_LE(queue.byteCount(), ReceiveQueue::kMaxQueuedBytes);

    std::atomic<bool> gotRoom{false};
    std::thread producer([&] { gotRoom = queue.waitForRoom([] { return false; }); });
    std::uint32_t length = 0;
    EXPECT_EQ(queue.take(block.data(), static_cast<std::uint32_t>(block.size()), &length), ReceiveQueue::Take::Taken);
    producer.join();
    EXPECT_TRUE(gotRoom);
}

// With blocks of kMaxBlockBytes the byte cap ends the filling at 15. With 1-byte blocks the
// block-count cap is reached first.
INSTANTIATE_TEST_SUITE_P(BytesAndBlocks, ReceiveQueueCap,
                         ::testing::Values(CapCase{ReceiveQueue::kMaxBlockBytes, 15}, // 16 would pass 1 MiB
                                           CapCase{1, ReceiveQueue::kMaxQueuedBlocks}));

// The queue is filled until the producer has to wait. Setting stop and calling wakeWaiters must
// make waitForRoom return false.
TEST(ReceiveQueue, AStopEndsTheWaitForRoom)
{
    ReceiveQueue queue;
    Bytes big(ReceiveQueue::kMaxBlockBytes);
    while (queue.waitForRoom([] { return true; }))
        queue.append(big.data(), big.size());
    std::atomic<bool> stop{false};
    std::atomic<bool> room{true};
    std::thread producer([&] { room = queue.waitForRoom([&] { return stop.load(); }); });
    stop = true;
    queue.wakeWaiters();
    producer.join();
    EXPECT_FALSE(room);
}

// One producer thread appends 5000 four-byte blocks, each holding its own index, while the
// consumer takes them and checks that the indexes come in order. Setting stop and calling
// wakeWaiters ends the producer if it is still waiting for room.
TEST(ReceiveQueue, ConcurrentAppendAndTakeKeepEveryBlockInOrder)
{
    ReceiveQueue queue;
    constexpr std::uint32_t kBlocks = 5000;
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (std::uint32_t i = 0; i < kBlocks && queue.waitForRoom([&] { return stop.load(); }); ++i)
            queue.append(reinterpret_cast<const std::uint8_t *>(&i), sizeof i);
    });
    std::uint32_t expected = 0;
    while (expected < kBlocks) {
        ASSERT_TRUE(queue.waitForBlock(Deadline::afterMs(10000)));
        std::uint32_t value = 0;
        std::uint32_t length = 0;
        ASSERT_EQ(queue.take(reinterpret_cast<std::uint8_t *>(&value), sizeof value, &length),
                  ReceiveQueue::Take::Taken);
        ASSERT_EQ(value, expected++);
    }
    stop = true;
    queue.wakeWaiters();
    producer.join();
}

// ---- the dispatcher ----

struct Call {
    // Id the dispatcher passed to the callback.
    std::uint32_t id;
    Bytes block;
};
// Global because the callback is a plain function that has only its arguments to go on.
std::vector<Call> g_calls;

/* Consumes the block when its user value is 1. */
std::uint8_t recordCall(const std::uint8_t *data, std::uint32_t length, std::uint32_t id, std::uint32_t user)
{
    // The block is copied, because the data pointer is valid only during the call.
    g_calls.push_back({id, Bytes(data, data + length)});
    return user == 1 ? 1 : 0;
}

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override { g_calls.clear(); }

    std::uint32_t add(const Bytes &prefix, std::uint32_t consume)
    {
        std::uint32_t id = 0;
        EXPECT_EQ(manager_.Register(prefix.data(), static_cast<std::uint32_t>(prefix.size()), &recordCall, &id,
                                    consume),
                  PL_OK);
        return id;
    }
    std::uint32_t dispatch(const Bytes &block)
    {
        return manager_.Dispatch(block.data(), static_cast<std::uint32_t>(block.size()));
    }

    // Declared before manager_ so that it exists when manager_ is built with a reference to it.
    std::recursive_mutex lock_;
    CReciveDataCallbackManager manager_{lock_};
};

// Ids are handed out 1, 2, 3 in registration order, and a dispatch asks registrations in that
// order. The first whose prefix matches decides. A 3-byte block does not match the 4-byte prefix,
// so specific takes it. When general declines {1D 00}, the result is PL_ERR_ARGUMENT and no later
// registration is asked.
TEST_F(Dispatcher, TheFirstMatchingRegistrationDecidesAndLaterOnesAreNotTried)
{
    EXPECT_EQ(dispatch({0x1D, 0x28, 0x41}), PL_ERR_ARGUMENT); // nothing registered
    const std::uint32_t longer = add({0x1D, 0x28, 0x41, 0x42}, 1);
    const std::uint32_t specific = add({0x1D, 0x28}, 1);
    const std::uint32_t general = add({0x1D}, 0);
    EXPECT_EQ(longer, 1u);
    EXPECT_EQ(specific, 2u);
    EXPECT_EQ(general, 3u);

    EXPECT_EQ(dispatch({0x1D, 0x28, 0x41}), PL_OK);          // the longer prefix does not match
    EXPECT_EQ(dispatch({0x1D, 0x00}), PL_ERR_ARGUMENT);      // general declines: not consumed
    EXPECT_EQ(dispatch({0x1B, 0x40}), PL_ERR_ARGUMENT);      // no match
    EXPECT_EQ(dispatch({0x1D, 0x28, 0x41, 0x42}), PL_OK);    // now the longer one is first to match
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].id, specific);
    EXPECT_EQ(g_calls[1].id, general);
    EXPECT_EQ(g_calls[2].id, longer);
    EXPECT_EQ(g_calls[2].block, (Bytes{0x1D, 0x28, 0x41, 0x42}));

    EXPECT_EQ(manager_.Unregister(specific), PL_OK);
    EXPECT_EQ(manager_.Unregister(specific), PL_ERR_ARGUMENT);
    EXPECT_EQ(dispatch({0x1D, 0x28, 0x41}), PL_ERR_ARGUMENT); // falls to general, which declines
    EXPECT_EQ(g_calls.back().id, general);
    // After 2 is freed, the next id is still 4.
    EXPECT_EQ(add({0x1D}, 1), 4u);                            // ids are never reused
}

// A null prefix, an empty prefix, a missing callback and a missing id output each refuse to
// register. An empty or null block is refused without any callback being called.
TEST_F(Dispatcher, RefusesIncompleteRegistrationsAndEmptyBlocks)
{
    const std::uint8_t prefix[] = {0x1D};
    std::uint32_t id = 0;
    EXPECT_EQ(manager_.Register(nullptr, 1, &recordCall, &id, 0), PL_ERR_ARGUMENT);
    EXPECT_EQ(manager_.Register(prefix, 0, &recordCall, &id, 0), PL_ERR_ARGUMENT);
    EXPECT_EQ(manager_.Register(prefix, 1, nullptr, &id, 0), PL_ERR_ARGUMENT);
    EXPECT_EQ(manager_.Register(prefix, 1, &recordCall, nullptr, 0), PL_ERR_ARGUMENT);
    EXPECT_FALSE(manager_.HasRegistrations());
    add({0x1D}, 1);
    EXPECT_TRUE(manager_.HasRegistrations());
    EXPECT_EQ(manager_.Dispatch(prefix, 0), PL_ERR_ARGUMENT);
    EXPECT_EQ(manager_.Dispatch(nullptr, 1), PL_ERR_ARGUMENT);
    EXPECT_TRUE(g_calls.empty());
}

// ---- the library object with the scripted I/O library ----

class ScriptedLink : public ::testing::Test {
protected:
    // The same setup as ObjectLink, plus the cleared call log of the receive callbacks.
    void SetUp() override
    {
        io().reset();
        made_ = qvr::test::makeLink(FakeIo::path());
        StatusLog::instance().clear();
        g_calls.clear();
    }

    static const FakeIo &io() { return FakeIo::instance(); }
    CPortLink &link() { return *made_.link; }

    std::uint32_t openSerial(const char *deviceName = "")
    {
        PortRecord port = qvr::test::serialPort("COM1");
        setPortText(port.DeviceName, std::string_view(deviceName));
        EXPECT_EQ(link().SelectPort(&port), PL_OK);
        return link().Open(false);
    }

    qvr::test::LinkUnderTest made_;
};

// Blocks are scripted for the receive thread, and waitIdleRead waits until it has taken them all.
// The same four bytes are dropped as a reply but queued unchanged under result 7. The extended
// status with third byte 0x31 is consumed, while 0x32 is queued. The status read and the battery
// reply are reported by event, and the battery reply sets the status to 10. An empty error read
// queues nothing.
TEST_F(ScriptedLink, TheReceiveThreadSortsStatusBatteryAndFilteredBlocks)
{
    ASSERT_EQ(link().RegisterStatusCallback(&StatusLog::callback, 7), PL_OK);
    ASSERT_EQ(openSerial(), PL_OK);
    std::int32_t status = 0;
    link().GetDeviceStatus(&status);
    EXPECT_EQ(status, kStatusOffline);

    io().scriptRead(RKCCC_READ_REPLY, {0x39, 0x40, 0x40, 0x00});       // dropped
    io().scriptRead(RKCCC_READ_REPLY, {0x37, 0x45, 0x31, 0x33, 0x00}); // extended status: consumed
    io().scriptRead(RKCCC_READ_REPLY, {0x37, 0x45, 0x32, 0x33, 0x00}); // third byte 0x32: a reply
    io().scriptRead(RKCCC_READ_STATUS, {0x18, 0x00, 0x00, 0x00});      // status 16
    io().scriptRead(RKCCC_READ_REPLY, {0x35, 0x44, 0x40, 0x00});       // battery: 10
    io().scriptRead(7, {0x39, 0x40, 0x40, 0x00});                      // another result: queued as it is
    io().scriptRead(RKCCC_READ_ERROR, {});                             // no bytes: nothing queued
    io().scriptRead(RKCCC_READ_REPLY, {0xAA});
    ASSERT_TRUE(io().waitIdleRead());

    std::uint32_t result = 0;
    EXPECT_EQ(readBlock(link(), 64, &result), (Bytes{0x37, 0x45, 0x32, 0x33, 0x00}));
    EXPECT_EQ(result, PL_OK);
    EXPECT_EQ(readBlock(link(), 64, &result), (Bytes{0x39, 0x40, 0x40, 0x00}));
    EXPECT_EQ(readBlock(link(), 64, &result), (Bytes{0xAA}));
    // Timeout 0 on an empty queue gives PL_ERR_TIMEOUT.
    readBlock(link(), 64, &result, 0);
    EXPECT_EQ(result, PL_ERR_TIMEOUT);

    link().GetDeviceStatus(&status);
    EXPECT_EQ(status, 10);
    const auto events = StatusLog::instance().events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, kStatusKindStatus); // at registration, no port open: the value 8
    EXPECT_EQ(events[0].data, (Bytes{8, 0, 0, 0}));
    EXPECT_EQ(events[1].kind, kStatusKindStatus);
    EXPECT_EQ(events[1].data, (Bytes{0x18, 0x00, 0x00, 0x00}));
    EXPECT_EQ(events[2].kind, kStatusKindBattery);
    EXPECT_EQ(events[2].data, (Bytes{0x35, 0x44, 0x40, 0x00}));
    EXPECT_EQ(events[2].user, 7u);
}

// Registered before the open, the callbacks are asked in registration order, as in the Dispatcher
// test, but here on blocks from the receive thread. Blocks that are declined or not matched are
// queued for Read.
TEST_F(ScriptedLink, ReceiveCallbacksClaimBlocksInRegistrationOrder)
{
    const std::uint8_t specific[] = {0x1D, 0x28};
    const std::uint8_t general[] = {0x1D};
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    ASSERT_EQ(link().RegisterReceiveCallback(specific, 2, &recordCall, &first, 1), PL_OK);
    ASSERT_EQ(link().RegisterReceiveCallback(general, 1, &recordCall, &second, 0), PL_OK);
    ASSERT_EQ(openSerial(), PL_OK);

    io().scriptRead(RKCCC_READ_REPLY, {0x1D, 0x28, 0x41}); // consumed by the first
    io().scriptRead(RKCCC_READ_REPLY, {0x1D, 0x00});       // the second declines: queued
    ASSERT_TRUE(io().waitIdleRead());
    EXPECT_EQ(link().UnregisterReceiveCallback(first), PL_OK);
    io().scriptRead(RKCCC_READ_REPLY, {0x1D, 0x28, 0x41}); // now the second's, which declines
    ASSERT_TRUE(io().waitIdleRead());

    std::uint32_t result = 0;
    EXPECT_EQ(readBlock(link(), 64, &result), (Bytes{0x1D, 0x00}));
    EXPECT_EQ(readBlock(link(), 64, &result), (Bytes{0x1D, 0x28, 0x41}));
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].id, first);
    EXPECT_EQ(g_calls[1].id, second);
    EXPECT_EQ(g_calls[2].id, second);
    EXPECT_EQ(link().UnregisterReceiveCallback(first), PL_ERR_ARGUMENT);
}

// Once the thread is waiting in a read, Close ends that read by a wake and ends no read by
// closing. After it, nothing more is read, a second Close fails and Read reports not open.
TEST_F(ScriptedLink, CloseWakesTheWaitingReadAndClosesOnlyAfterTheThreadEnded)
{
    ASSERT_EQ(openSerial(), PL_OK);
    ASSERT_TRUE(io().waitIdleRead()); // the thread waits in a read that only a wake ends early
    EXPECT_EQ(link().Close(), PL_OK);
    EXPECT_GE(io().counter(FakeIo::ReadsEndedByWake), 1);
    EXPECT_EQ(io().counter(FakeIo::ReadsInProgress), 0);
    EXPECT_EQ(io().counter(FakeIo::ClosesDuringRead), 0);
    const int reads = io().counter(FakeIo::ReadCalls);
    io().scriptRead(RKCCC_READ_REPLY, {0xAA});
    EXPECT_EQ(link().Close(), PL_ERR_FAILURE); // nothing open any more
    EXPECT_EQ(io().counter(FakeIo::ReadCalls), reads);
    std::uint32_t result = 0;
    readBlock(link(), 8, &result, 0);
    EXPECT_EQ(result, PL_ERR_NOT_OPEN);
}

struct BatteryCase {
    std::uint8_t level;
    std::int32_t status;
};

std::ostream &operator<<(std::ostream &out, const BatteryCase &c)
{
    return out << "level" << static_cast<int>(c.level);
}

class BatteryReport : public ScriptedLink, public ::testing::WithParamInterface<BatteryCase> {};

TEST_P(BatteryReport, SetsTheStatusByTheFirstBitThatIsSet)
{
    const std::uint8_t block[] = {0x35, GetParam().level, 0x40, 0x00};
    // statusReport is called directly, without an open port, with a 4-byte battery block whose
    // second byte is the level.
    link().statusReport(block, 4);
    std::int32_t status = 0;
    link().GetDeviceStatus(&status);
    EXPECT_EQ(status, GetParam().status);
    link().statusReport(block, 3); // another length changes nothing
    link().GetDeviceStatus(&status);
    EXPECT_EQ(status, GetParam().status);
}

// Each level byte gives the status beside it; 0x40, with none of the other bits set, gives 100.
INSTANTIATE_TEST_SUITE_P(Levels, BatteryReport,
                         ::testing::Values(BatteryCase{0x47, 10}, BatteryCase{0x43, 12}, BatteryCase{0x61, 15},
                                           BatteryCase{0x41, 20}, BatteryCase{0x40, 100}));

} // namespace
