/*
 * Keeps a scripted device list and a queue of plug events under one mutex. plug and unplug change
 * the list and then announce; announce queues an event only while watching. The thread started by
 * watch passes queued events to the handler one at a time, in order, and counts each one after the
 * handler returns, which is the count waitDelivered waits for. unwatch stops that thread and joins
 * it.
 */
#include "tests/support/fake_usb_backend.h"

#include <algorithm>

namespace qvr::test {

FakeUsbBackend::~FakeUsbBackend()
{
    // Stops and joins the event thread before the members it uses are destroyed.
    unwatch();
}

void FakeUsbBackend::setDevices(std::vector<comm::UsbDevice> devices)
{
    std::lock_guard<std::mutex> lock(mutex_);
    devices_ = std::move(devices);
}

void FakeUsbBackend::setWatchable(bool watchable)
{
    std::lock_guard<std::mutex> lock(mutex_);
    watchable_ = watchable;
}

void FakeUsbBackend::plug(const comm::UsbDevice &device)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_.push_back(device);
    }
    // Announced only after the lock is released, because announce locks the same non-recursive
    // mutex.
    announce(true, comm::usbPortInfo(device));
}

void FakeUsbBackend::unplug(const std::string &portInfo)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(devices_, [&](const comm::UsbDevice &d) { return comm::usbPortInfo(d) == portInfo; });
    }
    announce(false, portInfo);
}

void FakeUsbBackend::announce(bool arrived, const std::string &portInfo)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!watching_)
        return;
    events_.emplace_back(arrived, portInfo);
    changed_.notify_all();
}

bool FakeUsbBackend::waitDelivered(std::size_t count, const platform::Deadline &deadline)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // delivered_ is never reset, so count is a total across every watch, not a count since the
    // last one.
    return deadline.wait(changed_, lock, [&] { return delivered_ >= count; });
}

std::size_t FakeUsbBackend::delivered() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
}

std::size_t FakeUsbBackend::devicesCalls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return devicesCalls_;
}

bool FakeUsbBackend::watching() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return watching_;
}

std::vector<comm::UsbDevice> FakeUsbBackend::devices()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++devicesCalls_;
    return devices_;
}

bool FakeUsbBackend::watch(PlugHandler handler)
{
    // Any earlier thread is stopped first, because assigning to a std::thread that is still
    // joinable ends the program.
    unwatch();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!watchable_ || !handler)
        return false;
    handler_ = std::move(handler);
    watching_ = true;
    stop_ = false;
    thread_ = std::thread(&FakeUsbBackend::run, this);
    return true;
}

void FakeUsbBackend::unwatch()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable())
            return;
        // Events that are still queued are dropped and never reach the handler.
        stop_ = true;
        watching_ = false;
        events_.clear();
        changed_.notify_all();
        // From inside the handler: the thread ends once the handler returns, and is joined later.
        if (thread_.get_id() == std::this_thread::get_id())
            return;
    }
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = nullptr;
}

void FakeUsbBackend::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || !events_.empty(); });
        // Stop is checked before the queue, so events queued when stop is set are not delivered.
        if (stop_)
            return;
        auto [arrived, portInfo] = std::move(events_.front());
        events_.pop_front();
        // The lock is released while the handler runs, so the handler can call back into the
        // backend, for example devices() or unwatch().
        lock.unlock();
        handler_(arrived, portInfo);
        lock.lock();
        ++delivered_;
        changed_.notify_all();
    }
}

} // namespace qvr::test
