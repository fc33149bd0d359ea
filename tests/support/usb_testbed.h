// An emulated machine's USB for tests: a umockdev test bed (sysfs, the udev data, /dev nodes and
// uevents) that the unmodified libusb and kernel interfaces of the program and of the processes it
// starts see instead of the real ones. The devices come from the fixtures in tests/usb; the test
// program runs with libumockdev-preload.so preloaded (tests/usb/preload.cmake).
#pragma once

#include "tests/support/usbdevfs_bridge.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace qvr::test {

class UsbTestbed {
public:
    /* A machine with the root hub of bus 1 and nothing plugged in. */
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed &) = delete;
    UsbTestbed &operator=(const UsbTestbed &) = delete;

    /* Whether the preload library is loaded, so the bed is what the program sees. */
    static bool active();

    /* Plugs in the devices a fixture describes (tests/usb/NAME.umockdev), each announced by an
     * "add" uevent; a bridge the devices had before answers again. False when the fixture does not
     * load. */
    bool plug(const std::string &fixture);
    /* Pulls a device out: the bridge of its node (if any) disconnects, a "remove" uevent is sent
     * for it and the devices below it, and their sysfs folders and nodes go away. sysPath as in the
     * fixture ("/devices/..."). */
    void unplug(const std::string &sysPath);

    /* Answers the usbdevfs requests on the device's node (devNode "/dev/bus/usb/001/002") with its
     * string descriptors from sysfs and its bulk endpoints bridged to the byte stream at stream. */
    UsbdevfsBridge *bridge(const std::string &sysPath, const std::string &devNode, const std::string &stream);

    /* Where the emulated node of devNode lies ("/dev/usb/lp0" → <root>/dev/usb/lp0). */
    std::filesystem::path nodeFile(const std::string &devNode) const;

private:
    UMockdevTestbed *bed_ = nullptr;
    std::filesystem::path root_;
    std::map<std::string, std::unique_ptr<UsbdevfsBridge>> bridges_; // by sysfs path
};

/* The fixture folder tests/usb. */
std::filesystem::path usbFixtureDir();

} // namespace qvr::test
