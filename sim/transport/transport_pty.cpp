#include "sim/transport/transport_pty.h"

#include "platform/trace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace qvr::sim {
namespace {

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

PtyTransport::PtyTransport(std::filesystem::path link, StreamSettings settings)
    : StreamTransport(settings, "sim-pty"), link_(std::move(link))
{
}

std::unique_ptr<PtyTransport> PtyTransport::open(const std::filesystem::path &link, StreamSettings settings,
                                                 std::string &error)
{
    struct stat existing {};
    if (::lstat(link.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        error = "--pty: " + link.string() + " exists and is not a symbolic link";
        return nullptr;
    }
    std::unique_ptr<PtyTransport> transport(new PtyTransport(link, settings));
    if (!transport->create(error))
        return nullptr;
    return transport;
}

bool PtyTransport::create(std::string &error)
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        error = systemError("--pty: cannot create a pseudo-terminal");
        return false;
    }
    char name[128];
    bool refuse = settings().faults.refuseOpen;
    if (::grantpt(master_) != 0 || (!refuse && ::unlockpt(master_) != 0) ||
        ::ptsname_r(master_, name, sizeof name) != 0 || ::fcntl(master_, F_SETFL, O_NONBLOCK) != 0) {
        error = systemError("--pty: cannot set up the pseudo-terminal");
        closeMaster();
        return false;
    }
    slave_ = name;
    if (!refuse) {
        // Raw mode, set once through the slave; the setting outlives this open.
        int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        bool raw = slave >= 0 && ::tcgetattr(slave, &settings) == 0;
        if (raw) {
            ::cfmakeraw(&settings);
            raw = ::tcsetattr(slave, TCSANOW, &settings) == 0;
        }
        if (slave >= 0)
            ::close(slave);
        if (!raw) {
            error = systemError("--pty: cannot put " + slave_ + " into raw mode");
            closeMaster();
            return false;
        }
    }
    // The link is replaced in one step, so a host never finds it missing.
    std::filesystem::path temporary = link_;
    temporary += ".qvrsim-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(name, temporary.c_str()) != 0 || ::rename(temporary.c_str(), link_.c_str()) != 0) {
        error = systemError("--pty: cannot link " + link_.string() + " to " + slave_);
        ::unlink(temporary.c_str());
        closeMaster();
        return false;
    }
    platform::trace::note("sim-pty", link_.string() + " -> " + slave_);
    return true;
}

void PtyTransport::closeMaster()
{
    detach();
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

PtyTransport::~PtyTransport()
{
    closeMaster();
    char target[128];
    ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == slave_)
        ::unlink(link_.c_str());
}

std::string PtyTransport::describe() const
{
    return "pty " + link_.string() + " -> " + slave_ + ", faults " + describeFaults(settings().faults) +
           (settings().baud ? ", " + std::to_string(settings().baud) + " baud" : std::string());
}

picojson::object PtyTransport::stateKeys() const
{
    picojson::object keys = StreamTransport::stateKeys();
    keys["pty"] = picojson::value(link_.string());
    keys["device"] = picojson::value(slave_);
    return keys;
}

void PtyTransport::onHostGone()
{
    // The pseudo-terminal stays: the next open of the slave is the next connection.
    detach();
}

void PtyTransport::onDropFault()
{
    // A hang-up: the host's open slave fails from now on, and a new pseudo-terminal takes the
    // link for the next open.
    closeMaster();
    std::string error;
    if (!create(error))
        platform::trace::note("sim-pty", error);
}

void PtyTransport::onTick(SimClock::time_point)
{
    if (connected() || master_ < 0 || settings().faults.refuseOpen)
        return;
    // While no host has the slave open the master reports a hang-up; an open clears it. Bytes the
    // host wrote before closing again still count as a connection.
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 0) >= 0 && ((p.revents & POLLIN) || !(p.revents & POLLHUP)))
        attach(master_, slave_);
}

} // namespace qvr::sim
