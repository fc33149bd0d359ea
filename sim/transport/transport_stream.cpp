/*
 * Implements the shared connection handling of a byte-stream transport. Each pass, preparePoll
 * chooses POLLIN and POLLOUT from pacing and the output backlog, or the derived class's wait
 * descriptor when no host is connected. It also remembers in polled_ which kind of descriptor it
 * added. handlePoll then reads input, feeds it to the device, and queues the answer with the
 * faults applied. It also writes due output within the output pacer's allowance. Derived classes
 * supply the descriptor through attach and detach, and react to the host going away and to the
 * drop-after fault.
 */
#include "sim/transport/transport_stream.h"

#include "platform/trace.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace qvr::sim {
namespace {

constexpr std::size_t kReadChunk = 4096;

picojson::value number(std::uint64_t n)
{
    // JSON numbers are doubles, so counts above 2^53 lose precision.
    return picojson::value(static_cast<double>(n));
}

} // namespace

StreamTransport::StreamTransport(StreamSettings settings, std::string traceChannel)
    : settings_(settings), traceChannel_(std::move(traceChannel)), inPacer_(settings.baud), outPacer_(settings.baud)
{
}

picojson::object StreamTransport::stateKeys() const
{
    picojson::object keys;
    keys["connected"] = picojson::value(connected());
    keys["connections"] = number(counters_.connections);
    keys["bytes_in"] = number(counters_.bytesIn);
    keys["bytes_out"] = number(counters_.bytesOut);
    keys["output_pending"] = number(outputBytes_);
    keys["answers_suppressed"] = number(counters_.answersSuppressed);
    keys["dropped"] = number(counters_.dropped);
    keys["refused"] = number(counters_.refused);
    keys["baud"] = number(settings_.baud);
    keys["faults"] = picojson::value(describeFaults(settings_.faults));
    return keys;
}

void StreamTransport::attach(int fd, std::string peer)
{
    fd_ = fd;
    peer_ = std::move(peer);
    // The drop-after count starts over for each connection.
    receivedOnConnection_ = 0;
    ++counters_.connections;
    platform::trace::note(traceChannel_, "connected: " + peer_);
}

void StreamTransport::detach()
{
    if (fd_ >= 0)
        platform::trace::note(traceChannel_, "disconnected: " + peer_);
    fd_ = -1;
    // Queued answers belong to the old host and would reach the wrong one.
    output_.clear();
    outputBytes_ = 0;
    receivedOnConnection_ = 0;
}

bool StreamTransport::wantsInput(SimClock::time_point now) const
{
    // Input stops both when the backlog reaches 1 MiB and when the input pacer has no byte to
    // spare.
    return outputBytes_ < kOutputHighWater && inPacer_.allowance(now) > 0;
}

bool StreamTransport::outputDue(SimClock::time_point now) const
{
    return !output_.empty() && output_.front().due <= now;
}

void StreamTransport::preparePoll(SimClock::time_point now, std::vector<pollfd> &fds, SimClock::time_point &wake)
{
    polled_ = Polled::nothing;
    if (fd_ >= 0) {
        short events = 0;
        // When input is held back only by pacing, the loop must return when the next byte is
        // allowed. When it is held back by the backlog, POLLOUT progress releases it instead.
        if (wantsInput(now))
            events |= POLLIN;
        else if (outputBytes_ < kOutputHighWater)
            wake = std::min(wake, inPacer_.nextAllowed());
        if (!output_.empty()) {
            // POLLOUT is asked for only when the front entry is due and the pacer allows a byte.
            // Otherwise a writable descriptor would wake the loop over and over.
            if (!outputDue(now))
                wake = std::min(wake, output_.front().due);
            else if (outPacer_.allowance(now) == 0)
                wake = std::min(wake, outPacer_.nextAllowed());
            else
                events |= POLLOUT;
        }
        // Polled even without events: a hang-up is reported regardless.
        fds.push_back(pollfd{fd_, events, 0});
        polled_ = Polled::connection;
    } else if (int fd = waitFd(); fd >= 0) {
        fds.push_back(pollfd{fd, POLLIN, 0});
        polled_ = Polled::waiting;
    }
}

