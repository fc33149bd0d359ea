// The virtual display at work: one device model played on every transport at once, from one poll
// loop on a thread of its own. The loop wakes at least every 50 ms to let the model's time pass
// (restart windows, automatic output, truncated commands), and after each command writes what the
// outputs ask for (log lines, state snapshot, screen picture).
//
// Input from several transports reaches the one device in arrival order; what the device sends on
// its own goes to the transport the host spoke through last.
#pragma once

#include "sim/device_model.h"
#include "sim/outputs/sim_outputs.h"
#include "sim/transport/transport_stream.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvr::sim {

class SimServer {
public:
    static constexpr SimClock::duration kTick = std::chrono::milliseconds(50);

    /* `outputs` may be null. */
    SimServer(std::unique_ptr<DeviceModel> model, std::vector<std::unique_ptr<StreamTransport>> transports,
              std::unique_ptr<SimOutputs> outputs);
    ~SimServer();
    SimServer(const SimServer &) = delete;
    SimServer &operator=(const SimServer &) = delete;

    /* Serves on a thread of its own until stop(). False when the thread cannot start, or it ran
     * already. */
    bool start();
    /* Ends serving and joins the thread; final. */
    void stop();

    /* One line per transport, as the program prints them when ready. */
    std::vector<std::string> describeTransports() const;
    /* The state snapshot: the model's keys, and "transports" with each transport's keys. Safe from
     * any thread. */
    std::string snapshotJson() const;

private:
    void loop();
    void tickAll(SimClock::time_point now);
    void feed(SimClock::time_point now, const std::uint8_t *data, std::size_t length, Bytes &answer);
    void publish(SimClock::time_point now, bool always);
    std::string snapshotLocked() const;

    std::unique_ptr<DeviceModel> model_;
    std::vector<std::unique_ptr<StreamTransport>> transports_;
    std::unique_ptr<SimOutputs> outputs_;

    mutable std::mutex mutex_; // the model and the transports, between the loop and snapshotJson
    SimClock::time_point lastPublished_{};
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    bool started_ = false;
    std::thread thread_;
};

} // namespace qvr::sim
