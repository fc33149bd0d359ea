/*
 * Implements the scripted test backend: the setters and remembered() share one mutex, and each
 * remembered() call counts itself and takes the next queued answer, falling back to the device
 * list once the queue is used up.
 */
#include "tests/support/fake_bluetooth_backend.h"

#include <utility>

namespace qvr::test {

void FakeBluetoothBackend::setUsable(bool usable)
{
    std::lock_guard<std::mutex> lock(mutex_);
    usable_ = usable;
}

void FakeBluetoothBackend::setDevices(std::vector<comm::BluetoothDevice> devices)
{
    std::lock_guard<std::mutex> lock(mutex_);
    devices_ = std::move(devices);
}

void FakeBluetoothBackend::scriptFinds(std::vector<Find> finds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces any answers still queued rather than adding to them.
    finds_.assign(finds.begin(), finds.end());
}

std::size_t FakeBluetoothBackend::rememberedCalls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return rememberedCalls_;
}

bool FakeBluetoothBackend::usable()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return usable_;
}

comm::BluetoothBackend::Find FakeBluetoothBackend::remembered(std::vector<comm::BluetoothDevice> &out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++rememberedCalls_;
    // Cleared first so that every answer except Found leaves the caller with an empty list.
    out.clear();
    Find find = devices_.empty() ? Find::NoMoreItems : Find::Found;
    if (!finds_.empty()) {
        find = finds_.front();
        finds_.pop_front();
    }
    // A scripted Found with no devices set hands out an empty list.
    if (find == Find::Found)
        out = devices_;
    return find;
}

} // namespace qvr::test
