// USB port identities and the lookup of a printer-class device's usblp node in a sysfs tree.
#include "comm/rkccc/usb_access.h"
#include "comm/rkccc/usb_target.h"
#include "tests/support/test_env.h"

#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using qvr::rkccc::UsbTarget;

namespace {

// Each case gives the port text and whether it should parse. The valid texts take the form
// usb#vid_XXXX&pid_XXXX#id, in either letter case. The rejected ones cover an empty id, a missing
// final '#', a non-hex digit, a three-digit product, '-' in place of '&', a newline in the id, a
// COM name and an empty string.
TEST(UsbPortInfo, ParsesVendorProductAndId)
{
    struct Case {
        const char *text;
        bool valid;
        std::uint16_t vendor = 0, product = 0;
        const char *id = "";
    } cases[] = {
        {"usb#vid_ffa1&pid_0202#a1b2c3", true, 0xFFA1, 0x0202, "a1b2c3"},
        {"USB#VID_FFA1&PID_0E10#1-2.3", true, 0xFFA1, 0x0E10, "1-2.3"},
        {"usb#vid_ffa1&pid_0202#", false},
        {"usb#vid_ffa1&pid_0202", false},
        {"usb#vid_ffg1&pid_0202#x", false},
        {"usb#vid_ffa1&pid_020#x#", false},
        {"usb#vid_ffa1-pid_0202#x", false},
        {"usb#vid_ffa1&pid_0202#line\nbreak", false},
        {"COM3", false},
        {"", false},
    };
    for (const Case &c : cases) {
        auto target = qvr::rkccc::parseUsbPortInfo(c.text);
        // The test checks the fields only when the parse result agrees with the case; a text that
        // parses but should not, or the reverse, stops the test here.
        ASSERT_EQ(target.has_value(), c.valid) << c.text;
        if (!target)
            continue;
        EXPECT_EQ(target->vendorId, c.vendor) << c.text;
        EXPECT_EQ(target->productId, c.product) << c.text;
        EXPECT_EQ(target->id, c.id) << c.text;
    }
}

// Vendor and product must both match. A device serial is compared to the target id without regard
// to case, and the port path is then ignored. Only a device with an empty serial is matched by its
// path, so serial "XYZ" fails even on the same path "1-2.3".
TEST(UsbPortInfo, DeviceMatchesBySerialOrElseByPortPath)
{
    const UsbTarget bySerial{0xFFA1, 0x0202, "ab12cd"};
    const UsbTarget byPath{0xFFA1, 0x0202, "1-2.3"};
    struct Case {
        const char *what;
        // This refers to the two local targets above, which outlive the case array.
        const UsbTarget &target;
        std::uint16_t vendor, product;
        const char *serial, *path;
        bool match;
    } cases[] = {
        {"serial, other case", bySerial, 0xFFA1, 0x0202, "AB12CD", "1-4", true},
        {"other serial", bySerial, 0xFFA1, 0x0202, "AB12CE", "1-4", false},
        {"other product", bySerial, 0xFFA1, 0x0203, "AB12CD", "1-4", false},
        {"other vendor", bySerial, 0x0403, 0x0202, "AB12CD", "1-4", false},
        {"no serial, same path", byPath, 0xFFA1, 0x0202, "", "1-2.3", true},
        {"no serial, other path", byPath, 0xFFA1, 0x0202, "", "1-2.4", false},
        {"a serial outranks the path", byPath, 0xFFA1, 0x0202, "XYZ", "1-2.3", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qvr::rkccc::isUsbTarget(c.target, c.vendor, c.product, c.serial, c.path), c.match) << c.what;
}

/* A sysfs class folder "usbmisc" with printer nodes whose device links lead into a devices tree. */
class UsbPrinterNodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sys_ = qvr::test::freshDir("sys");
        fs::create_directories(sys_ / "class/usbmisc");
    }

