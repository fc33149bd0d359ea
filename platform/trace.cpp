/*
 * Writes timestamped trace lines to one sink that is chosen once from QVR_TRACE. An unset or empty
 * variable leaves tracing off, "stderr" selects standard error, and any other value names a file
 * opened for appending. Every writer goes through sink(), so the variable is read on first use and
 * later changes to it have no effect. Lines from several threads are serialised by the sink's
 * mutex and flushed one at a time.
 */
#include "trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace qvr::platform::trace {
namespace {

struct Sink {
    std::mutex lock;
    FILE *out = nullptr;

    Sink()
    {
        const char *target = std::getenv("QVR_TRACE");
        if (!target || !*target)
            return;
        // A file that cannot be opened leaves out null, which turns tracing off just as an unset
        // variable does.
        if (std::string_view(target) == "stderr")
            out = stderr;
        else
            out = std::fopen(target, "a");
    }
};

Sink &sink()
{
    static Sink s;
    return s;
}

double secondsNow()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

bool enabled()
{
    return sink().out != nullptr;
}

void bytes(std::string_view channel, std::string_view direction, std::string_view peer,
           const std::uint8_t *data, std::size_t length)
{
    Sink &s = sink();
    if (!s.out)
        return;
    // The hex text is built before the lock is taken, so the mutex is held only while the line is
    // written.
    std::string hex;
    hex.reserve(length * 3);
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < length; ++i) {
        hex += ' ';
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 0x0F];
    }
    std::lock_guard<std::mutex> guard(s.lock);
    std::fprintf(s.out, "%.6f %.*s %.*s %.*s [%zu]%s\n", secondsNow(), int(channel.size()), channel.data(),
                 int(direction.size()), direction.data(), int(peer.size()), peer.data(), length, hex.c_str());
    std::fflush(s.out);
}

void note(std::string_view channel, std::string_view text)
{
    Sink &s = sink();
    if (!s.out)
        return;
    std::lock_guard<std::mutex> guard(s.lock);
    std::fprintf(s.out, "%.6f %.*s %.*s\n", secondsNow(), int(channel.size()), channel.data(), int(text.size()),
                 text.data());
    std::fflush(s.out);
}

} // namespace qvr::platform::trace
