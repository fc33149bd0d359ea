/*
 * While the object lives, puts a terminal into unbuffered, unechoed key mode, and restores the
 * saved mode on destruction when setting the new mode succeeded.
 */
#include "platform/terminal_keys.h"

#include <cerrno>
#include <unistd.h>

namespace qvr::platform {

TerminalKeys::TerminalKeys(int fd) : fd_(fd)
{
    if (!::isatty(fd) || ::tcgetattr(fd, &original_) != 0)
        return;
    termios raw = original_;
    // With ISIG off, Ctrl-C arrives as a key byte rather than a signal; VMIN 1 with VTIME 0 makes
    // each read wait for exactly one byte.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &raw) != 0)
        return;
    saved_ = true;
}

TerminalKeys::~TerminalKeys()
{
    if (saved_)
        ::tcsetattr(fd_, TCSANOW, &original_);
}

std::optional<char> TerminalKeys::next()
{
    for (;;) {
        char key = 0;
        const ssize_t got = ::read(fd_, &key, 1);
        if (got == 1)
            return key;
        if (got < 0 && errno == EINTR)
            continue;
        return std::nullopt;
    }
}

} // namespace qvr::platform
