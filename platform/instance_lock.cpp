/*
 * Keeps one running instance per name with a non-blocking flock on a file in the owner-only
 * runtime folder, and lets later starts reach the holder through a Unix stream socket beside that
 * file. listen does nothing until acquire has succeeded; the holder watches the listener's
 * descriptor and calls takeNotifications, while notifyInstance only connects and hangs up.
 * release, which the destructor also runs, removes the socket file but leaves the lock file in
 * place.
 */
#include "platform/instance_lock.h"

#include "platform/folders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qvr::platform {
namespace {

constexpr std::size_t kMaxNameBytes = 64;
constexpr char kPrefix[] = "QVRUtility-";

std::filesystem::path fileOf(std::string_view name, const char *extension)
{
    // Example: the name "my app" gives "QVRUtility-my_app.lock" and "QVRUtility-my_app.sock" in
    // the same folder.
    return runtimeDir() / (kPrefix + instanceFileName(name) + extension);
}

/* The socket address of the path; false when the path is too long for one. */
bool addressOf(const std::filesystem::path &path, sockaddr_un &address)
{
    const std::string text = path.string();
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, hence >=; the memcpy below copies that NUL
    // along with the text.
    if (text.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

std::string instanceFileName(std::string_view name)
{
    std::string out;
    // The name is cut to 64 bytes first and then mapped byte by byte, so a two-byte UTF-8 letter
    // becomes "__".
    for (char c : name.substr(0, kMaxNameBytes)) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_' || c == '.';
        out += kept ? c : '_';
    }
    if (out.empty() || out == "." || out == "..")
        out = "_";
    return out;
}

InstanceLock::~InstanceLock() { release(); }

InstanceLock::Result InstanceLock::acquire(std::string_view name)
{
    // Dropping any earlier lock first lets the same object be acquired again under another name.
    release();
    if (!ensureDir(runtimeDir(), true))
        return Result::Failed;
    const int fd = ::open(fileOf(name, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Result::Failed;
    // EWOULDBLOCK means another open description of the file holds the lock, even one in this
    // process; any other error counts as a failure.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Result::HeldElsewhere : Result::Failed;
    }
    fd_ = fd;
    name_ = name;
    return Result::Acquired;
}

void InstanceLock::release()
{
    // The socket file goes before the lock is dropped: otherwise a successor could take the lock
    // and bind its own socket, and this unlink would then remove the successor's file.
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(socketPath(name_).c_str());
    }
    listener_ = -1;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int InstanceLock::listen()
{
    if (fd_ < 0)
        return -1;
    if (listener_ >= 0)
        return listener_;
    sockaddr_un address{};
    if (!addressOf(socketPath(name_), address))
        return -1;
    // The socket is non-blocking, so the accept loop in takeNotifications stops once the queue is
    // empty instead of waiting.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Whoever held the lock before has gone: a socket file left by it is stale.
    ::unlink(address.sun_path);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    listener_ = fd;
    return listener_;
}

bool InstanceLock::takeNotifications()
{
    bool any = false;
    for (int client; listener_ >= 0 && (client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        ::close(client);
        any = true;
    }
    return any;
}

std::filesystem::path InstanceLock::socketPath(std::string_view name) { return fileOf(name, ".sock"); }

bool notifyInstance(std::string_view name)
{
    sockaddr_un address{};
    if (!addressOf(InstanceLock::socketPath(name), address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A local connect completes at once or fails at once (EAGAIN: the listener's queue is full).
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace qvr::platform
