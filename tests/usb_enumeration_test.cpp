// The USB-port list: which devices are kept, every field of their records, the PortInfo that names
// a device, and the libusb backend on a machine that may have no USB at all.
#include "comm/discovery/usb_enumeration.h"
#include "tests/support/fake_usb_backend.h"
#include "tests/support/test_env.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

using namespace qvr::comm;
using qvr::platform::Deadline;
using qvr::test::FakeUsbBackend;

namespace {

// Builds a device record whose serial is "SN" plus the product id in decimal, so 0x0202 gives
// "SN514"; PortInfo lowercases it to "sn514", which is the suffix the expected tables use.
UsbDevice device(std::uint16_t vendor, std::uint16_t product, const std::string &productString = "")
{
    UsbDevice d;
    d.vendorId = vendor;
    d.productId = product;
    d.usbRelease = 0x0200;
    d.deviceRelease = 0x0100;
    d.product = productString;
    d.serialNumber = "SN" + std::to_string(product);
    d.portPath = "1-1";
    return d;
}

/* Every field, so a mismatch shows which one. */
std::string dump(const PortRecord &r)
{
    std::ostringstream s;
    // The two lambdas write one "name=value" line per field, so an EXPECT_EQ diff on the dumps
    // points straight at the differing field.
    auto text = [&](const char *name, const PortText &field) { s << name << "=" << portTextUtf8(field) << "\n"; };
    auto number = [&](const char *name, std::int32_t value) { s << name << "=" << value << "\n"; };
    text("PortTypeName", r.PortTypeName);
    text("PortName", r.PortName);
    number("ReadTimeout", r.ReadTimeout);
    number("WriteTimeout", r.WriteTimeout);
    number("PortHander", r.PortHander);
    text("PortPath", r.PortPath);
    text("PortInfo", r.PortInfo);
    text("DeviceName", r.DeviceName);
    number("SerialMemorySwitch", r.SerialMemorySwitch);
    number("SerialSpeed", r.SerialSpeed);
    number("SerialParity", r.SerialParity);
    number("SerialDataLength", r.SerialDataLength);
    number("SerialFlowControl", r.SerialFlowControl);
    number("USBIFType", r.USBIFType);
    number("USBClass", r.USBClass);
    text("BtAddress", r.BtAddress);
    text("IFName", r.IFName);
    text("IFVersion", r.IFVersion);
    text("IFSoftVer", r.IFSoftVer);
    text("IFSerialNum", r.IFSerialNum);
    text("IFExtra", r.IFExtra);
    number("PRSVersion", r.PRSVersion);
    number("DeviceType", r.DeviceType);
    number("PortType", r.PortType);
    return s.str();
}

// The dump compares fields as text; the memcmp also compares raw bytes, including those after each
// text's terminator, so the enumerator must leave every unset byte zero, as PortRecord{} does.
void expectSameRecord(const PortRecord &actual, const PortRecord &expected)
{
    EXPECT_EQ(dump(actual), dump(expected));
    EXPECT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0) << "bytes beyond the texts differ";
}

// Runs the real enumerator over a fake backend holding exactly the given devices, so each test
// controls the whole USB bus.
std::vector<PortRecord> enumerate(std::vector<UsbDevice> devices)
{
    FakeUsbBackend backend;
    backend.setDevices(std::move(devices));
    return enumerateUsbPorts(backend);
}

} // namespace

