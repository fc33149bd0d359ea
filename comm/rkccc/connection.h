// The one open connection of the library: turns the bytes of a channel into whole reply blocks and
// status blocks, writes with a bounded wait, and remembers when the connection broke.
#pragma once

#include "comm/rkccc/channel.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvr::rkccc {

/* A block: at most this many bytes. */
inline constexpr std::size_t kMaxBlock = 65791;
/* A read waits this long for the first byte of a block. */
inline constexpr std::chrono::milliseconds kFirstByteWait{1000};

class Connection {
public:
    /* target identifies what was opened, so a second open of the same target is recognised. */
    Connection(std::string target, std::unique_ptr<Channel> channel);

    const std::string &target() const { return target_; }

    /* One block into buffer (at most min(size, kMaxBlock) bytes): RKCCC_READ_REPLY, RKCCC_READ_STATUS
     * for an automatic status block at the start of the bytes (the rest is kept for the next read),
     * RKCCC_READ_NOTHING when nothing came within kFirstByteWait or the waker ended the wait (the wake
     * is taken), RKCCC_READ_ERROR at once when the connection broke and nothing is left to hand out. */
    int read(std::uint8_t *buffer, std::size_t size, std::size_t &length, const Waker &waker);

    /* RKCCC_OK when all bytes were taken, RKCCC_NO_ANSWER when the device stopped taking them for the
     * stall time, RKCCC_FAILED when the connection broke; written is the count taken. Safe beside a
     * waiting read. */
    int write(const std::uint8_t *bytes, std::size_t length, std::size_t &written, std::chrono::milliseconds stall);

    /* Up: not broken, and the channel says so. */
    bool isOpen();
    bool isOnLine();

    /* Lets a waiting read see the waker. Safe from any thread. */
    void interrupt() { channel_->interrupt(); }

private:
    std::size_t takePending(std::uint8_t *buffer, std::size_t size);
    void traceReceived(const std::uint8_t *bytes, std::size_t length) const;

    const std::string target_;
    const std::unique_ptr<Channel> channel_;
    std::mutex readLock_;
    std::mutex writeLock_;
    std::vector<std::uint8_t> pending_; // received, not yet handed out (guarded by readLock_)
    std::atomic<bool> broken_{false};
};

} // namespace qvr::rkccc
