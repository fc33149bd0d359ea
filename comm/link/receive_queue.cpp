/*
 * Implements the bounded block queue with one mutex and two condition variables: append and take
 * signal after releasing the lock, waitForBlock sleeps on appended_, and waitForRoom sleeps on
 * drained_ until the byte and block limits leave space for one more largest block.
 */
#include "comm/link/receive_queue.h"

#include <algorithm>
#include <cstring>

namespace qvr::comm {

void ReceiveQueue::append(const std::uint8_t *data, std::size_t length)
{
    // A longer block is cut here, so no queued block adds more than kMaxBlockBytes to bytes_.
    length = std::min(length, kMaxBlockBytes);
    std::vector<std::uint8_t> block(data, data + length);
    {
        std::lock_guard guard(mutex_);
        bytes_ += block.size();
        blocks_.push_back(std::move(block));
    }
    appended_.notify_all();
}

ReceiveQueue::Take ReceiveQueue::take(std::uint8_t *buffer, std::uint32_t size, std::uint32_t *length)
{
    {
        std::lock_guard guard(mutex_);
        if (blocks_.empty())
            return Take::Empty;
        std::vector<std::uint8_t> &oldest = blocks_.front();
        *length = static_cast<std::uint32_t>(oldest.size());
        // *length is set before this check, so a caller with a 64-byte buffer facing a 100-byte
        // block learns it needs 100 and the block stays first.
        if (oldest.size() > size)
            return Take::TooSmall;
        if (!oldest.empty())
            std::memcpy(buffer, oldest.data(), oldest.size());
        bytes_ -= oldest.size();
        blocks_.pop_front();
    }
    drained_.notify_all();
    return Take::Taken;
}

bool ReceiveQueue::waitForBlock(const platform::Deadline &until)
{
    std::unique_lock lock(mutex_);
    return until.wait(appended_, lock, [this] { return !blocks_.empty(); });
}

bool ReceiveQueue::waitForRoom(const std::function<bool()> &stop)
{
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] { return hasRoom() || stop(); });
    // Checked again after waking, so false means the stop condition ended the wait while the queue
    // was still full.
    return hasRoom();
}

void ReceiveQueue::wakeWaiters()
{
    // Taking the lock orders the caller's change of the stop condition before the waiter's check.
    { std::lock_guard guard(mutex_); }
    drained_.notify_all();
}

void ReceiveQueue::purge()
{
    {
        std::lock_guard guard(mutex_);
        blocks_.clear();
        bytes_ = 0;
    }
    drained_.notify_all();
}

std::size_t ReceiveQueue::blockCount() const
{
    std::lock_guard guard(mutex_);
    return blocks_.size();
}

std::size_t ReceiveQueue::byteCount() const
{
    std::lock_guard guard(mutex_);
    return bytes_;
}

} // namespace qvr::comm