bool StreamTransport::handlePoll(SimClock::time_point now, const pollfd *fds, const DeviceFeed &feed)
{
    Polled polled = polled_;
    // Reset so a transport that added nothing in the next pass does not reuse this pass's state.
    polled_ = Polled::nothing;
    if (polled == Polled::waiting) {
        if (fds->revents & (POLLIN | POLLHUP | POLLERR))
            onWaitReady(now);
        return false;
    }
    if (polled != Polled::connection)
        return false;

    short revents = fds->revents;
    bool delivered = false;
    // Pending input is read before a hang-up is acted on, so the host's last bytes still reach the
    // device. The hang-up then appears as a zero read on a later pass.
    if (revents & POLLIN)
        delivered = readInput(now, feed);
    else if (revents & (POLLHUP | POLLERR))
        onHostGone();
    // fd_ is checked again because reading may have ended the connection.
    if (fd_ >= 0 && (revents & POLLOUT))
        writeOutput(now);
    return delivered;
}

bool StreamTransport::readInput(SimClock::time_point now, const DeviceFeed &feed)
{
    std::size_t limit = std::min(kReadChunk, inPacer_.allowance(now));
    // The read is capped so the connection closes exactly at the fault's count. For example, with
    // dropAfter 10 and 7 bytes received, at most 3 are read.
    if (settings_.faults.dropAfter)
        limit = std::min<std::uint64_t>(limit, *settings_.faults.dropAfter - receivedOnConnection_);
    std::uint8_t buffer[kReadChunk];
    ssize_t n = ::read(fd_, buffer, limit);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return false;
    // A zero read is end of stream. It is handled like a hang-up.
    if (n <= 0) {
        onHostGone();
        return false;
    }
    auto count = static_cast<std::size_t>(n);
    counters_.bytesIn += count;
    receivedOnConnection_ += count;
    inPacer_.consume(count, now);
    lastInput_ = now;
    platform::trace::bytes(traceChannel_, "<-", peer_, buffer, count);

    Bytes answer;
    feed(now, buffer, count, answer);
    // The answer is queued before any drop below. If the drop detaches the connection, the queued
    // answer is cleared with it.
    queueAnswer(now, std::move(answer));

    if (settings_.faults.dropAfter && receivedOnConnection_ >= *settings_.faults.dropAfter) {
        ++counters_.dropped;
        platform::trace::note(traceChannel_, "drop-after fault: closing " + peer_);
        onDropFault();
    }
    return true;
}

void StreamTransport::queueAnswer(SimClock::time_point now, Bytes bytes)
{
    if (bytes.empty() || fd_ < 0)
        return;
    if (settings_.faults.silent) {
        ++counters_.answersSuppressed;
        return;
    }
    if (settings_.faults.garbage)
        garble(bytes);
    outputBytes_ += bytes.size();
    // The slow fault delays each answer by a fixed time from when it was produced.
    output_.push_back(Pending{now + settings_.faults.slow, std::move(bytes)});
}

void StreamTransport::sendUnsolicited(SimClock::time_point now, Bytes bytes)
{
    queueAnswer(now, std::move(bytes));
}

void StreamTransport::writeOutput(SimClock::time_point now)
{
    // Entries go out in order. One that is not yet due also holds back the entries behind it.
    while (outputDue(now)) {
        std::size_t allowed = outPacer_.allowance(now);
        if (allowed == 0)
            return;
        Pending &pending = output_.front();
        // Partial writes are tracked in `sent`, so the next call resumes mid-entry.
        std::size_t length = std::min(pending.bytes.size() - pending.sent, allowed);
        const std::uint8_t *data = pending.bytes.data() + pending.sent;
        // A socket is written without SIGPIPE; anything else (a pseudo-terminal) plainly.
        ssize_t n = ::send(fd_, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(fd_, data, length);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n < 0) {
            onHostGone();
            return;
        }
        auto count = static_cast<std::size_t>(n);
        platform::trace::bytes(traceChannel_, "->", peer_, data, count);
        pending.sent += count;
        outputBytes_ -= count;
        counters_.bytesOut += count;
        outPacer_.consume(count, now);
        if (pending.sent == pending.bytes.size())
            output_.pop_front();
    }
}

} // namespace qvr::sim
