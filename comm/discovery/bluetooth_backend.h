// Remembered (paired) Bluetooth devices and the serial port each is bound to. The BlueZ backend
// serves real machines; tests put a fake behind the same interface.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qvr::comm {

struct BluetoothDevice {
    std::array<std::uint8_t, 6> address{}; // most significant byte first
    std::string name;                       // UTF-8
    std::filesystem::path tty;              // the serial device bound to it (/dev/rfcommN); empty: none
};

class BluetoothBackend {
public:
    virtual ~BluetoothBackend() = default;

    /* Whether Bluetooth is usable: an adapter exists. */
    virtual bool usable() = 0;

    enum class Find { Found, NoMoreItems, GeneralFailure, Error };
    /* The remembered devices. GeneralFailure is worth a retry (the radio is busy); Error is not. */
    virtual Find remembered(std::vector<BluetoothDevice> &out) = 0;
};

/* The BlueZ backend. */
std::unique_ptr<BluetoothBackend> makeBluezBackend();

} // namespace qvr::comm
