// How the I/O library gathers the bytes of a line into blocks, against a scripted channel in
// virtual time: bytes that follow each other inside the quiet gap form one block, a longer pause
// ends it, and a silent line ends the wait for a first byte. The pseudo-terminal tests show the
// same over a real line.
#include "comm/rkccc/connection.h"
#include "comm/rkccc/rkcccapi.h"
#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace qvr::rkccc {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

/* A line whose bytes arrive at scripted points of virtual time. A read takes every byte that has
 * arrived by the time it looks; with none there, it waits (moving the clock) for the next arrival
 * or its deadline, whichever comes first. */
class ScriptedChannel final : public Channel {
public:
    ScriptedChannel(test::ManualClock &clock, std::chrono::microseconds gap) : clock_(clock), gap_(gap) {}

    /* Bytes that arrive `after` the previous arrival, or after now when that has passed. */
    void arrive(std::chrono::microseconds after, Bytes bytes)
    {
        last_ = std::max(last_, clock_.now()) + after;
        arrivals_.push_back({last_, std::move(bytes)});
    }

    IoResult read(std::uint8_t *buffer, std::size_t size, const platform::Deadline &deadline, const Waker &) override
    {
        // Bytes that arrive as the deadline passes come too late for this read.
        if (arrivals_.empty() || arrivals_.front().at >= deadline.at()) {
            deadline.sleep();
            return {IoStatus::TimedOut};
        }
        if (arrivals_.front().at > clock_.now())
            clock_.sleepUntil(arrivals_.front().at);
        std::size_t count = 0;
        while (count < size && !arrivals_.empty() && arrivals_.front().at <= clock_.now()) {
            Bytes &bytes = arrivals_.front().bytes;
            const std::size_t n = std::min(size - count, bytes.size());
            std::memcpy(buffer + count, bytes.data(), n);
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
            count += n;
            if (bytes.empty())
                arrivals_.pop_front();
        }
        return {IoStatus::Ok, count};
    }
    IoResult write(const std::uint8_t *, std::size_t length, std::chrono::milliseconds) override
    {
        return {IoStatus::Ok, length};
    }
    bool isOpen() override { return true; }
    bool isOnLine() override { return true; }
    std::chrono::microseconds idleGap() const override { return gap_; }
    const std::string &name() const override { return name_; }

private:
    struct Arrival {
        platform::TimePoint at;
        Bytes bytes;
    };
    test::ManualClock &clock_;
    const std::chrono::microseconds gap_;
    const std::string name_ = "scripted";
    std::deque<Arrival> arrivals_;
    platform::TimePoint last_ = clock_.now();
};

struct Block {
    int result;
    Bytes bytes;
};

class Gathering : public ::testing::Test {
protected:
    /* The quiet gap of a 9600-baud serial line: five characters, at least 20 ms. */
    static constexpr std::chrono::microseconds kGap{20000};

    Block readBlock()
    {
        Bytes buffer(kMaxBlock);
        std::size_t length = 0;
        const int result = connection.read(buffer.data(), buffer.size(), length, waker);
        buffer.resize(length);
        return {result, buffer};
    }

    test::ManualClock clock;
    platform::ScopedClock useClock{clock};
    ScriptedChannel *channel = new ScriptedChannel(clock, kGap);
    Connection connection{"scripted", std::unique_ptr<Channel>(channel)};
    Waker waker;
};

Bytes pattern(std::size_t n)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(0x41 + i % 26);
    return bytes;
}

TEST_F(Gathering, BytesOneCharacterTimeApartFormOneBlock)
{
    const Bytes reply = pattern(48);
    for (std::uint8_t byte : reply)
        channel->arrive(1042us, {byte}); // one character time at 9600 baud
    const Block block = readBlock();
    EXPECT_EQ(block.result, RKCCC_READ_REPLY);
    EXPECT_EQ(block.bytes, reply);
    // The block ends one quiet gap after its last byte.
    EXPECT_EQ(clock.elapsed(), std::chrono::duration_cast<std::chrono::milliseconds>(48 * 1042us + kGap));
}

TEST_F(Gathering, APauseLongerThanTheGapEndsTheBlock)
{
    struct Case {
        const char *name;
        std::chrono::microseconds pause;
        std::vector<Bytes> blocks;
    } cases[] = {
        {"just inside the gap", kGap - 1ms, {{0x31, 0x32, 0x33, 0x34}}},
        {"just past the gap", kGap + 1ms, {{0x31, 0x32}, {0x33, 0x34}}},
        {"well past the gap", kGap * 10, {{0x31, 0x32}, {0x33, 0x34}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        channel->arrive(0us, {0x31, 0x32});
        channel->arrive(c.pause, {0x33, 0x34});
        for (const Bytes &expected : c.blocks) {
            const Block block = readBlock();
            EXPECT_EQ(block.result, RKCCC_READ_REPLY);
            EXPECT_EQ(block.bytes, expected);
        }
        // A fresh start for the next case: the line falls silent for longer than a first-byte wait.
        EXPECT_EQ(readBlock().result, RKCCC_READ_NOTHING);
    }
}

TEST_F(Gathering, ASilentLineGivesNothingAfterTheFirstByteWait)
{
    const Block block = readBlock();
    EXPECT_EQ(block.result, RKCCC_READ_NOTHING);
    EXPECT_TRUE(block.bytes.empty());
    EXPECT_EQ(clock.elapsed(), kFirstByteWait);
}

TEST_F(Gathering, AFirstByteJustBeforeTheWaitEndsStartsABlock)
{
    channel->arrive(kFirstByteWait - 1ms, {0x37, 0x22});
    channel->arrive(5ms, {0x41, 0x00});
    const Block block = readBlock();
    EXPECT_EQ(block.result, RKCCC_READ_REPLY);
    EXPECT_EQ(block.bytes, (Bytes{0x37, 0x22, 0x41, 0x00}));
}

TEST_F(Gathering, AStatusBlockNeedsNoQuietGap)
{
    channel->arrive(0us, {0x14, 0x00, 0x00, 0x0F});
    channel->arrive(5ms, {0x37, 0x22, 0x41, 0x00});
    const Block status = readBlock();
    EXPECT_EQ(status.result, RKCCC_READ_STATUS);
    EXPECT_EQ(status.bytes, (Bytes{0x14, 0x00, 0x00, 0x0F}));
    EXPECT_EQ(clock.elapsed(), 0ms) << "handed out without waiting for the line to fall quiet";
    const Block reply = readBlock();
    EXPECT_EQ(reply.result, RKCCC_READ_REPLY);
    EXPECT_EQ(reply.bytes, (Bytes{0x37, 0x22, 0x41, 0x00}));
}

} // namespace
} // namespace qvr::rkccc
