/*
 * Opens a USB device through libusb by port identity and moves bytes over its bulk endpoints.
 * openUsbVendor creates a libusb context of its own, and findDevice opens each device with the
 * target's ids until one whose serial or port path matches. findEndpoints then picks the interface
 * and its bulk IN and OUT addresses, and that interface is claimed. UsbVendorChannel owns the
 * context, handle and claimed interface from then on. Writes are synchronous bulk transfers in
 * pieces; reads run one asynchronous bulk IN transfer at a time and keep surplus bytes for later
 * reads.
 */
#include "comm/rkccc/usb_access.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace qvr::rkccc {
namespace {

// Bulk IN transfers ask for this much: a multiple of every packet size, so a device never overflows.
constexpr std::size_t kInChunk = 16384;
// Bulk OUT transfers are cut into pieces of this size, so the stall time applies to each piece.
constexpr std::size_t kOutChunk = 65536;
// While a cancelled transfer finishes, events are handled in slices of this length.
constexpr long kCancelSliceUs = 100000;
// Capacity of the port-number array; a device whose chain does not fit gets an empty path.
constexpr int kMaxPortDepth = 7;

std::string usbError(int code)
{
    return libusb_strerror(static_cast<libusb_error>(code));
}

/* The system's error number behind a libusb error, so callers can tell a permission problem from a
 * missing or busy device. */
int systemErrorOf(int code)
{
    // Every code not listed maps to EIO.
    switch (code) {
    case LIBUSB_ERROR_ACCESS: return EACCES;
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    case LIBUSB_ERROR_NO_MEM: return ENOMEM;
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    default: return EIO;
    }
}

/* The usbfs node of a device, as libusb opens it. */
std::string nodePath(libusb_device *device)
{
    char path[32];
    // Bus and address print as three digits each, e.g. bus 1, address 4 gives
    // /dev/bus/usb/001/004.
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", unsigned{libusb_get_bus_number(device)},
                  unsigned{libusb_get_device_address(device)});
    return path;
}

timeval toTimeval(std::chrono::microseconds span)
{
    // Splits a microsecond span, e.g. 1500000 us gives 1 s and 500000 us.
    return {static_cast<time_t>(span.count() / 1000000), static_cast<suseconds_t>(span.count() % 1000000)};
}

/* "1-2.3": bus number, then the port chain. Empty for a root hub. */
std::string portPath(libusb_device *device)
{
    std::array<std::uint8_t, kMaxPortDepth> ports{};
    // A negative result, which libusb also gives when the chain does not fit the array, or zero
    // yields an empty path.
    int depth = libusb_get_port_numbers(device, ports.data(), int(ports.size()));
    if (depth <= 0)
        return {};
    std::string path = std::to_string(libusb_get_bus_number(device)) + "-";
    // Ports 2 then 3 on bus 1 give "1-2.3".
    for (int i = 0; i < depth; ++i)
        path += (i ? "." : "") + std::to_string(ports[i]);
    return path;
}

// interface -1 means nothing suitable was found; in and out hold endpoint addresses, 0 while
// unset.
struct Endpoints {
    int interface = -1;
    std::uint8_t in = 0, out = 0;
};

/* The vendor-class interface with a bulk IN and a bulk OUT endpoint, else the first interface that has
 * both (first alternate setting). */
Endpoints findEndpoints(libusb_device *device)
{
    libusb_config_descriptor *config = nullptr;
    // Without an active configuration the result keeps interface -1.
    if (libusb_get_active_config_descriptor(device, &config) != 0)
        return {};
    Endpoints chosen;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &interface = config->interface[i];
        if (interface.num_altsetting < 1)
            continue;
        // Only the first alternate setting of each interface is considered.
        const libusb_interface_descriptor &setting = interface.altsetting[0];
        Endpoints found{setting.bInterfaceNumber, 0, 0};
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor &endpoint = setting.endpoint[e];
            if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
                continue;
            // The direction bit of the address picks the slot, and the first bulk endpoint in each
            // direction is kept.
            std::uint8_t &slot = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? found.in : found.out;
            if (!slot)
                slot = endpoint.bEndpointAddress;
        }
        if (!found.in || !found.out)
            continue;
        // A vendor-class interface ends the search; otherwise the first qualifying interface is
        // kept. E.g. a printer-class interface 0 and a vendor-class interface 1, both with bulk
        // pairs, give interface 1.
        if (setting.bInterfaceClass == LIBUSB_CLASS_VENDOR_SPEC) {
            chosen = found;
            break;
        }
        if (chosen.interface < 0)
            chosen = found;
    }
    libusb_free_config_descriptor(config);
    return chosen;
}