TEST(UsbPortInfo, NamesTheDeviceBySerialNumberElseByPortPathInLowerCase)
{
    const struct {
        std::uint16_t product;
        const char *serial;
        const char *portPath;
        const char *expected;
    } cases[] = {
        {0x0202, "QV70A1B", "1-2", "usb#vid_ffa1&pid_0202#qv70a1b"},
        {0x0E1F, "", "3-1.4", "usb#vid_ffa1&pid_0e1f#3-1.4"},
        {0x0ABC, "", "1-10.2.7", "usb#vid_ffa1&pid_0abc#1-10.2.7"},
        {0x0202, "Ab-\xC3\x84z", "1-2", "usb#vid_ffa1&pid_0202#ab-\xC3\x84z"}, // only ASCII letters change
    };
    // PortInfo is "usb#vid_xxxx&pid_xxxx#" with four lowercase hex digits each, then the serial if
    // non-empty, else the port path; the last case shows the non-ASCII bytes of "Ä" pass through
    // while "A" becomes "a".
    for (const auto &c : cases) {
        UsbDevice d;
        d.vendorId = 0xFFA1;
        d.productId = c.product;
        d.serialNumber = c.serial;
        d.portPath = c.portPath;
        EXPECT_EQ(usbPortInfo(d), c.expected);
    }
}

TEST(UsbEnumeration, KeepsOnlyTheMakersDisplayFamiliesNumberedInListOrder)
{
    // Only vendor 0xFFA1 with a product high byte of 0x02 or 0x0E is kept: 0x0301, 0x0102 and
    // 0x0002 fail the family test, and 0x04B8 and 0x1FA1 fail the vendor test. The survivors are
    // numbered "001" to "004" in list order.
    const auto records = enumerate({
        device(0x04B8, 0x0202, "QV-R70"), // another vendor, even with a display's name and product id
        device(0xFFA1, 0x0202),
        device(0xFFA1, 0x0301),           // another product family of the maker
        device(0xFFA1, 0x0E15),
        device(0xFFA1, 0x0102),           // 0x02 in the low byte only
        device(0x1FA1, 0x0E01),
        device(0xFFA1, 0x02FF),
        device(0xFFA1, 0x0E00),
        device(0xFFA1, 0x0002),
    });
    const struct {
        const char *portName;
        const char *portInfo;
    } expected[] = {
        {"001", "usb#vid_ffa1&pid_0202#sn514"},
        {"002", "usb#vid_ffa1&pid_0e15#sn3605"},
        {"003", "usb#vid_ffa1&pid_02ff#sn767"},
        {"004", "usb#vid_ffa1&pid_0e00#sn3584"},
    };
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(portTextUtf8(records[i].PortName), expected[i].portName);
        EXPECT_EQ(portTextUtf8(records[i].PortInfo), expected[i].portInfo);
    }
}

TEST(UsbEnumeration, NoDevicesGiveAnEmptyList)
{
    EXPECT_TRUE(enumerate({}).empty());
    EXPECT_TRUE(enumerate({device(0x046D, 0xC52B), device(0x8087, 0x0024)}).empty());
}

// Manufacturer is set on the display, yet no field of the expected record holds it.
TEST(UsbEnumeration, RecordsStartAllZeroAndCarryEveryDeviceField)
{
    UsbDevice display = device(0xFFA1, 0x0202, "QV-R70");
    display.usbRelease = 0x0200;
    display.deviceRelease = 0x0105;
    display.highSpeed = true;
    display.manufacturer = "Maker";
    display.serialNumber = "QV70A1B";
    display.portPath = "1-2";
    // With no printer driver bound, USBClass becomes 1; the printer below, with the driver bound,
    // gets 0.
    display.printerDriverBound = false;

    UsbDevice printer = device(0xFFA1, 0x0E15, "RK-W200");
    printer.usbRelease = 0x0110;
    printer.deviceRelease = 0x1A2B;
    printer.highSpeed = false;
    printer.serialNumber = "";
    printer.portPath = "3-1.4";
    printer.printerDriverBound = true;

    const auto records = enumerate({display, printer});
    ASSERT_EQ(records.size(), 2u);

    // Starts from a zero record and sets only the fields the enumerator fills, so any other
    // non-zero byte fails expectSameRecord.
    PortRecord first{};
    setPortText(first.PortTypeName, "USB");
    setPortText(first.PortName, "001");
    first.PortType = kPortUsb;
    setPortText(first.PortInfo, "usb#vid_ffa1&pid_0202#qv70a1b");
    first.USBClass = 1;
    setPortText(first.IFExtra, "USB2.0 HighSpeed");
    setPortText(first.IFVersion, "1.05");
    setPortText(first.IFSerialNum, "QV70A1B");
    setPortText(first.DeviceName, "QV-R70");
    first.DeviceType = 2;
    expectSameRecord(records[0], first);

    // An empty serial leaves IFSerialNum empty, and PortInfo falls back to the port path "3-1.4".
    PortRecord second{};
    setPortText(second.PortTypeName, "USB");
    setPortText(second.PortName, "002");
    second.PortType = kPortUsb;
    setPortText(second.PortInfo, "usb#vid_ffa1&pid_0e15#3-1.4");
    second.USBClass = 0;
    setPortText(second.IFExtra, "USB1.1 FullSpeed");
    setPortText(second.IFVersion, "1A.2B");
    setPortText(second.DeviceName, "RK-W200");
    expectSameRecord(records[1], second);
}

