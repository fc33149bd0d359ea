/*
 * Turns a channel's raw byte stream into the library's block-level reads and writes. A read first
 * hands out bytes kept back by an earlier read; otherwise it waits up to kFirstByteWait for a
 * first byte. It then keeps reading until the channel's idle gap passes quietly, the cap is
 * reached or a status block shows up, and bytes after a status block go to pending_ for the next
 * read. Reads and writes take separate mutexes so a write can run beside a waiting read, and both
 * share broken_: once it is set, writes fail and reads fail as soon as pending_ is empty.
 */
#include "comm/rkccc/connection.h"

#include "comm/rkccc/rkcccapi.h"
#include "platform/trace.h"

#include <algorithm>

namespace qvr::rkccc {
namespace {

constexpr std::string_view kTraceChannel = "rkccc";
constexpr std::size_t kStatusLength = 4;

/* An automatic status block: four bytes whose first has the bits 0x93 set to 0x10. */
bool startsWithStatus(const std::uint8_t *bytes, std::size_t length)
{
    // Worked: a first byte of 0x14 gives 0x14 & 0x93 = 0x10, a status block; 0x12 gives 0x12, not
    // one. Fewer than four bytes never count.
    return length >= kStatusLength && (bytes[0] & 0x93) == 0x10;
}

} // namespace

Connection::Connection(std::string target, std::unique_ptr<Channel> channel)
    : target_(std::move(target)), channel_(std::move(channel))
{
}

std::size_t Connection::takePending(std::uint8_t *buffer, std::size_t size)
{
    // Hands out the oldest kept bytes first and erases exactly those copied, so a tail longer than
    // the cap is handed out over several reads.
    std::size_t n = std::min(size, pending_.size());
    std::copy_n(pending_.begin(), n, buffer);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

void Connection::traceReceived(const std::uint8_t *bytes, std::size_t length) const
{
    platform::trace::bytes(kTraceChannel, "<-", channel_->name(), bytes, length);
}

int Connection::read(std::uint8_t *buffer, std::size_t size, std::size_t &length, const Waker &waker)
{
    std::lock_guard<std::mutex> guard(readLock_);
    length = 0;
    const std::size_t cap = std::min(size, kMaxBlock);
    if (cap == 0)
        return RKCCC_READ_NOTHING;

    // Kept bytes are handed out even after the connection broke, and when there are any the
    // first-byte wait is skipped.
    std::size_t n = takePending(buffer, cap);
    if (n == 0) {
        if (broken_)
            return RKCCC_READ_ERROR;
        IoResult first = channel_->read(buffer, cap, platform::Deadline::after(kFirstByteWait), waker);
        switch (first.status) {
        case IoStatus::Ok: break;
        case IoStatus::TimedOut: return RKCCC_READ_NOTHING;
        // The wake is consumed here so the next read waits normally.
        case IoStatus::Woken: waker.clear(); return RKCCC_READ_NOTHING;
        case IoStatus::Closed:
        case IoStatus::Failed: broken_ = true; return RKCCC_READ_ERROR;
        }
        if (first.count == 0)
            return RKCCC_READ_NOTHING;
        traceReceived(buffer, first.count);
        n = first.count;
    }

    // Gather until the line has been quiet for the channel's gap. A status block needs no more.
    while (n < cap && !startsWithStatus(buffer, n) && !broken_) {
        // Rounded up to whole milliseconds so a sub-millisecond gap never becomes a zero wait; a
        // 5208 µs gap waits 6 ms.
        auto quiet = platform::Deadline::after(std::chrono::ceil<std::chrono::milliseconds>(channel_->idleGap()));
        IoResult more = channel_->read(buffer + n, cap - n, quiet, waker);
        if (more.status == IoStatus::Ok) {
            traceReceived(buffer + n, more.count);
            n += more.count;
            continue;
        }
        // A wake, timeout or failure while gathering ends the block but still returns what was
        // gathered; a failure shows on the next read.
        if (more.status == IoStatus::Woken)
            waker.clear();
        else if (more.status == IoStatus::Closed || more.status == IoStatus::Failed)
            broken_ = true;
        break;
    }

    if (startsWithStatus(buffer, n)) {
        // Only the first four bytes go out now: ten bytes that start with a status give length 4
        // and put six bytes in front of anything already pending.
        pending_.insert(pending_.begin(), buffer + kStatusLength, buffer + n);
        length = kStatusLength;
        return RKCCC_READ_STATUS;
    }
    length = n;
    return RKCCC_READ_REPLY;
}

int Connection::write(const std::uint8_t *bytes, std::size_t length, std::size_t &written,
                      std::chrono::milliseconds stall)
{
    std::lock_guard<std::mutex> guard(writeLock_);
    written = 0;
    if (broken_)
        return RKCCC_FAILED;
    IoResult result = channel_->write(bytes, length, stall);
    // written reports accepted bytes even when the result is a failure, and only those bytes are
    // traced.
    written = result.count;
    if (written > 0)
        platform::trace::bytes(kTraceChannel, "->", channel_->name(), bytes, written);
    switch (result.status) {
    case IoStatus::Ok: return RKCCC_OK;
    case IoStatus::TimedOut:
    case IoStatus::Woken: return RKCCC_NO_ANSWER;
    case IoStatus::Closed:
    case IoStatus::Failed: break;
    }
    broken_ = true;
    return RKCCC_FAILED;
}

bool Connection::isOpen()
{
    return !broken_ && channel_->isOpen();
}

bool Connection::isOnLine()
{
    return !broken_ && channel_->isOnLine();
}

} // namespace qvr::rkccc