// Reads and writes block the caller. A read ends early on its deadline or a pending Waker, and
// interrupt() wakes libusb's event handling so the read loop rechecks both. Once libusb reports
// the device gone, isOpen and isOnLine return false.
class UsbVendorChannel final : public Channel {
public:
    UsbVendorChannel(libusb_context *context, libusb_device_handle *handle, Endpoints endpoints, std::string name)
        : context_(context), handle_(handle), endpoints_(endpoints), name_(std::move(name))
    {
    }

    ~UsbVendorChannel() override
    {
        // Teardown runs in reverse order of opening: interface, then handle, then the context
        // created for this channel.
        libusb_release_interface(handle_, endpoints_.interface);
        libusb_close(handle_);
        libusb_exit(context_);
    }

    UsbVendorChannel(const UsbVendorChannel &) = delete;
    UsbVendorChannel &operator=(const UsbVendorChannel &) = delete;

    IoResult read(std::uint8_t *buffer, std::size_t size, const platform::Deadline &deadline,
                  const Waker &waker) override
    {
        if (size == 0)
            return {IoStatus::Ok};
        for (;;) {
            // Spilled bytes are served before a new transfer starts, because receive replaces the
            // spill.
            if (!spill_.empty())
                return takeSpill(buffer, size);
            IoResult result = receive(deadline, waker);
            if (result.status != IoStatus::Ok)
                return result;
            // A zero-length packet carries nothing: wait on.
        }
    }

    IoResult write(const std::uint8_t *bytes, std::size_t length, std::chrono::milliseconds stall) override
    {
        std::size_t done = 0;
        // libusb treats a timeout of 0 as no limit, so a zero or negative stall becomes 1 ms.
        unsigned timeout = static_cast<unsigned>(std::max<long long>(stall.count(), 1));
        while (done < length) {
            // E.g. 150000 bytes go out as 65536, 65536 and 18928.
            int piece = static_cast<int>(std::min(length - done, kOutChunk));
            int moved = 0;
            // libusb takes a mutable pointer but does not write through it for an OUT transfer.
            int rc = libusb_bulk_transfer(handle_, endpoints_.out, const_cast<std::uint8_t *>(bytes + done), piece,
                                          &moved, timeout);
            done += static_cast<std::size_t>(std::max(moved, 0));
            // A timeout that still moved bytes counts as progress, and the rest goes in a new
            // piece with a fresh timeout; only a piece that moved nothing ends with TimedOut and
            // the count so far.
            if (rc == 0 || (rc == LIBUSB_ERROR_TIMEOUT && moved > 0))
                continue;
            if (rc == LIBUSB_ERROR_TIMEOUT)
                return {IoStatus::TimedOut, done};
            return failure(rc, done);
        }
        return {IoStatus::Ok, done};
    }

    bool isOpen() override { return !gone_; }
    bool isOnLine() override { return !gone_; }
    std::chrono::microseconds idleGap() const override { return kPacketGap; }
    const std::string &name() const override { return name_; }
    void interrupt() override { libusb_interrupt_event_handler(context_); }

private:
    // Called from libusb event handling on the reading thread; user_data is the completed flag
    // that libusb_handle_events_timeout_completed watches.
    static void LIBUSB_CALL onDone(libusb_transfer *transfer) { *static_cast<int *>(transfer->user_data) = 1; }

    IoResult failure(int rc, std::size_t count = 0)
    {
        // Only a vanished device marks the channel gone; other errors leave it open.
        if (rc == LIBUSB_ERROR_NO_DEVICE) {
            gone_ = true;
            return {IoStatus::Closed, count, ENODEV};
        }
        return {IoStatus::Failed, count, EIO};
    }

