// The host's end of a virtual display's byte stream in tests: a pseudo-terminal opened through its
// link, or a TCP connection, read and written with deadlines; and waiting for the device's state.
#pragma once

#include "platform/deadline.h"
#include "sim/transport/transport_server.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <picojson.h>

namespace qvr::test {

using Bytes = std::vector<std::uint8_t>;

/* Bytes from hexadecimal pairs, spaces allowed ("1D 49 43"). */
Bytes hexBytes(std::string_view hex);

/* Two byte runs back to back. */
inline Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/* How long a test waits for something that should happen at once. */
inline platform::Deadline soon()
{
    return platform::Deadline::afterMs(10000);
}
Bytes textBytes(std::string_view text);
std::string hexText(const Bytes &bytes);

class HostLink {
public:
    /* Opens the pseudo-terminal behind `link` (raw mode); invalid with errno kept in error(). */
    static HostLink openPty(const std::filesystem::path &link);
    static HostLink connectTcp(const std::string &address, std::uint16_t port);

    HostLink() = default;
    HostLink(HostLink &&other) noexcept;
    HostLink &operator=(HostLink &&other) noexcept;
    ~HostLink();

    bool valid() const { return fd_ >= 0; }
    int error() const { return error_; }
    void close();

    bool send(const Bytes &bytes);
    /* Exactly `count` bytes, or fewer when the deadline passes or the stream ends first. */
    Bytes read(std::size_t count, const platform::Deadline &until);
    /* Bytes up to and including the first occurrence of `suffix`, or all that came before the
     * deadline. */
    Bytes readThrough(const Bytes &suffix, const platform::Deadline &until);
    /* What is there to read right now. */
    Bytes readNow();
    /* True when the stream ends (end of stream, hang-up, reset) before the deadline; what came
     * before the end is dropped. */
    bool waitEnd(const platform::Deadline &until);

private:
    explicit HostLink(int fd, int error) : fd_(fd), error_(error) {}
    int fd_ = -1;
    int error_ = 0;
    Bytes buffered_;
};

/* The server's state snapshot as a JSON object. */
picojson::object snapshot(const sim::SimServer &server);
/* Waits until `condition` holds for the server's snapshot. */
bool waitForState(const sim::SimServer &server, const std::function<bool(const picojson::object &)> &condition,
                  const platform::Deadline &until);
/* A number at a slash-separated path of a JSON object (-1 when absent). */
double numberAt(const picojson::object &object, std::string_view path);
/* A member at a slash-separated path, or null. */
picojson::value valueAt(const picojson::object &object, std::string_view path);

} // namespace qvr::test
