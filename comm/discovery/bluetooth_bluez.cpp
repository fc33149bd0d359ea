/*
 * Lists paired Bluetooth devices from BlueZ's storage and joins each with the /dev/rfcommN the
 * kernel has bound to its address. remembered walks each adapter folder, then each device folder,
 * then the device's info file, keeping each address once and at most kMaxDevices.
 * kernelRfcommBindings asks the kernel for its device list over a raw rfcomm socket and reverses
 * each address to most significant byte first. usable only looks for an "hci" entry in the adapter
 * class folder.
 */
#include "comm/discovery/bluetooth_bluez.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/folders.h"
#include "platform/private_profile.h"

namespace fs = std::filesystem;

namespace qvr::comm {
namespace {

using Address = std::array<std::uint8_t, 6>;

/* "00:1A:7D:DA:71:13", the form BlueZ names its storage folders by. */
std::optional<Address> parseAddress(std::string_view text)
{
    // The text must be exactly six two-digit pairs joined by five separators. For example,
    // "00:1A:..." gives address[1] = 1 << 4 | 10 = 0x1A, and either letter case is accepted.
    if (text.size() != 17)
        return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    Address address{};
    for (std::size_t i = 0; i < address.size(); ++i) {
        const int high = nibble(text[3 * i]);
        const int low = nibble(text[3 * i + 1]);
        // The last pair has no separator after it, so that check is skipped at i = 5.
        if (high < 0 || low < 0 || (i + 1 < address.size() && text[3 * i + 2] != ':'))
            return std::nullopt;
        address[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return address;
}

/* The folders of a storage level whose names are addresses; other entries ("cache", "settings")
 * are not devices. False when the folder cannot be listed. */
bool addressFolders(const fs::path &dir, std::map<Address, fs::path> &out)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // Iteration stops at the first error, and entries whose type cannot be read are skipped. A
    // second folder naming the same address, such as one in another letter case, does not replace
    // the first.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const auto address = parseAddress(it->path().filename().string());
        std::error_code typeError;
        if (address && it->is_directory(typeError))
            out.emplace(*address, it->path());
    }
    return !ec;
}

enum class InfoRead { Paired, Skipped, Failed };

/* One device's info file: paired when it has a link key. A file that is missing, not a regular
 * file, too large or without a key only drops this device; one that cannot be read fails. */
InfoRead readInfo(const fs::path &deviceDir, std::string &name)
{
    const fs::path info = deviceDir / "info";
    std::error_code ec;
    const fs::file_status status = fs::status(info, ec);
    // The size is checked before loading, so an oversized file is skipped rather than read. A file
    // that passes these checks but still fails to load counts as a real read failure.
    if (ec || !fs::is_regular_file(status))
        return InfoRead::Skipped;
    const std::uintmax_t size = fs::file_size(info, ec);
    if (ec || size > BluezBackend::kMaxInfoBytes)
        return InfoRead::Skipped;
    const auto profile = platform::ProfileFile::tryLoad(info, BluezBackend::kMaxInfoBytes);
    if (!profile)
        return InfoRead::Failed;
    // The key itself is a secret and is not kept.
    if (profile->string("LinkKey", "Key", "").empty())
        return InfoRead::Skipped;
    name = profile->string("General", "Name", "");
    return InfoRead::Paired;
}

// The kernel's rfcomm interface (<net/bluetooth/rfcomm.h>), which no system header exports.
constexpr int kBtProtoRfcomm = 3;
constexpr unsigned long kRfcommGetDevList = _IOR('R', 210, int);
constexpr std::uint16_t kMaxRfcommDevices = 256;

struct RfcommDevInfo {
    std::int16_t id;
    std::uint32_t flags;
    std::uint16_t state;
    std::uint8_t src[6]; // least significant byte first
    std::uint8_t dst[6];
    std::uint8_t channel;
};
// The asserts pin the struct's size and the offset of dst, so the ioctl reads and writes the
// fields where the kernel expects them.
static_assert(sizeof(RfcommDevInfo) == 24 && offsetof(RfcommDevInfo, dst) == 16);

struct RfcommDevListRequest {
    std::uint16_t count; // in: room; out: filled
    RfcommDevInfo devices[kMaxRfcommDevices];
};
static_assert(offsetof(RfcommDevListRequest, devices) == 4);

} // namespace

std::vector<RfcommBinding> kernelRfcommBindings()
{
    std::vector<RfcommBinding> bindings;
    const int sock = ::socket(AF_BLUETOOTH, SOCK_RAW | SOCK_CLOEXEC, kBtProtoRfcomm);
    if (sock < 0)
        return bindings;
    // The request holds 256 entries of 24 bytes, so it goes on the heap. count carries the room in
    // and the number filled out, and min caps that number at the array size.
    auto request = std::make_unique<RfcommDevListRequest>();
    request->count = kMaxRfcommDevices;
    const int rc = ::ioctl(sock, kRfcommGetDevList, request.get());
    ::close(sock);
    if (rc < 0)
        return bindings;
    const std::size_t count = std::min<std::size_t>(request->count, kMaxRfcommDevices);
    for (std::size_t i = 0; i < count; ++i) {
        const RfcommDevInfo &info = request->devices[i];
        if (info.id < 0)
            continue;
        RfcommBinding binding;
        for (std::size_t b = 0; b < binding.address.size(); ++b)
            binding.address[b] = info.dst[binding.address.size() - 1 - b];
        binding.tty = "/dev/rfcomm" + std::to_string(info.id);
        bindings.push_back(std::move(binding));
    }
    return bindings;
}

BluezBackend::BluezBackend(fs::path adapterClassDir, fs::path storageDir, RfcommBindingSource bindings)
    : adapterClassDir_(std::move(adapterClassDir)), storageDir_(std::move(storageDir)), bindings_(std::move(bindings))
{
}

bool BluezBackend::usable()
{
    std::error_code ec;
    fs::directory_iterator it(adapterClassDir_, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("hci", 0) == 0)
            return true;
    }
    return false;
}

