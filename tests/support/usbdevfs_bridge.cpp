/*
 * Emulates the usbdevfs ioctl interface of one USB device node for umockdev. Each request arrives
 * through onIoctl and is handled under mutex_ by handle, which keeps separate transfer queues for
 * each open file (client). Control transfers are answered with string descriptors read from the
 * device's sysfs attributes. Bulk OUT bytes are written to the stream file and bulk IN transfers
 * are filled from it. Finished transfers wait in `done` until a reap request collects them.
 * disconnect, reconnect and holdOutAfter let a test force unplug errors and stalled OUT transfers.
 */
#include "tests/support/usbdevfs_bridge.h"

#include "platform/deadline.h"

#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <unistd.h>

namespace qvr::test {
namespace {

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kStringDescriptor = 3;
constexpr std::uint16_t kUsEnglish = 0x0409;
// A setup packet is 8 bytes, and the data stage follows it in the same buffer.
constexpr std::size_t kSetupLength = 8;
// The sysfs attributes that hold the strings of the indexes 1, 2 and 3.
constexpr const char *kStringAttributes[] = {"manufacturer", "product", "serial"};
// How long a bulk OUT transfer may wait for the stream to take its bytes.
constexpr int kStreamStallMs = 5000;

// Reported to the caller for USBDEVFS_GET_CAPABILITIES.
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

usbdevfs_urb &urbOf(UMockdevIoctlData *data)
{
    // data->data is the bridge's resolved copy of the caller's usbdevfs_urb, so fields written
    // here reach the caller when the request completes.
    return *reinterpret_cast<usbdevfs_urb *>(data->data);
}

/* A string descriptor: its length, type 3, then UTF-16LE (the fixtures' strings are ASCII). */
std::vector<unsigned char> stringDescriptor(const std::u16string &units)
{
    // The first byte is the total length: for "Abc" it is 2 + 2 * 3 = 8, followed by 3 and the
    // little-endian units 'A',0,'b',0,'c',0.
    std::vector<unsigned char> out{static_cast<unsigned char>(2 + 2 * units.size()), kStringDescriptor};
    for (char16_t unit : units) {
        out.push_back(static_cast<unsigned char>(unit & 0xFF));
        out.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return out;
}

} // namespace

UsbdevfsBridge::UsbdevfsBridge(std::filesystem::path device, const std::string &stream)
    : handler_(umockdev_ioctl_base_new()), device_(std::move(device))
{
    if (!stream.empty())
        stream_ = ::open(stream.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // The handler returns TRUE to mark a request as handled by the bridge.
    g_signal_connect_after(handler_, "handle-ioctl", G_CALLBACK(&UsbdevfsBridge::onIoctl), this);
}

UsbdevfsBridge::~UsbdevfsBridge()
{
    // The signal is disconnected first so that no request reaches a bridge that is partly
    // destroyed.
    g_signal_handlers_disconnect_by_data(handler_, this);
    g_object_unref(handler_);
    for (auto &[client, file] : files_) {
        for (std::vector<Urb> *urbs : {&file.done, &file.in, &file.held})
            for (Urb &urb : *urbs)
                release(urb);
        // Each listed client holds a reference taken in handle.
        g_object_unref(client);
    }
    if (stream_ >= 0)
        ::close(stream_);
}

void UsbdevfsBridge::disconnect()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Every later request except a reap fails with ENODEV until reconnect.
    gone_ = true;
    for (auto &[client, file] : files_) {
        for (std::vector<Urb> *flying : {&file.in, &file.held}) {
            for (Urb &urb : *flying) {
                // Transfers still in flight finish with -ESHUTDOWN and no data, and move to done
                // so that the caller can still reap them after the unplug.
                urbOf(urb.urb).status = -ESHUTDOWN;
                urbOf(urb.urb).actual_length = 0;
                file.done.push_back(urb);
            }
            flying->clear();
        }
    }
}

void UsbdevfsBridge::holdOutAfter(std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // From here on, a bulk OUT transfer that would take the total written past `bytes` is held
    // instead of sent.
    holdAfter_ = bytes;
}

bool UsbdevfsBridge::holding() const
{
    // Lets a test wait until a bulk OUT transfer has reached the hold limit.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &[client, file] : files_)
        if (!file.held.empty())
            return true;
    return false;
}

void UsbdevfsBridge::reconnect()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the flag is cleared; whatever the queues hold stays.
    gone_ = false;
}

std::size_t UsbdevfsBridge::bytesOut() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bytesOut_;
}