// IFExtra prints the high byte of usbRelease in hex, then only the high nibble of the low byte, so
// 0x0201 gives "2.0" and 0x1000 gives "10.0". IFVersion prints the high byte of deviceRelease in
// hex without padding, a dot, then the low byte as two hex digits: 0x0A0B gives "A.0B".
TEST(UsbEnumeration, ReleaseNumbersBecomeTheSpeedAndVersionTexts)
{
    const struct {
        std::uint16_t usbRelease;
        bool highSpeed;
        std::uint16_t deviceRelease;
        const char *extra;
        const char *version;
    } cases[] = {
        {0x0200, true, 0x0100, "USB2.0 HighSpeed", "1.00"},
        {0x0210, false, 0x0001, "USB2.1 FullSpeed", "0.01"},
        {0x0201, true, 0x0A0B, "USB2.0 HighSpeed", "A.0B"}, // hundredths digit not shown
        {0x0320, false, 0xFFFF, "USB3.2 FullSpeed", "FF.FF"},
        {0x1000, false, 0x0000, "USB10.0 FullSpeed", "0.00"},
    };
    for (const auto &c : cases) {
        UsbDevice d = device(0xFFA1, 0x0202);
        d.usbRelease = c.usbRelease;
        // The speed word comes only from highSpeed, not from the release number: 0x0210 still
        // reads FullSpeed.
        d.highSpeed = c.highSpeed;
        d.deviceRelease = c.deviceRelease;
        const auto records = enumerate({d});
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(portTextUtf8(records[0].IFExtra), c.extra);
        EXPECT_EQ(portTextUtf8(records[0].IFVersion), c.version);
    }
}

// Every case uses a product id the filter keeps, so only the product string varies. Display names
// containing "QV-R" get DeviceType 2 and keep DeviceName. "RK-" names keep DeviceName with type 0,
// even when "QV-R" also appears. JX, MZ and NX-V names go to IFName with USBIFType 1 and no
// DeviceName. Anything else, including lowercase "qv-r70", leaves all four fields empty.
TEST(UsbEnumeration, ProductStringDecidesTheDeviceKind)
{
    const struct {
        const char *product;
        const char *deviceName;
        const char *ifName;
        int usbIfType;
        int deviceType;
    } cases[] = {
        {"QV-R70", "QV-R70", "", 0, 2},
        {"Customer QV-R10", "Customer QV-R10", "", 0, 2},
        {"RK-W200", "RK-W200", "", 0, 0},
        {"RK-M30 with QV-R70", "RK-M30 with QV-R70", "", 0, 0}, // the printer rule comes first
        {"QV-R70 JX-1", "QV-R70 JX-1", "", 0, 2},
        {"JX-3", "", "JX-3", 1, 0},
        {"MZ-100", "", "MZ-100", 1, 0},
        {"NX-V10", "", "NX-V10", 1, 0},
        {"NX-A10", "", "", 0, 0},
        {"qv-r70", "", "", 0, 0}, // case matters
        {"", "", "", 0, 0},
    };
    for (const auto &c : cases) {
        const auto records = enumerate({device(0xFFA1, 0x0E01, c.product)});
        ASSERT_EQ(records.size(), 1u);
        // Tags any failure in this iteration with the product string, since one loop covers every
        // case.
        SCOPED_TRACE(c.product);
        EXPECT_EQ(portTextUtf8(records[0].DeviceName), c.deviceName);
        EXPECT_EQ(portTextUtf8(records[0].IFName), c.ifName);
        EXPECT_EQ(records[0].USBIFType, c.usbIfType);
        EXPECT_EQ(records[0].DeviceType, c.deviceType);
    }
}