BluetoothBackend::Find BluezBackend::remembered(std::vector<BluetoothDevice> &out)
{
    out.clear();
    std::error_code ec;
    // A missing storage folder means nothing is paired, not an error; only a failed existence
    // check is an error.
    if (!fs::exists(storageDir_, ec))
        return ec ? Find::Error : Find::NoMoreItems;

    std::map<Address, fs::path> adapters;
    if (!addressFolders(storageDir_, adapters))
        return Find::Error;
    std::map<Address, BluetoothDevice> paired; // one entry per address, whichever adapter knows it
    for (const auto &[adapterAddress, adapterDir] : adapters) {
        std::map<Address, fs::path> devices;
        if (!addressFolders(adapterDir, devices))
            return Find::Error;
        for (const auto &[address, deviceDir] : devices) {
            // Once kMaxDevices devices are kept, no further device is read. Later adapters are
            // still listed, so a listing error there still fails the call.
            if (paired.size() >= kMaxDevices)
                break;
            // Adapters are visited in address order, so a device known to several adapters takes
            // its name from the lowest-addressed one.
            if (paired.count(address) != 0)
                continue;
            BluetoothDevice device;
            device.address = address;
            switch (readInfo(deviceDir, device.name)) {
            case InfoRead::Paired:
                paired.emplace(address, std::move(device));
                break;
            case InfoRead::Skipped:
                break;
            case InfoRead::Failed:
                // Unlike a skipped file, one unreadable info file fails the whole listing.
                return Find::Error;
            }
        }
    }
    if (paired.empty())
        return Find::NoMoreItems;

    // Bindings are queried only once something is paired. When several bindings share one address,
    // the first one listed keeps the tty.
    if (bindings_) {
        for (const RfcommBinding &binding : bindings_()) {
            const auto it = paired.find(binding.address);
            if (it != paired.end() && it->second.tty.empty())
                it->second.tty = binding.tty;
        }
    }
    // The map yields the devices in address order.
    for (auto &entry : paired)
        out.push_back(std::move(entry.second));
    return Find::Found;
}

std::unique_ptr<BluetoothBackend> makeBluezBackend()
{
    // The machine's sources: the sysfs adapter class folder, the bluetooth folder under the
    // all-users data folder, and the kernel's rfcomm list.
    return std::make_unique<BluezBackend>("/sys/class/bluetooth", platform::allUsersDataDir() / "bluetooth",
                                          kernelRfcommBindings);
}

} // namespace qvr::comm
