// A Bluetooth backend for tests: a scripted adapter, device list and search answers.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "comm/discovery/bluetooth_backend.h"

namespace qvr::test {

class FakeBluetoothBackend final : public comm::BluetoothBackend {
public:
    void setUsable(bool usable);
    void setDevices(std::vector<comm::BluetoothDevice> devices);
    /* Answers for the next calls of remembered(), in order; Found hands out the device list. Once
     * they are used up: Found with the devices, or NoMoreItems when there are none. */
    void scriptFinds(std::vector<Find> finds);
    std::size_t rememberedCalls() const;

    bool usable() override;
    Find remembered(std::vector<comm::BluetoothDevice> &out) override;

private:
    mutable std::mutex mutex_;
    bool usable_ = true;
    std::vector<comm::BluetoothDevice> devices_;
    std::deque<Find> finds_;
    std::size_t rememberedCalls_ = 0;
};

} // namespace qvr::test