TEST(FakeUsbBackend, DeliversPlugEventsInOrderOnItsOwnThreadWhileWatched)
{
    // The fake records devices as they are plugged, and it delivers arrival and removal events to
    // a watcher on a thread of its own.
    FakeUsbBackend backend;
    const UsbDevice display = device(0xFFA1, 0x0202);
    // The callback runs on the backend's thread while the test later reads seen, so both sides
    // take this mutex.
    std::mutex mutex;
    std::vector<std::pair<bool, std::string>> seen;
    bool onCallerThread = false;
    const auto caller = std::this_thread::get_id();

    // The device list reflects the plug at once, even though no event is queued for an absent
    // watcher.
    backend.plug(display); // nobody watches: the device is there, the event is lost
    EXPECT_EQ(backend.devices().size(), 1u);
    ASSERT_TRUE(backend.watch([&](bool arrived, const std::string &info) {
        std::lock_guard<std::mutex> lock(mutex);
        // Stays false unless any callback ran on the test's thread; this is checked after
        // delivery.
        onCallerThread = onCallerThread || std::this_thread::get_id() == caller;
        seen.emplace_back(arrived, info);
    }));
    backend.unplug(usbPortInfo(display));
    backend.plug(display);
    // Blocks until both events have reached the callback, with up to ten seconds before it gives
    // up, so the checks below see a settled list.
    ASSERT_TRUE(backend.waitDelivered(2, Deadline::afterMs(10000)));
    backend.unwatch();
    // An event announced after unwatch is not counted, so delivered() must still read 2.
    backend.announce(true, "late");

    // Held while reading seen, in case the backend thread is still inside the callback.
    std::lock_guard<std::mutex> lock(mutex);
    const std::vector<std::pair<bool, std::string>> expected = {{false, usbPortInfo(display)},
                                                                {true, usbPortInfo(display)}};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(onCallerThread);
    EXPECT_EQ(backend.delivered(), 2u);

    // With watching disabled, watch reports failure instead of registering the callback.
    backend.setWatchable(false);
    EXPECT_FALSE(backend.watch([](bool, const std::string &) {}));
}

TEST(LibusbBackend, WorksOnAMachineWithOrWithoutUsb)
{
    // Uses the real libusb backend, so it must give consistent answers whether or not the machine
    // has USB or permission to watch.
    auto backend = makeLibusbBackend();
    const auto devices = backend->devices();
    const bool watched = backend->watch([](bool, const std::string &) {});
    EXPECT_EQ(backend->watch([](bool, const std::string &) {}), watched); // a second watch replaces the first
    // Calling unwatch twice must be harmless, whether or not the watch succeeded.
    backend->unwatch();
    backend->unwatch();
    // /dev/bus/usb is where Linux exposes USB device nodes; without it, the backend must report no
    // devices rather than fail.
    if (!std::filesystem::exists("/dev/bus/usb")) {
        EXPECT_TRUE(devices.empty());
    }
    for (const UsbDevice &d : devices)
        EXPECT_FALSE(d.portPath.empty());
    // Only the maker's devices are opened for their strings.
    for (const UsbDevice &d : devices) {
        // Devices from other vendors are never opened, so their string fields stay empty.
        if (d.vendorId != 0xFFA1) {
            EXPECT_TRUE(d.manufacturer.empty() && d.product.empty() && d.serialNumber.empty());
        }
    }
}
