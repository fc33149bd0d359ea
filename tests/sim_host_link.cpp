/*
 * Gives tests the host's side of a byte stream. A HostLink owns one non-blocking descriptor,
 * either a pseudo-terminal put into raw mode or a TCP socket. Bytes read past what a caller asked
 * for stay in buffered_, so read, readThrough and readNow hand those out before touching the
 * descriptor again. Every wait is bounded by a platform::Deadline through poll. Free helpers build
 * and print byte runs, and turn the server's JSON snapshot into an object that waitForState polls
 * and valueAt and numberAt search by a slash-separated path.
 */
#include "tests/sim_host_link.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace qvr::test {

// Any character that is not a hex digit is skipped, and a lone digit left at the end is dropped.
// For example "0x1D" yields the digits 0, 1, D: the 0 and 1 pair into 0x01, and the unpaired D is
// lost.
Bytes hexBytes(std::string_view hex)
{
    Bytes bytes;
    int high = -1;
    for (char c : hex) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                           : -1;
        if (digit < 0)
            continue;
        if (high < 0) {
            high = digit;
        } else {
            // high holds the first digit of a pair; -1 means no digit is waiting. "1D" gives 1 <<
            // 4 | 13 = 0x1D.
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    return bytes;
}

Bytes textBytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

std::string hexText(const Bytes &bytes)
{
    std::string text;
    char pair[4];
    for (std::uint8_t b : bytes) {
        // Spaces go only between bytes, so {0x1D, 0x49} prints as "1D 49" with no leading or
        // trailing blank; the 4-byte buffer fits a space, two digits and the terminator.
        std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : " %02X", b);
        text += pair;
    }
    return text;
}

HostLink HostLink::openPty(const std::filesystem::path &link)
{
    // O_NONBLOCK lets read and send rely on poll for waiting; O_NOCTTY keeps the terminal from
    // becoming the test process's controlling terminal.
    int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return HostLink(-1, errno);
    termios settings{};
    // Raw mode stops the line discipline from echoing, translating or buffering bytes, so the
    // stream passes through unchanged. A failed tcgetattr leaves the settings as they were and
    // still returns a valid link.
    if (::tcgetattr(fd, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(fd, TCSANOW, &settings);
    }
    return HostLink(fd, 0);
}

// The connect call itself blocks; the socket becomes non-blocking only after it succeeds. errno is
// saved before close so the reported error is the one from socket or connect.
HostLink HostLink::connectTcp(const std::string &address, std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        int error = errno;
        if (fd >= 0)
            ::close(fd);
        return HostLink(-1, error);
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    return HostLink(fd, 0);
}

// The source gives up its descriptor (-1), so only one object ever closes it.
HostLink::HostLink(HostLink &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), buffered_(std::move(other.buffered_))
{
}

HostLink &HostLink::operator=(HostLink &&other) noexcept
{
    if (this != &other) {
        // Closes this object's own descriptor before taking the other's, so none leaks.
        close();
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
        buffered_ = std::move(other.buffered_);
    }
    return *this;
}

HostLink::~HostLink()
{
    close();
}

void HostLink::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// Writes until every byte is out, a hard error occurs, or 10 seconds pass; it returns true only
// for a complete write.
bool HostLink::send(const Bytes &bytes)
{
    platform::Deadline until = platform::Deadline::afterMs(10000);
    std::size_t done = 0;
    while (done < bytes.size() && !until.expired()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // A pseudo-terminal is not a socket, so send fails with ENOTSOCK and the same bytes go
        // through write instead.
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // On a full buffer or an interrupted call, waits until the descriptor is writable or
            // the deadline passes, then tries again.
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, until.remainingMs());
        } else {
            return false;
        }
    }
    return done == bytes.size();
}

// Pulls 4096-byte chunks into buffered_ until count bytes are there. The loop stops early on
// timeout, end of stream or a read error. Bytes beyond count stay buffered for the next call.
Bytes HostLink::read(std::size_t count, const platform::Deadline &until)
{
    while (buffered_.size() < count && fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, until.remainingMs()) <= 0)
            break;
        std::uint8_t chunk[4096];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        buffered_.insert(buffered_.end(), chunk, chunk + n);
    }
    std::size_t take = std::min(count, buffered_.size());
    // take is the smaller of count and what is buffered. A short result therefore means the
    // deadline passed or the stream ended.
    Bytes out(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(take));
    buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(take));
    return out;
}

// Reads one byte at a time through read and checks after each byte whether suffix has appeared.
// With an empty suffix nothing ever matches, so it collects everything until the deadline or end
// of stream.
Bytes HostLink::readThrough(const Bytes &suffix, const platform::Deadline &until)
{
    Bytes got;
    while (true) {
        auto found = std::search(got.begin(), got.end(), suffix.begin(), suffix.end());
        if (!suffix.empty() && found != got.end()) {
            auto end = found + static_cast<std::ptrdiff_t>(suffix.size());
            buffered_.insert(buffered_.begin(), end, got.end());
            got.erase(end, got.end());
            return got;
        }
        Bytes one = read(1, until);
        if (one.empty())
            return got;
        got.push_back(one[0]);
    }
}

// Hands out what is buffered first, then drains the descriptor without waiting: the non-blocking
// read returns -1 with EAGAIN once nothing is left, which ends the loop.
Bytes HostLink::readNow()
{
    Bytes out;
    out.swap(buffered_);
    std::uint8_t chunk[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = ::read(fd_, chunk, sizeof chunk)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    return out;
}

// Reads and discards data until read reports end of stream (0) or a real error. Either counts as
// the end. A timeout, or a link that was never open, gives false.
bool HostLink::waitEnd(const platform::Deadline &until)
{
    while (fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, until.remainingMs()) <= 0)
            return false;
        std::uint8_t chunk[4096];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
    return false;
}

// A parse error or a top-level value that is not an object gives an empty object, so conditions
// see missing members rather than failing.
picojson::object snapshot(const sim::SimServer &server)
{
    picojson::value value;
    if (!picojson::parse(value, server.snapshotJson()).empty() || !value.is<picojson::object>())
        return {};
    return value.get<picojson::object>();
}

// The condition is checked before the deadline, so a state that already holds returns true even
// with an expired deadline. Between checks it sleeps at most 5 ms.
bool waitForState(const sim::SimServer &server, const std::function<bool(const picojson::object &)> &condition,
                  const platform::Deadline &until)
{
    while (true) {
        if (condition(snapshot(server)))
            return true;
        if (until.expired())
            return false;
        // The loop serves on its own thread; look again shortly.
        ::poll(nullptr, 0, std::min(5, until.remainingMs()));
    }
}

// Walks one path segment per step. For "a/b/c" it looks up "a", descends into it if it is an
// object, then "b", and returns the member "c". A missing key, or a non-object in the middle,
// gives a null value.
picojson::value valueAt(const picojson::object &object, std::string_view path)
{
    const picojson::object *at = &object;
    while (true) {
        std::size_t slash = path.find('/');
        auto found = at->find(std::string(path.substr(0, slash)));
        if (found == at->end())
            return picojson::value();
        if (slash == std::string_view::npos)
            return found->second;
        if (!found->second.is<picojson::object>())
            return picojson::value();
        at = &found->second.get<picojson::object>();
        path.remove_prefix(slash + 1);
    }
}

double numberAt(const picojson::object &object, std::string_view path)
{
    picojson::value value = valueAt(object, path);
    // -1 stands both for an absent member and for one that is not a number.
    return value.is<double>() ? value.get<double>() : -1;
}

} // namespace qvr::test
