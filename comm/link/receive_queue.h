// The receive queue: reply blocks from the receive thread, handed out oldest first, one per Read.
// A block is never split or merged. The receive thread appends while callers take and purge, so
// every operation is safe from any thread.
//
// The queue is bounded: it holds at most kMaxQueuedBlocks blocks and kMaxQueuedBytes bytes. The
// receive thread reads from the device only while there is room for one more block of the largest
// size (waitForRoom), so a device that floods the port is paused, not dropped: nothing queued is ever
// discarded except by purge, and memory stays bounded.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/deadline.h"

namespace qvr::comm {

class ReceiveQueue {
public:
    static constexpr std::size_t kMaxBlockBytes = 65791;    // the I/O library's largest block
    static constexpr std::size_t kMaxQueuedBytes = 1 << 20; // 1 MiB
    static constexpr std::size_t kMaxQueuedBlocks = 1024;

    /* Queues a copy of the block (at most kMaxBlockBytes are taken) and wakes a waiting taker. */
    void append(const std::uint8_t *data, std::size_t length);

    enum class Take { Taken, Empty, TooSmall };
    /* The oldest block: *length := its length; when it fits in size bytes it is copied to buffer and
     * removed (Taken), else it stays queued (TooSmall). Empty leaves *length alone. */
    Take take(std::uint8_t *buffer, std::uint32_t size, std::uint32_t *length);

    /* Waits until a block is queued or the deadline passes; true when one is queued. */
    bool waitForBlock(const platform::Deadline &until);

    /* Waits until the queue has room for one more block of the largest size, or until stop() turns
     * true (checked whenever wakeWaiters() is called). True when there is room. */
    bool waitForRoom(const std::function<bool()> &stop);
    /* Makes waitForRoom look at its stop condition again. */
    void wakeWaiters();

    /* Drops every block. */
    void purge();

    std::size_t blockCount() const;
    std::size_t byteCount() const;

private:
    bool hasRoom() const
    {
        return blocks_.size() < kMaxQueuedBlocks && bytes_ + kMaxBlockBytes <= kMaxQueuedBytes;
    }

    mutable std::mutex mutex_;
    std::condition_variable appended_; // a block was queued
    std::condition_variable drained_;  // a block left the queue, or a stop was asked for
    std::deque<std::vector<std::uint8_t>> blocks_;
    std::size_t bytes_ = 0;
};

} // namespace qvr::comm