int UsbdevfsBridge::onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self)
{
    return static_cast<UsbdevfsBridge *>(self)->handle(client) ? TRUE : FALSE;
}

void UsbdevfsBridge::forgetClosedFiles()
{
    for (auto it = files_.begin(); it != files_.end();) {
        // A client whose file has been closed can no longer reap, so its queued transfers are
        // released and it is dropped.
        if (umockdev_ioctl_client_get_connected(it->first)) {
            ++it;
            continue;
        }
        for (std::vector<Urb> *urbs : {&it->second.done, &it->second.in, &it->second.held})
            for (Urb &urb : *urbs)
                release(urb);
        g_object_unref(it->first);
        it = files_.erase(it);
    }
}

bool UsbdevfsBridge::handle(UMockdevIoctlClient *client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> lock(mutex_);
    // Closed files are dropped before the lookup, so a client that was closed cannot be confused
    // with the current one.
    forgetClosedFiles();
    auto [entry, added] = files_.try_emplace(client);
    if (added)
        g_object_ref(client); // held while listed, so a file opened later cannot take its address
    Queues &file = entry->second;
    // Reaps still pass after an unplug, so the caller can collect the transfers that disconnect
    // completed.
    if (gone_ && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
        std::memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
        g_object_unref(caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    case USBDEVFS_GETDRIVER:
        // No kernel driver serves a vendor-class interface.
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return true;
    case USBDEVFS_SUBMITURB: {
        // A non-zero error fails the ioctl with that errno; otherwise the transfer is queued and
        // completes later through a reap.
        const int error = submit(file, arg);
        umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
        return true;
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        // Both reap requests are answered at once, with EAGAIN when nothing is ready.
        return reap(file, client, arg);
    case USBDEVFS_DISCARDURB: {
        // The argument is the transfer's address in the caller's process, the same value that
        // client_addr holds.
        const int error = discard(file, *reinterpret_cast<unsigned long *>(arg->data));
        umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
        return true;
    }
    default:
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return true;
    }
}

/* Takes a transfer in: control transfers and bulk OUT complete at once, bulk IN waits for bytes. */
int UsbdevfsBridge::submit(Queues &file, UMockdevIoctlData *arg)
{
    Urb urb;
    urb.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!urb.urb)
        return EFAULT;
    usbdevfs_urb &request = urbOf(urb.urb);
    if (request.buffer_length > 0)
        urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                                                 static_cast<std::size_t>(request.buffer_length), nullptr);
    request.status = 0;
    request.actual_length = 0;
    switch (request.type) {
    case USBDEVFS_URB_TYPE_CONTROL:
        answerControl(urb);
        file.done.push_back(urb);
        return 0;
    case USBDEVFS_URB_TYPE_BULK:
        if (request.endpoint & 0x80) {
            file.in.push_back(urb);
            return 0;
        }
        // A transfer is held when fewer bytes are left under the hold limit than it carries: with
        // a limit of 100, 90 bytes already sent and 20 bytes requested, 10 < 20, so it is held.
        if (holdAfter_ - std::min(holdAfter_, bytesOut_) < std::size_t(request.buffer_length)) {
            file.held.push_back(urb);
            return 0;
        }
        if (!sendOut(static_cast<const unsigned char *>(request.buffer), std::size_t(request.buffer_length)))
            request.status = -EPROTO;
        else
            request.actual_length = request.buffer_length;
        file.done.push_back(urb);
        return 0;
    default:
        // For an unknown transfer type, the resolved data is freed here because nothing queues it.
        release(urb);
        return EINVAL;
    }
}

/* Hands back the oldest finished transfer, else a bulk IN transfer that bytes have arrived for. */
bool UsbdevfsBridge::reap(Queues &file, UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    Urb finished;
    if (!file.done.empty()) {
        finished = file.done.front();
        file.done.erase(file.done.begin());
    } else if (!file.in.empty() && fillIn(file.in.front())) {
        finished = file.in.front();
        file.in.erase(file.in.begin());
    } else {
        umockdev_ioctl_client_complete(client, -1, gone_ ? ENODEV : EAGAIN);
        return true;
    }
    UMockdevIoctlData *pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), nullptr);
    // The caller receives its own address of the finished usbdevfs_urb, as the kernel hands it
    // back.
    umockdev_ioctl_data_set_ptr(pointer, 0, finished.urb);
    g_object_unref(pointer);
    release(finished);
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
}