    IoResult takeSpill(std::uint8_t *buffer, std::size_t size)
    {
        // Copies what fits and keeps the rest in order, e.g. 100 spilled bytes and a size of 30
        // leave 70.
        std::size_t n = std::min(size, spill_.size());
        std::copy_n(spill_.begin(), n, buffer);
        spill_.erase(spill_.begin(), spill_.begin() + static_cast<std::ptrdiff_t>(n));
        return {IoStatus::Ok, n};
    }

    /* One bulk IN transfer into the spill buffer, ended early by the deadline or the waker. */
    IoResult receive(const platform::Deadline &deadline, const Waker &waker)
    {
        libusb_transfer *transfer = libusb_alloc_transfer(0);
        if (!transfer)
            return {IoStatus::Failed, 0, ENOMEM};
        int completed = 0;
        // The transfer's own timeout is 0, so it never times out by itself; the deadline and the
        // waker end it below through cancellation.
        libusb_fill_bulk_transfer(transfer, handle_, endpoints_.in, inBuffer_.data(), int(inBuffer_.size()), onDone,
                                  &completed, 0);
        if (int rc = libusb_submit_transfer(transfer); rc != 0) {
            libusb_free_transfer(transfer);
            return failure(rc);
        }
        IoStatus ended = IoStatus::Ok;
        while (!completed) {
            // Cancellation is requested once, and the cause seen then (a pending wake before the
            // deadline) becomes the result.
            if (ended == IoStatus::Ok && (waker.pending() || deadline.expired())) {
                ended = waker.pending() ? IoStatus::Woken : IoStatus::TimedOut;
                libusb_cancel_transfer(transfer);
            }
            // The transfer owns its buffer until its callback ran, so the loop runs until then.
            timeval wait = toTimeval(ended == IoStatus::Ok ? std::chrono::microseconds(deadline.remaining())
                                                           : std::chrono::microseconds(kCancelSliceUs));
            // Before a cancel the wait lasts the deadline's remainder; after it, events are
            // handled in kCancelSliceUs slices until the callback sets completed.
            libusb_handle_events_timeout_completed(context_, &wait, &completed);
        }
        libusb_transfer_status status = transfer->status;
        std::size_t got = static_cast<std::size_t>(std::max(transfer->actual_length, 0));
        libusb_free_transfer(transfer);
        // A cancelled or timed-out transfer may still have moved bytes; they are kept and reported
        // as Ok.
        spill_.assign(inBuffer_.begin(), inBuffer_.begin() + static_cast<std::ptrdiff_t>(got));
        if (got > 0)
            return {IoStatus::Ok};
        switch (status) {
        case LIBUSB_TRANSFER_COMPLETED: return {IoStatus::Ok};
        case LIBUSB_TRANSFER_CANCELLED:
        // A cancel with no data reports its cause; a libusb-side timeout without a cancel reads as
        // TimedOut.
        case LIBUSB_TRANSFER_TIMED_OUT: return {ended == IoStatus::Ok ? IoStatus::TimedOut : ended};
        case LIBUSB_TRANSFER_NO_DEVICE: return failure(LIBUSB_ERROR_NO_DEVICE);
        default: return {IoStatus::Failed, 0, EIO};
        }
    }

    libusb_context *context_;
    libusb_device_handle *handle_;
    Endpoints endpoints_;
    std::string name_;
    // Target of every IN transfer; its size is what each transfer asks for.
    std::array<std::uint8_t, kInChunk> inBuffer_{};
    std::vector<std::uint8_t> spill_;
    std::atomic<bool> gone_{false};
};

/* The open handle of the target device, or why there is none. */
struct Found {
    // On success handle is open and device carries an extra reference the caller must drop; on
    // failure handle is null and error and systemError say why.
    libusb_device_handle *handle = nullptr;
    libusb_device *device = nullptr;
    std::string path;
    std::string error;
    int systemError = 0;
};

