// The BlueZ backend: adapters from sysfs, paired devices from BlueZ's storage folder, the tty of
// each device from the kernel's rfcomm bindings. Every source is a constructor parameter so the
// parsing runs on test files; makeBluezBackend gives the machine's own.
#pragma once

#include "comm/discovery/bluetooth_backend.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace qvr::comm {

/* A /dev/rfcommN device bound to a remote device. */
struct RfcommBinding {
    std::array<std::uint8_t, 6> address{}; // most significant byte first
    std::filesystem::path tty;
};

using RfcommBindingSource = std::function<std::vector<RfcommBinding>()>;

/* The kernel's rfcomm bindings; empty when the kernel has no Bluetooth support. */
std::vector<RfcommBinding> kernelRfcommBindings();

class BluezBackend final : public BluetoothBackend {
public:
    /* Largest info file that is read; a larger one is treated as damaged. */
    static constexpr std::uintmax_t kMaxInfoBytes = 64u << 10;
    /* Most devices listed; storage beyond it is ignored. */
    static constexpr std::size_t kMaxDevices = 1024;

    /* adapterClassDir: the folder whose "hci*" entries are the adapters (/sys/class/bluetooth).
     * storageDir: BlueZ's storage, "<adapter>/<device>/info" per remembered device. */
    BluezBackend(std::filesystem::path adapterClassDir, std::filesystem::path storageDir,
                 RfcommBindingSource bindings);

    bool usable() override;
    /* The paired devices (an info file with a link key) of every adapter, each address once, in
     * address order. NoMoreItems when there is none; Error when the storage exists but cannot be
     * read. A damaged info file only drops its own device. */
    Find remembered(std::vector<BluetoothDevice> &out) override;

private:
    std::filesystem::path adapterClassDir_;
    std::filesystem::path storageDir_;
    RfcommBindingSource bindings_;
};

} // namespace qvr::comm