int UsbdevfsBridge::discard(Queues &file, unsigned long address)
{
    for (std::vector<Urb> *flying : {&file.in, &file.held}) {
        for (auto it = flying->begin(); it != flying->end(); ++it) {
            if (it->urb->client_addr != address)
                continue;
            // A discarded transfer finishes with -ENOENT and still has to be reaped; if it is
            // already done or unknown, the result is EINVAL.
            urbOf(it->urb).status = -ENOENT;
            file.done.push_back(*it);
            flying->erase(it);
            return 0;
        }
    }
    return EINVAL;
}

/* Standard GET_DESCRIPTOR requests for strings; anything else stalls, as a simple device does. */
void UsbdevfsBridge::answerControl(Urb &urb)
{
    usbdevfs_urb &request = urbOf(urb.urb);
    auto *buffer = static_cast<unsigned char *>(request.buffer);
    if (!buffer || std::size_t(request.buffer_length) < kSetupLength) {
        request.status = -EPIPE;
        return;
    }
    const std::uint8_t kind = buffer[0], code = buffer[1];
    // Setup fields are little-endian: wValue holds the descriptor type in its high byte and the
    // index in its low byte, and wLength (bytes 6 and 7) is the most the caller accepts.
    const unsigned value = buffer[2] | (buffer[3] << 8);
    const std::size_t wanted = buffer[6] | (buffer[7] << 8);
    std::vector<unsigned char> reply;
    // 0x80 marks a standard device-to-host request addressed to the device.
    if (kind == 0x80 && code == kGetDescriptor && (value >> 8) == kStringDescriptor) {
        const unsigned index = value & 0xFF;
        if (index == 0) {
            // Index 0 lists the supported languages: here only 0x0409, giving the bytes 4, 3,
            // 0x09, 0x04.
            reply = stringDescriptor(std::u16string(1, char16_t(kUsEnglish)));
        } else if (index <= std::size(kStringAttributes)) {
            std::ifstream in(device_ / kStringAttributes[index - 1]);
            std::string value;
            // The first line of the attribute file is the string; an attribute that is missing or
            // empty leaves the reply empty, so the request stalls.
            if (std::getline(in, value))
                reply = stringDescriptor(std::u16string(value.begin(), value.end()));
        }
    }
    if (reply.empty()) {
        request.status = -EPIPE;
        return;
    }
    // The reply is cut to the smaller of wLength and the buffer's room after the setup packet;
    // with wLength 2 only the length and type bytes are returned.
    const std::size_t room = std::min(wanted, std::size_t(request.buffer_length) - kSetupLength);
    const std::size_t length = std::min(room, reply.size());
    std::memcpy(buffer + kSetupLength, reply.data(), length);
    request.actual_length = int(length);
}

bool UsbdevfsBridge::sendOut(const unsigned char *bytes, std::size_t length)
{
    std::size_t done = 0;
    const auto deadline = platform::Deadline::afterMs(kStreamStallMs);
    // Partial writes continue from where they stopped; when the stream is full, the loop waits for
    // it to become writable, but only until the one deadline set for the whole transfer.
    while (done < length && stream_ >= 0) {
        const ssize_t n = ::write(stream_, bytes + done, length - done);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{stream_, POLLOUT, 0};
        // A timeout (0) or a poll error ends the transfer as failed, and none of its bytes are
        // counted.
        if (::poll(&p, 1, deadline.remainingMs()) <= 0)
            return false;
    }
    // Only fully written transfers add to bytesOut_, which is the total that the hold limit is
    // measured against.
    bytesOut_ += done;
    return done == length;
}

bool UsbdevfsBridge::fillIn(Urb &urb)
{
    usbdevfs_urb &request = urbOf(urb.urb);
    if (stream_ < 0 || !request.buffer)
        return false;
    // The read takes whatever is available, up to the buffer length; no data (EAGAIN) or end of
    // stream leaves the transfer pending.
    const ssize_t n = ::read(stream_, request.buffer, std::size_t(request.buffer_length));
    if (n <= 0)
        return false;
    request.actual_length = int(n);
    request.status = 0;
    return true;
}

void UsbdevfsBridge::release(Urb &urb)
{
    if (urb.buffer)
        g_object_unref(urb.buffer);
    if (urb.urb)
        g_object_unref(urb.urb);
    // The Urb is cleared so that a second release of the same entry does nothing.
    urb = {};
}

} // namespace qvr::test