Found findDevice(libusb_context *context, const UsbTarget &target, std::string_view portInfo)
{
    libusb_device **list = nullptr;
    ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0)
        return {nullptr, nullptr, {}, "cannot list USB devices: " + usbError(int(count))};
    Found found;
    for (ssize_t i = 0; i < count && !found.handle; ++i) {
        libusb_device *device = list[i];
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(device, &descriptor) != 0 || descriptor.idVendor != target.vendorId ||
            descriptor.idProduct != target.productId)
            continue;
        std::string path = portPath(device);
        libusb_device_handle *handle = nullptr;
        // An open failure, e.g. a permission error, is recorded and the search goes on; a later
        // match clears it, else the last such error is reported.
        if (int rc = libusb_open(device, &handle); rc != 0) {
            // "cannot open NODE: reason", as for the other device nodes.
            found.error = "cannot open " + nodePath(device) + ": " + usbError(rc) + " (USB device " + path + ", " +
                          std::string(portInfo) + ")";
            found.systemError = systemErrorOf(rc);
            continue;
        }
        std::array<unsigned char, 256> serial{};
        // A device without a serial string, or whose string read fails, gets an empty serial, so
        // its port path is compared instead.
        int length = descriptor.iSerialNumber
                         ? libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, serial.data(),
                                                              int(serial.size()))
                         : 0;
        std::string_view serialText(reinterpret_cast<const char *>(serial.data()), length > 0 ? std::size_t(length) : 0);
        if (isUsbTarget(target, descriptor.idVendor, descriptor.idProduct, serialText, path)) {
            // The reference keeps the device alive after the list is freed with unref below; the
            // new Found also clears any earlier open error.
            found = {handle, libusb_ref_device(device), path, {}};
            break;
        }
        libusb_close(handle);
    }
    libusb_free_device_list(list, 1);
    // No device had both the ids and the ID, and none failed to open: ENODEV.
    if (!found.handle && found.error.empty()) {
        found.error =
            "cannot open USB port " + std::string(portInfo) + ": no USB device with this identity is connected";
        found.systemError = ENODEV;
    }
    return found;
}

} // namespace

OpenResult openUsbVendor(std::string_view portInfo)
{
    auto target = parseUsbPortInfo(portInfo);
    if (!target)
        return OpenResult::failed("cannot open USB port \"" + std::string(portInfo) + "\": not a USB port identity");
    libusb_context *context = nullptr;
    if (int rc = libusb_init(&context); rc != 0)
        return OpenResult::failed("cannot open USB port " + std::string(portInfo) + ": USB is not available (" +
                                  usbError(rc) + ")");
    Found found = findDevice(context, *target, portInfo);
    if (!found.handle) {
        libusb_exit(context);
        return OpenResult::failed(found.error, RKCCC_FAILED, found.systemError);
    }
    // findEndpoints reads descriptors from found.device, so its extra reference is dropped only
    // afterwards.
    Endpoints endpoints = findEndpoints(found.device);
    libusb_unref_device(found.device);
    // Until the channel is built, handle and context belong to this function, so each failure
    // closes both.
    auto fail = [&](const std::string &why, int systemError) {
        libusb_close(found.handle);
        libusb_exit(context);
        return OpenResult::failed("cannot open USB device " + found.path + " (" + std::string(portInfo) + "): " + why,
                                  RKCCC_FAILED, systemError);
    };
    if (endpoints.interface < 0)
        return fail("it has no interface with bulk IN and OUT endpoints", ENODEV);
    // Lets libusb detach a kernel driver bound to the interface, such as usblp, while it is
    // claimed.
    libusb_set_auto_detach_kernel_driver(found.handle, 1);
    if (int rc = libusb_claim_interface(found.handle, endpoints.interface); rc != 0)
        return fail("cannot claim interface " + std::to_string(endpoints.interface) + ": " + usbError(rc),
                    systemErrorOf(rc));
    // From here the channel owns the context, the handle and the claimed interface.
    return OpenResult::opened(
        std::make_unique<UsbVendorChannel>(context, found.handle, endpoints, "usb " + found.path));
}

} // namespace qvr::rkccc
