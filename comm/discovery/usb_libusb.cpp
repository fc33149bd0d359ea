// The USB backend on libusb: device list with descriptors and strings, and hotplug events.
#include "comm/discovery/usb_backend.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <libusb.h>

#include "platform/deadline.h"
#include "platform/utf.h"

namespace fs = std::filesystem;

namespace qvr::comm {
namespace {

constexpr std::uint16_t kDisplayMakerVendor = 0xFFA1;
// Time one device may take to answer all its string requests, so a stalled device cannot hold up
// the enumeration for long.
constexpr std::chrono::milliseconds kStringBudget{1000};
// How long the event thread rests after libusb failed to handle events.
constexpr std::chrono::milliseconds kErrorPause{100};
// A string descriptor is at most 255 bytes: its length is one byte.
constexpr int kMaxStringDescriptor = 255;
// USB allows at most seven tiers of hubs.
constexpr int kMaxPortDepth = 7;

const fs::path kSysUsbDevices = "/sys/bus/usb/devices";

/* "1-2.3" from bus 1 and ports 2, 3; "usb1" for a root hub, as sysfs names them. */
std::string portPathOf(libusb_device *device)
{
    std::uint8_t ports[kMaxPortDepth];
    const int depth = libusb_get_port_numbers(device, ports, kMaxPortDepth);
    const std::string bus = std::to_string(libusb_get_bus_number(device));
    if (depth <= 0)
        return "usb" + bus;
    std::string path = bus + "-" + std::to_string(ports[0]);
    for (int i = 1; i < depth; ++i)
        path += "." + std::to_string(ports[i]);
    return path;
}

/* Whether an interface of the device ("<portPath>:<config>.<interface>" in sysfs) is bound to the
 * kernel printer driver. */
bool printerDriverBound(const std::string &portPath)
{
    const std::string prefix = portPath + ":";
    std::error_code ec;
    for (fs::directory_iterator it(kSysUsbDevices, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::error_code linkError;
        const fs::path driver = fs::read_symlink(it->path() / "driver", linkError);
        if (!linkError && driver.filename() == "usblp")
            return true;
    }
    return false;
}

/* One string descriptor, or nothing when the device does not answer with a well-formed one: type
 * 3, its length byte even and equal to what arrived. */
std::optional<std::u16string> readStringDescriptor(libusb_device_handle *handle, std::uint8_t index,
                                                   std::uint16_t language, const platform::Deadline &deadline)
{
    const int timeoutMs = deadline.remainingMs();
    if (timeoutMs <= 0) // libusb takes 0 as no time-out at all
        return std::nullopt;
    unsigned char buffer[kMaxStringDescriptor];
    const int got = libusb_control_transfer(handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                            static_cast<std::uint16_t>((LIBUSB_DT_STRING << 8) | index), language,
                                            buffer, sizeof buffer, static_cast<unsigned>(timeoutMs));
    if (got < 2 || buffer[1] != LIBUSB_DT_STRING || buffer[0] != got || (got % 2) != 0)
        return std::nullopt;
    std::u16string text;
    for (int i = 2; i + 1 < got; i += 2) {
        const char16_t unit = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
        if (unit == u'\0')
            break;
        text.push_back(unit);
    }
    return text;
}

/* A sysfs attribute without its line break; empty when absent. */
std::string sysfsAttribute(const fs::path &file)
{
    std::ifstream in(file);
    std::string value;
    std::getline(in, value);
    return value;
}

/* The strings as the kernel read them when the device arrived: a device this user may not open
 * keeps its name and its serial number, and so its PortInfo. */
void readSysfsStrings(const std::string &portPath, UsbDevice &out)
{
    const fs::path device = kSysUsbDevices / portPath;
    out.manufacturer = sysfsAttribute(device / "manufacturer");
    out.product = sysfsAttribute(device / "product");
    out.serialNumber = sysfsAttribute(device / "serial");
}

/* Manufacturer, product and serial number, read once in every language the device lists; the
 * last good read of each wins. A device that cannot be opened gives the strings sysfs holds. */
void readStrings(libusb_device *device, const libusb_device_descriptor &descriptor, UsbDevice &out)
{
    libusb_device_handle *handle = nullptr;
    if (libusb_open(device, &handle) != LIBUSB_SUCCESS) {
        readSysfsStrings(out.portPath, out);
        return;
    }
    const auto deadline = platform::Deadline::after(kStringBudget);
    if (const auto languages = readStringDescriptor(handle, 0, 0, deadline)) {
        const std::pair<std::uint8_t, std::string *> strings[] = {
            {descriptor.iManufacturer, &out.manufacturer},
            {descriptor.iProduct, &out.product},
            {descriptor.iSerialNumber, &out.serialNumber},
        };
        for (const char16_t language : *languages) {
            for (const auto &[index, text] : strings) {
                if (index == 0)
                    continue;
                if (const auto value = readStringDescriptor(handle, index, language, deadline))
                    *text = platform::utf16ToUtf8(*value);
            }
        }
    }
    libusb_close(handle);
}

std::optional<UsbDevice> describe(libusb_device *device)
{
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS)
        return std::nullopt;
    UsbDevice out;
    out.vendorId = descriptor.idVendor;
    out.productId = descriptor.idProduct;
    out.usbRelease = descriptor.bcdUSB;
    out.deviceRelease = descriptor.bcdDevice;
    out.highSpeed = libusb_get_device_speed(device) == LIBUSB_SPEED_HIGH;
    out.portPath = portPathOf(device);
    out.printerDriverBound = printerDriverBound(out.portPath);
    // Other makers' devices are left alone: opening a device can disturb it.
    if (descriptor.idVendor == kDisplayMakerVendor)
        readStrings(device, descriptor, out);
    return out;
}

/* Identifies a present device: its bus and its address on the bus. */
unsigned deviceKey(libusb_device *device)
{
    return (unsigned{libusb_get_bus_number(device)} << 8) | libusb_get_device_address(device);
}

class LibusbBackend final : public UsbBackend {
public:
    LibusbBackend()
    {
        if (libusb_init(&context_) != LIBUSB_SUCCESS)
            context_ = nullptr;
    }

