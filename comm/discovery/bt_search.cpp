/*
 * Matches remembered Bluetooth devices to COM names by resolving both the device's tty and each
 * COM port's target to a canonical path. CBTSearch retries the backend while it reports a general
 * failure and keeps only devices that have a COM name. listBluetoothPorts runs such a search and
 * writes one port record per matched COM name, in the COM list's order.
 */
#include "comm/discovery/bt_search.h"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/clock.h"
#include "platform/dosdevices.h"

namespace fs = std::filesystem;

namespace qvr::comm {
namespace {

constexpr int kSearchAttempts = 10;
constexpr std::chrono::milliseconds kRetryPause{1000};

fs::path resolved(const fs::path &path)
{
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    // A path that cannot be resolved is compared as given.
    return ec ? path : canonical;
}

/* The first COM name, in number order, that stands for the device's tty. */
std::string comNameOf(const BluetoothDevice &device, const std::vector<platform::DosDevice> &comPorts)
{
    if (device.tty.empty())
        return {};
    const fs::path tty = resolved(device.tty);
    for (const platform::DosDevice &port : comPorts) {
        if (resolved(port.target) == tty)
            return port.name;
    }
    return {};
}

std::string formatAddress(const BluetoothDevice &device)
{
    const auto &a = device.address;
    char text[18];
    // Seventeen characters plus the terminator fill the 18-byte buffer exactly.
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

} // namespace

CBTSearch::CBTSearch(BluetoothBackend &backend) : backend_(backend) {}

int CBTSearch::Search()
{
    devices_.clear();
    if (!backend_.usable())
        return kMissing;

    std::vector<BluetoothDevice> remembered;
    BluetoothBackend::Find found = BluetoothBackend::Find::GeneralFailure;
    // There are up to ten attempts, with a one-second pause before each retry, so at most nine
    // pauses; only GeneralFailure is retried.
    for (int attempt = 1; attempt <= kSearchAttempts; ++attempt) {
        if (attempt > 1)
            platform::sleepFor(kRetryPause);
        remembered.clear();
        found = backend_.remembered(remembered);
        if (found != BluetoothBackend::Find::GeneralFailure)
            break;
    }
    switch (found) {
    case BluetoothBackend::Find::Found:
        break;
    case BluetoothBackend::Find::NoMoreItems:
        return kNone;
    case BluetoothBackend::Find::GeneralFailure:
        // A backend still failing after the last attempt is reported as if Bluetooth were missing.
        return kMissing;
    case BluetoothBackend::Find::Error:
        return kError;
    }

    const auto comPorts = platform::listDosDevices("COM");
    for (BluetoothDevice &device : remembered) {
        std::string comName = comNameOf(device, comPorts);
        if (!comName.empty())
            devices_.push_back({std::move(device), std::move(comName)});
    }
    // Devices without a COM name are dropped, so a successful backend listing can still give
    // kNone.
    return devices_.empty() ? kNone : kFound;
}

bool listBluetoothPorts(BluetoothBackend &backend, PortRecord *out, std::int32_t capacity, std::int32_t *count)
{
    // *count is not reset: records are written from out[*count] onward, so the caller must set the
    // starting value. A null out makes capacity zero, so nothing is written.
    if (count == nullptr || !backend.usable())
        return false;
    if (out == nullptr)
        capacity = 0;

    const auto comPorts = platform::listDosDevices("COM");
    CBTSearch search(backend);
    const int result = search.Search();
    if (result != CBTSearch::kFound && result != CBTSearch::kNone)
        return false;

    // The outer loop runs over the COM list, which keeps the records in its order and gives each
    // COM name at most one record.
    for (const platform::DosDevice &port : comPorts) {
        if (*count >= capacity)
            break;
        for (const CBTSearch::FoundDevice &found : search.devices()) {
            if (found.comName != port.name)
                continue;
            PortRecord record = freshPortRecord();
            setPortText(record.PortTypeName, std::string_view("COM"));
            setPortText(record.PortName, port.name);
            setPortText(record.BtAddress, formatAddress(found.device));
            setPortText(record.DeviceName, found.device.name);
            record.PortType = kPortBluetooth;
            out[(*count)++] = record;
            break;
        }
    }
    return true;
}

} // namespace qvr::comm