    /* Adds node lpN for a USB device at bus-devpath; serial empty for a device without one. */
    void addNode(const std::string &node, const std::string &vendor, const std::string &product,
                 const std::string &serial, int bus, const std::string &devpath, bool withUevent = true)
    {
        // The device folder is named bus-devpath; for example, bus 2 with devpath "1.4" gives
        // folder "2-1.4" under usb/2 and interface "2-1.4:1.0".
        std::string deviceName = std::to_string(bus) + "-" + devpath;
        fs::path device = sys_ / "devices/pci0000:00/usb" / std::to_string(bus) / deviceName;
        fs::path interface = device / (deviceName + ":1.0");
        fs::create_directories(interface / "usbmisc" / node);
        write(device / "idVendor", vendor);
        write(device / "idProduct", product);
        write(device / "busnum", std::to_string(bus));
        write(device / "devpath", devpath);
        if (!serial.empty())
            write(device / "serial", serial);
        fs::path entry = interface / "usbmisc" / node;
        // The link target is relative to the node entry, here "../..", so it resolves to the
        // interface folder.
        fs::create_symlink(fs::relative(interface, entry), entry / "device");
        if (withUevent)
            write(entry / "uevent", "MAJOR=180\nMINOR=0\nDEVNAME=usb/" + node);
        // The class folder holds relative directory links to the node entries, which is the layout
        // the lookup walks.
        fs::create_directory_symlink(fs::relative(entry, sys_ / "class/usbmisc"), sys_ / "class/usbmisc" / node);
    }

    std::optional<std::string> find(const char *portInfo) const
    {
        // This dereferences the parse result unchecked, so each caller must pass a port text that
        // parses.
        return qvr::rkccc::findUsbPrinterNode(*qvr::rkccc::parseUsbPortInfo(portInfo), sys_ / "class/usbmisc");
    }

    // Each file gets a trailing newline, so the lookup has to tolerate it when matching ids.
    static void write(const fs::path &file, const std::string &text) { std::ofstream(file) << text << "\n"; }

    fs::path sys_;
};

TEST_F(UsbPrinterNodeTest, FindsTheNodeOfTheDeviceWithThatIdentity)
{
    // lp0 differs by vendor and lp1 is found by its serial. lp2 has no serial and is found by its
    // path "2-1.4". lp3 has no uevent, so its node name falls back to lp3.
    addNode("lp0", "04b8", "0202", "OTHERVENDOR", 1, "1");
    addNode("lp1", "ffa1", "0202", "QVR0001", 1, "2");
    addNode("lp2", "ffa1", "0202", "", 2, "1.4");
    addNode("lp3", "ffa1", "0e01", "", 3, "7", false);

    EXPECT_EQ(find("usb#vid_ffa1&pid_0202#qvr0001"), "/dev/usb/lp1");
    EXPECT_EQ(find("usb#vid_ffa1&pid_0202#2-1.4"), "/dev/usb/lp2");
    EXPECT_EQ(find("usb#vid_ffa1&pid_0e01#3-7"), "/dev/usb/lp3") << "without a uevent the usual node name";
    // "1-2" is lp1's path, but lp1 reports a serial.
    EXPECT_EQ(find("usb#vid_ffa1&pid_0202#1-2"), std::nullopt) << "a device with a serial is not named by its path";
    // "othervendor" is lp0's serial, but lp0's vendor is 04b8.
    EXPECT_EQ(find("usb#vid_ffa1&pid_0202#othervendor"), std::nullopt);
    EXPECT_EQ(find("usb#vid_ffa1&pid_0203#qvr0001"), std::nullopt);
}

TEST_F(UsbPrinterNodeTest, NoClassFolderFindsNothing)
{
    // A class folder that does not exist gives no node.
    EXPECT_EQ(qvr::rkccc::findUsbPrinterNode(UsbTarget{0xFFA1, 0x0202, "x"}, sys_ / "absent"), std::nullopt);
}

} // namespace