    ~LibusbBackend() override
    {
        unwatch();
        if (context_)
            libusb_exit(context_);
    }

    std::vector<UsbDevice> devices() override
    {
        std::vector<UsbDevice> out;
        if (!context_)
            return out;
        libusb_device **list = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &list);
        for (ssize_t i = 0; i < count; ++i) {
            if (auto device = describe(list[i]))
                out.push_back(std::move(*device));
        }
        if (count >= 0)
            libusb_free_device_list(list, 1);
        return out;
    }

    bool watch(PlugHandler handler) override
    {
        unwatch();
        if (!context_ || !handler || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
            return false;
        handler_ = std::move(handler);
        setWatching(true);
        const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
        if (libusb_hotplug_register_callback(context_, events, LIBUSB_HOTPLUG_NO_FLAGS, kDisplayMakerVendor,
                                             LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &LibusbBackend::onHotplug,
                                             this, &callback_) != LIBUSB_SUCCESS) {
            setWatching(false);
            handler_ = nullptr;
            return false;
        }
        // The devices present now are named but not announced, so a later removal can be reported.
        // They are named here, before the event thread starts: named there, a device removed before
        // the first event could no longer be asked for its serial number.
        libusb_device **list = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &list);
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS ||
                descriptor.idVendor != kDisplayMakerVendor)
                continue;
            if (const auto device = describe(list[i]))
                named_.emplace(deviceKey(list[i]), usbPortInfo(*device));
        }
        if (count >= 0)
            libusb_free_device_list(list, 1);
        stop_ = false;
        thread_ = std::thread(&LibusbBackend::run, this);
        return true;
    }

    void unwatch() override
    {
        if (!thread_.joinable())
            return;
        stop_ = true;
        setWatching(false);
        stopped_.notify_all();
        libusb_hotplug_deregister_callback(context_, callback_);
        libusb_interrupt_event_handler(context_);
        // From inside the handler: the thread ends once the handler returns, and is joined later.
        if (thread_.get_id() == std::this_thread::get_id())
            return;
        thread_.join();
        named_.clear();
        handler_ = nullptr;
    }

private:
    enum class Event { Arrived, Left };
    struct Pending {
        Event event;
        libusb_device *device; // holds a reference until handled
    };

    /* Called by libusb inside event handling, on whichever thread handles events: only queues,
     * since reading a device's strings here could wait on the very event handling that runs. */
    static int LIBUSB_CALL onHotplug(libusb_context *, libusb_device *device, libusb_hotplug_event event, void *self)
    {
        static_cast<LibusbBackend *>(self)->enqueue(
            event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? Event::Arrived : Event::Left, device);
        return 0;
    }

    /* A callback still running on another thread when the events stop queues nothing more. */
    void enqueue(Event event, libusb_device *device)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (watching_)
            pending_.push_back({event, libusb_ref_device(device)});
    }

    void setWatching(bool on)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        watching_ = on;
        if (!on) {
            for (const Pending &pending : pending_)
                libusb_unref_device(pending.device);
            pending_.clear();
        }
    }

    void run()
    {
        while (!stop_) {
            const int rc = libusb_handle_events_completed(context_, nullptr);
            handlePending();
            if (rc < 0 && rc != LIBUSB_ERROR_INTERRUPTED)
                pauseAfterError();
        }
    }

    /* An event source that keeps failing must not turn the thread into a busy loop. */
    void pauseAfterError()
    {
        const auto deadline = platform::Deadline::after(kErrorPause);
        std::unique_lock<std::mutex> lock(mutex_);
        deadline.wait(stopped_, lock, [this] { return stop_.load(); });
    }

    void handlePending()
    {
        std::vector<Pending> batch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch.swap(pending_);
        }
        for (const Pending &pending : batch) {
            if (!stop_)
                handle(pending);
            libusb_unref_device(pending.device);
        }
    }

    /* A device is announced once on arrival and once on removal, by the PortInfo it had when it
     * arrived: its strings cannot be read any more once it is gone. */
    void handle(const Pending &pending)
    {
        const unsigned key = deviceKey(pending.device);
        if (pending.event == Event::Left) {
            const auto it = named_.find(key);
            if (it == named_.end())
                return;
            const std::string portInfo = std::move(it->second);
            named_.erase(it);
            handler_(false, portInfo);
            return;
        }
        if (named_.count(key) != 0)
            return;
        const auto device = describe(pending.device);
        if (!device)
            return;
        const std::string portInfo = usbPortInfo(*device);
        named_.emplace(key, portInfo);
        handler_(true, portInfo);
    }

    libusb_context *context_ = nullptr;
    libusb_hotplug_callback_handle callback_{};
    PlugHandler handler_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool watching_ = false;                 // guarded by mutex_
    std::vector<Pending> pending_;          // guarded by mutex_
    std::map<unsigned, std::string> named_; // filled by watch, then the event thread's until unwatch
};

} // namespace

std::unique_ptr<UsbBackend> makeLibusbBackend()
{
    return std::make_unique<LibusbBackend>();
}

} // namespace qvr::comm
