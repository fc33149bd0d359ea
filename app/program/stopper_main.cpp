// qvr-stopper: the stopper program the settings utility starts at launch. It waits on the stop pipe
// and finishes when the utility writes the stop request, or when the utility that started it has
// ended without doing so. A stopper started while another one serves the pipe ends at once.
#include "platform/folders.h"
#include "platform/stop_pipe.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t ended = 0;

void onEnd(int) { ended = 1; }

/* Handlers without SA_RESTART, so a blocked read returns. */
void watchEndSignals()
{
    struct sigaction action {};
    action.sa_handler = onEnd;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

/* Reads four-byte values until the stop request arrives or a signal ends the wait. */
void serve(int fd)
{
    std::uint8_t value[4];
    std::size_t have = 0;
    while (!ended) {
        const ssize_t got = ::read(fd, value + have, sizeof value - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        have += static_cast<std::size_t>(got);
        if (have < sizeof value)
            continue;
        have = 0;
        const std::uint32_t request = value[0] | value[1] << 8 | value[2] << 16 | static_cast<std::uint32_t>(value[3]) << 24;
        if (request == qvr::platform::kServiceStopRequest)
            return;
    }
}

} // namespace

int main()
{
    using namespace qvr::platform;
    if (!ensureDir(runtimeDir(), true))
        return 1;
    if (stopPipeHasReader())
        return 0;
    watchEndSignals();
    // The utility that started this process may end without a stop request (a crash): finish then too.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1)
        return 0;

    const std::string path = stopPipePath().string();
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISFIFO(existing.st_mode))
            return 1;
        ::unlink(path.c_str()); // left by a stopper that was killed
    }
    if (::mkfifo(path.c_str(), 0600) != 0)
        return 1;
    // Opened for reading and writing, the pipe never reports an end while no utility has it open.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    struct stat own {};
    if (fd < 0 || ::fstat(fd, &own) != 0) {
        ::unlink(path.c_str());
        return 1;
    }
    serve(fd);
    ::close(fd);
    // Only this stopper's own pipe goes.
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_ino == own.st_ino && now.st_dev == own.st_dev)
        ::unlink(path.c_str());
    return 0;
}
