#include "platform/stop_pipe.h"

#include "platform/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvr::platform {
namespace {

/* The pipe opened for writing, or -1 when it is not a FIFO or nobody reads it (ENXIO). */
int openForWriting()
{
    const int fd = ::open(stopPipePath().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::filesystem::path stopPipePath() { return runtimeDir() / "KavelStopService"; }

bool sendStopRequest()
{
    const int fd = openForWriting();
    if (fd < 0)
        return false;
    const std::uint8_t value[4] = {static_cast<std::uint8_t>(kServiceStopRequest),
                                   static_cast<std::uint8_t>(kServiceStopRequest >> 8),
                                   static_cast<std::uint8_t>(kServiceStopRequest >> 16),
                                   static_cast<std::uint8_t>(kServiceStopRequest >> 24)};
    // Four bytes are below the pipe's atomic size: they arrive whole or not at all.
    const bool written = ::write(fd, value, sizeof value) == static_cast<ssize_t>(sizeof value);
    ::close(fd);
    return written;
}

bool stopPipeHasReader()
{
    const int fd = openForWriting();
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace qvr::platform
