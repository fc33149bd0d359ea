/*
 * Runs one device model behind all stream transports from a single poll loop on its own thread.
 * Each pass of the loop ticks the transports and the model when kTick has elapsed, then lets each
 * transport add its descriptors and lower the wake time. After poll it hands each transport its
 * own slice of the events. Host bytes go through feed into the model, and publish then sends log
 * lines, state and screen to the outputs. mutex_ guards the model and the transports between the
 * loop and snapshotJson. stop() wakes the loop through an eventfd.
 */
#include "sim/transport/transport_server.h"

#include "platform/deadline.h"
#include "sim/printer/printer_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace qvr::sim {
namespace {

/* The state file follows timed changes (a restart window ending) at least this often. */
constexpr SimClock::duration kStateRefresh = std::chrono::milliseconds(250);

/* The display whose screen the device shows, if it has one. */
const DisplayModel *shownDisplay(const DeviceModel &model)
{
    // A printer is asked for the display it carries, which may be null.
    if (auto *display = dynamic_cast<const DisplayModel *>(&model))
        return display;
    if (auto *printer = dynamic_cast<const PrinterModel *>(&model))
        return printer->display();
    return nullptr;
}

} // namespace

SimServer::SimServer(std::unique_ptr<DeviceModel> model, std::vector<std::unique_ptr<StreamTransport>> transports,
                     std::unique_ptr<SimOutputs> outputs)
    : model_(std::move(model)), transports_(std::move(transports)), outputs_(std::move(outputs))
{
    // If this fails, wakeFd_ stays negative and start() refuses to run, because stop() could not
    // wake the poll.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SimServer::~SimServer()
{
    stop();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

bool SimServer::start()
{
    if (started_ || wakeFd_ < 0)
        return false;
    try {
        // started_ is set only after the thread exists, so a failed start can be tried again.
        thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error &) {
        return false;
    }
    started_ = true;
    return true;
}

void SimServer::stop()
{
    // The loop reads stopping_ at the top of each pass. The eventfd write ends a poll that is
    // already waiting, so stop returns without waiting out the current timeout.
    stopping_ = true;
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
}

std::vector<std::string> SimServer::describeTransports() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const auto &transport : transports_)
        lines.push_back(transport->describe());
    return lines;
}

std::string SimServer::snapshotJson() const
{
    std::lock_guard lock(mutex_);
    return snapshotLocked();
}

std::string SimServer::snapshotLocked() const
{
    picojson::value state;
    // If the model's snapshot does not parse to an object, an empty object is used instead, so
    // "transports" is always written.
    if (!picojson::parse(state, model_->snapshotJson()).empty() || !state.is<picojson::object>())
        state = picojson::value(picojson::object{});
    picojson::array transports;
    for (const auto &transport : transports_)
        transports.push_back(picojson::value(transport->stateKeys()));
    state.get<picojson::object>()["transports"] = picojson::value(transports);
    return state.serialize(true);
}

void SimServer::feed(SimClock::time_point now, const std::uint8_t *data, std::size_t length, Bytes &answer)
{
    model_->receive(now, data, length, answer);
    // Runs on the loop thread while mutex_ is held, because handlePoll is called under the lock.
    // publish and snapshotLocked depend on that lock.
    publish(now, true);
}

void SimServer::publish(SimClock::time_point now, bool always)
{
    // The log is taken even without outputs, so lines do not pile up in the model.
    std::vector<CommandLogLine> lines = model_->takeLog();
    if (!outputs_)
        return;
    outputs_->log(lines);
    // Without new lines, a tick publishes at most every kStateRefresh. With ticks every 50 ms,
    // that is about every fifth tick.
    if (!always && lines.empty() && now - lastPublished_ < kStateRefresh)
        return;
    lastPublished_ = now;
    if (outputs_->wantsState())
        outputs_->writeState(snapshotLocked());
    if (outputs_->wantsScreen())
        if (const DisplayModel *display = shownDisplay(*model_))
            outputs_->writeScreen(display->screen());
}

void SimServer::tickAll(SimClock::time_point now)
{
    for (auto &transport : transports_)
        transport->tick(now);
    Bytes unsolicited;
    model_->tick(now, unsolicited);
    if (!unsolicited.empty()) {
        // To the connection the host spoke through last.
        StreamTransport *target = nullptr;
        // The strict comparison keeps the earlier transport on a tie. A transport that never had
        // input keeps the epoch and loses to any that did. If none is connected, the bytes are
        // dropped.
        for (auto &transport : transports_)
            if (transport->connected() && (!target || transport->lastInput() > target->lastInput()))
                target = transport.get();
        if (target)
            target->sendUnsolicited(now, std::move(unsolicited));
    }
    publish(now, false);
}

void SimServer::loop()
{
    DeviceFeed deliver = [this](SimClock::time_point now, const std::uint8_t *data, std::size_t length,
                                Bytes &answer) { feed(now, data, length, answer); };
    SimClock::time_point nextTick = SimClock::now();
    std::vector<pollfd> fds;
    // firstFd and fdCount record which slice of fds belongs to each transport. For example, a pty
    // with one fd and a listener with one fd get the slices 1..1 and 2..2, after the eventfd at 0.
    std::vector<std::size_t> firstFd(transports_.size());
    std::vector<std::size_t> fdCount(transports_.size());
    {
        std::lock_guard lock(mutex_);
        publish(nextTick, true);
    }

    while (!stopping_) {
        SimClock::time_point now = SimClock::now();
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        SimClock::time_point wake = nextTick;
        {
            std::lock_guard lock(mutex_);
            if (now >= nextTick) {
                tickAll(now);
                nextTick = now + kTick;
                wake = nextTick;
            }
            for (std::size_t i = 0; i < transports_.size(); ++i) {
                firstFd[i] = fds.size();
                transports_[i]->preparePoll(now, fds, wake);
                fdCount[i] = fds.size() - firstFd[i];
            }
        }
        // Rounding up to whole milliseconds keeps poll from returning just before the deadline.
        // Rounding down would cause repeated zero-timeout passes.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, SimClock::duration::zero()));
        platform::Deadline until = platform::Deadline::after(wait);
        // An interrupted poll simply starts another pass. Any other error ends the loop.
        if (::poll(fds.data(), fds.size(), until.remainingMs()) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            // Reading the counter clears the eventfd, so the next poll does not return at once.
            [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        now = SimClock::now();
        std::lock_guard lock(mutex_);
        // Transports that added no descriptor are skipped. Their polled_ state was already reset
        // in preparePoll.
        for (std::size_t i = 0; i < transports_.size(); ++i)
            if (fdCount[i] > 0)
                transports_[i]->handlePoll(now, &fds[firstFd[i]], deliver);
    }
}

} // namespace qvr::sim
