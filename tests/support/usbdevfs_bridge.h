// The usbdevfs side of an emulated USB display: answers the requests that libusb makes on the
// device's /dev/bus/usb node (claims, string descriptors, bulk transfers) inside a umockdev test bed.
// Bulk OUT transfers are written to a byte stream and bulk IN transfers filled from it, so a virtual
// display on a pseudo-terminal answers what was sent through libusb.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace qvr::test {

class UsbdevfsBridge {
public:
    /* device: the device's sysfs folder, whose manufacturer, product and serial attributes give the
     * string descriptors 1, 2 and 3; stream: the path of the byte stream (the slave side of the
     * display's pseudo-terminal), empty for a device that only answers string requests. */
    UsbdevfsBridge(std::filesystem::path device, const std::string &stream);
    ~UsbdevfsBridge();
    UsbdevfsBridge(const UsbdevfsBridge &) = delete;
    UsbdevfsBridge &operator=(const UsbdevfsBridge &) = delete;

    /* The handler to attach to the device node. */
    UMockdevIoctlBase *handler() const { return handler_; }

    /* The device is pulled out: transfers in flight end as the kernel ends them on a disconnect
     * (-ESHUTDOWN), and every later request fails with ENODEV. */
    void disconnect();
    /* The device is plugged in again. */
    void reconnect();

    /* Bulk OUT transfers that would take the bytes arrived past this count are not taken: they
     * stay in flight, as on a device that stalls in the middle of a write. */
    void holdOutAfter(std::size_t bytes);
    /* Whether a bulk OUT transfer is being held. */
    bool holding() const;

    /* Bytes that arrived through bulk OUT transfers so far. */
    std::size_t bytesOut() const;

private:
    struct Urb {
        UMockdevIoctlData *urb = nullptr;    // owned reference
        UMockdevIoctlData *buffer = nullptr; // owned reference; nothing for an empty buffer
    };
    /* The transfers of one open file of the node: each is reaped through the file it came from. */
    struct Queues {
        std::vector<Urb> done; // completed, waiting to be reaped
        std::vector<Urb> in;   // bulk IN transfers waiting for bytes
        std::vector<Urb> held; // bulk OUT transfers not taken (holdOutAfter)
    };

    static int onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self);
    bool handle(UMockdevIoctlClient *client);
    /* Drops the transfers of files that were closed. */
    void forgetClosedFiles();
    int submit(Queues &file, UMockdevIoctlData *arg);
    bool reap(Queues &file, UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    static int discard(Queues &file, unsigned long address);
    void answerControl(Urb &urb);
    bool sendOut(const unsigned char *bytes, std::size_t length);
    bool fillIn(Urb &urb);
    static void release(Urb &urb);

    UMockdevIoctlBase *handler_ = nullptr;
    std::filesystem::path device_;
    int stream_ = -1;
    mutable std::mutex mutex_;
    bool gone_ = false;              // guarded by mutex_
    std::map<UMockdevIoctlClient *, Queues> files_; // guarded by mutex_; holds a reference to each
    std::size_t bytesOut_ = 0;       // guarded by mutex_
    std::size_t holdAfter_ = SIZE_MAX; // guarded by mutex_
};

} // namespace qvr::test
