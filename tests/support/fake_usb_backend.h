// A USB backend for tests: a scripted device list and scripted plug events, delivered in order on
// the backend's own event thread while someone watches, as the real backend does.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/discovery/usb_backend.h"
#include "platform/deadline.h"

namespace qvr::test {

class FakeUsbBackend final : public comm::UsbBackend {
public:
    ~FakeUsbBackend() override;

    void setDevices(std::vector<comm::UsbDevice> devices);
    /* What watch() answers: false stands for a machine without plug events. */
    void setWatchable(bool watchable);

    /* The device joins the list and its arrival is announced. */
    void plug(const comm::UsbDevice &device);
    /* Every device with this PortInfo leaves the list and the removal is announced. */
    void unplug(const std::string &portInfo);
    /* An event without a change of the list. Events while nobody watches are lost, as on a
     * machine. */
    void announce(bool arrived, const std::string &portInfo);

    /* Waits until `count` events in all have been handled (the handler returned). */
    bool waitDelivered(std::size_t count, const platform::Deadline &deadline);
    std::size_t delivered() const;
    std::size_t devicesCalls() const;
    bool watching() const;

    std::vector<comm::UsbDevice> devices() override;
    bool watch(PlugHandler handler) override;
    void unwatch() override;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<comm::UsbDevice> devices_;
    bool watchable_ = true;
    bool watching_ = false;
    bool stop_ = false;
    PlugHandler handler_;
    std::deque<std::pair<bool, std::string>> events_;
    std::size_t delivered_ = 0;
    std::size_t devicesCalls_ = 0;
    std::thread thread_;
};

} // namespace qvr::test
