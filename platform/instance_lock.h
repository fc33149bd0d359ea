// One running instance per name: an exclusive lock on a file in the runtime folder, held while the
// object lives (the kernel drops it when the process ends, so a crash leaves no stale lock), and
// the local socket beside it through which a later start reaches the instance holding the lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qvr::platform {

/* The name as a file name part: ASCII letters, digits, '-', '_' and '.' are kept, every other byte
 * becomes '_', at most 64 bytes; an empty name, "." or ".." become "_". */
std::string instanceFileName(std::string_view name);

class InstanceLock {
public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    /* Takes the lock of the name ("QVRUtility-<name>.lock" in the runtime folder); Failed when the
     * folder or the file cannot be made. */
    Result acquire(std::string_view name);
    /* Drops the lock and the listening socket (whose file goes). */
    void release();
    bool held() const { return fd_ >= 0; }

    /* While the lock is held: listens on the name's local socket, replacing a stale one; the
     * descriptor to watch for readability, or -1. */
    int listen();
    /* Accepts and hangs up every waiting connection; whether there was one. */
    bool takeNotifications();

    /* The local socket of the name's instance. */
    static std::filesystem::path socketPath(std::string_view name);

private:
    int fd_ = -1;
    int listener_ = -1;
    std::string name_;
};

/* Connects to the local socket of the name's instance and hangs up again: the instance takes the
 * connection as the request to bring its window forward. False when nobody listens. Never blocks. */
bool notifyInstance(std::string_view name);

} // namespace qvr::platform
