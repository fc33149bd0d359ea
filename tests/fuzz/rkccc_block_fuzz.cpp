// Reply gathering over device bytes that arrive in arbitrary pieces and pauses: every byte is handed
// out once and in order, no block is larger than the caller's size, a status block is exactly the
// four status bytes, and a broken connection ends in an error.
#include "comm/rkccc/connection.h"
#include "comm/rkccc/rkcccapi.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <vector>

using namespace qvr::rkccc;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

/* Plays back a script of events: a piece of bytes, a quiet gap, or a wake; then the line goes down. */
class ScriptedChannel final : public Channel {
public:
    struct Event {
        enum Kind { Bytes, Quiet, Wake } kind;
        std::vector<std::uint8_t> bytes;
    };

    explicit ScriptedChannel(std::deque<Event> events) : events_(std::move(events)) {}

    IoResult read(std::uint8_t *buffer, std::size_t size, const qvr::platform::Deadline &, const Waker &waker) override
    {
        if (events_.empty())
            return {IoStatus::Closed, 0, 0};
        Event &next = events_.front();
        if (next.kind == Event::Quiet) {
            events_.pop_front();
            return {IoStatus::TimedOut};
        }
        if (next.kind == Event::Wake) {
            events_.pop_front();
            waker.signal();
            return {IoStatus::Woken};
        }
        std::size_t n = std::min(size, next.bytes.size());
        std::copy_n(next.bytes.begin(), n, buffer);
        next.bytes.erase(next.bytes.begin(), next.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        if (next.bytes.empty())
            events_.pop_front();
        return {IoStatus::Ok, n};
    }

    IoResult write(const std::uint8_t *, std::size_t length, std::chrono::milliseconds) override
    {
        return {IoStatus::Ok, length};
    }
    bool isOpen() override { return true; }
    bool isOnLine() override { return true; }
    std::chrono::microseconds idleGap() const override { return std::chrono::microseconds(0); }
    const std::string &name() const override { return name_; }

private:
    std::deque<Event> events_;
    std::string name_ = "script";
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // First two bytes: the caller's buffer size. Then events: a control byte (0 quiet, 1 wake, else a
    // piece of that many following bytes).
    const std::size_t callerSize = 1 + ((std::size_t(data[0]) << 8 | data[1]) * 7) % (kMaxBlock + 64);
    std::deque<ScriptedChannel::Event> events;
    std::vector<std::uint8_t> sent;
    for (std::size_t at = 2; at < size;) {
        std::uint8_t control = data[at++];
        if (control == 0) {
            events.push_back({ScriptedChannel::Event::Quiet, {}});
        } else if (control == 1) {
            events.push_back({ScriptedChannel::Event::Wake, {}});
        } else {
            std::size_t n = std::min<std::size_t>(control, size - at);
            if (n == 0)
                break;
            events.push_back({ScriptedChannel::Event::Bytes, {data + at, data + at + n}});
            sent.insert(sent.end(), data + at, data + at + n);
            at += n;
        }
    }

    Waker waker;
    require(waker.valid());
    Connection connection("script", std::make_unique<ScriptedChannel>(std::move(events)));
    std::vector<std::uint8_t> received, buffer(callerSize);
    const std::size_t cap = std::min(callerSize, kMaxBlock);
    for (;;) {
        std::size_t length = 0;
        int result = connection.read(buffer.data(), buffer.size(), length, waker);
        require(!waker.pending());
        if (result == RKCCC_READ_ERROR) {
            require(length == 0);
            break;
        }
        require(length <= cap);
        if (result == RKCCC_READ_NOTHING) {
            require(length == 0);
            continue;
        }
        require(length > 0);
        if (result == RKCCC_READ_STATUS)
            require(length == 4 && (buffer[0] & 0x93) == 0x10);
        else
            require(result == RKCCC_READ_REPLY && !(length >= 4 && (buffer[0] & 0x93) == 0x10));
        received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
    }
    require(received == sent);
    require(!connection.isOpen());
    return 0;
}
