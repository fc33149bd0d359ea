// The USB path through the real libusb and kernel interfaces, on emulated devices: a umockdev test
// bed gives libusb the sysfs tree, udev data, uevents and /dev nodes of QV-R displays in both USB
// classes; the vendor-class transfers and the printer node reach a virtual display (qvrsim) on a
// pseudo-terminal.
#include "comm/discovery/usb_enumeration.h"
#include "tests/qvrctl_runner.h"
#include "tests/support/qvrsim_process.h"
#include "tests/support/sim_files.h"
#include "tests/support/test_env.h"
#include "tests/support/usb_testbed.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using namespace qvr::comm;
using qvr::cli::jsonOf;
using qvr::cli::Outcome;
using qvr::cli::qvrctl;
using qvr::cli::text;
using qvr::platform::Deadline;
using qvr::test::UsbTestbed;

namespace {

// The two emulated displays, as their fixtures describe them.
const std::string kVendorPath = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
const std::string kVendorNode = "/dev/bus/usb/001/002";
const std::string kVendorInfo = "usb#vid_ffa1&pid_0202#qvr70a0001";
const std::string kPrinterPath = "/devices/pci0000:00/0000:00:14.0/usb1/1-3";
const std::string kPrinterNode = "/dev/bus/usb/001/003";
const std::string kPrinterInfo = "usb#vid_ffa1&pid_0202#qvr70p0002";

/* A virtual display on a pseudo-terminal, with its state snapshot. */
struct SimDisplay {
    fs::path dir = qvr::test::freshDir("display");
    fs::path link;
    fs::path state = dir / "state.json";
    std::unique_ptr<qvr::test::QvrsimProcess> process;

    /* Starts qvrsim with its pseudo-terminal at link (inside dir when empty). */
    explicit SimDisplay(fs::path at = {}) : link(at.empty() ? dir / "usb-display" : std::move(at))
    {
        process = std::make_unique<qvr::test::QvrsimProcess>(std::vector<std::string>{
            "--role", "display", "--pty", link.string(), "--state", state.string(), "--restart-ms", "0"});
    }
    bool ready() { return process->waitReady(Deadline::afterMs(10000)); }

    ::testing::AssertionResult stateWhere(const std::function<bool(const picojson::object &)> &condition)
    {
        return qvr::test::waitForState(state, condition, nullptr, Deadline::afterMs(10000));
    }
};

Outcome run(const std::string &portInfo, std::vector<std::string> args)
{
    args.insert(args.begin(), {"--port", "USB," + portInfo, "--json", "--timeout", "1000"});
    return qvrctl(args);
}

class EmulatedUsb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UsbTestbed::active()) << "needs LD_PRELOAD=libumockdev-preload.so.0 (ctest sets it)";
        bed_ = std::make_unique<UsbTestbed>();
    }

    /* The vendor-class display, its transfers bridged to a virtual display. */
    qvr::test::UsbdevfsBridge *plugVendorDisplay(SimDisplay &sim)
    {
        auto *bridge = bed_->bridge(kVendorPath, kVendorNode, sim.link.string());
        EXPECT_TRUE(bridge);
        EXPECT_TRUE(bed_->plug("qvr_vendor_class"));
        return bridge;
    }

    std::unique_ptr<UsbTestbed> bed_;
};

std::map<std::string, PortRecord> byPortInfo(const std::vector<PortRecord> &records)
{
    std::map<std::string, PortRecord> out;
    for (const PortRecord &r : records)
        out[portTextUtf8(r.PortInfo)] = r;
    return out;
}

TEST_F(EmulatedUsb, EnumerationGivesThePortDialogsRecordsOfBothClasses)
{
    ASSERT_TRUE(bed_->bridge(kVendorPath, kVendorNode, ""));
    ASSERT_TRUE(bed_->bridge(kPrinterPath, kPrinterNode, ""));
    ASSERT_TRUE(bed_->plug("qvr_vendor_class"));
    ASSERT_TRUE(bed_->plug("qvr_printer_class"));

    auto backend = makeLibusbBackend();
    const auto records = byPortInfo(enumerateUsbPorts(*backend));
    ASSERT_EQ(records.size(), 2u) << "the root hub is another maker's device";

    struct Expected {
        std::string portInfo;
        std::int32_t usbClass;
        const char *extra, *version, *serial;
    } cases[] = {
        {kVendorInfo, 1, "USB2.0 HighSpeed", "1.10", "QVR70A0001"},
        {kPrinterInfo, 0, "USB1.1 FullSpeed", "1.20", "QVR70P0002"},
    };
    for (const Expected &c : cases) {
        ASSERT_TRUE(records.count(c.portInfo)) << c.portInfo;
        const PortRecord &r = records.at(c.portInfo);
        EXPECT_EQ(portTextUtf8(r.PortTypeName), "USB");
        EXPECT_EQ(r.PortType, kPortUsb);
        EXPECT_EQ(r.USBClass, c.usbClass) << c.portInfo;
        EXPECT_EQ(portTextUtf8(r.IFExtra), c.extra) << c.portInfo;
        EXPECT_EQ(portTextUtf8(r.IFVersion), c.version) << c.portInfo;
        EXPECT_EQ(portTextUtf8(r.IFSerialNum), c.serial) << c.portInfo;
        EXPECT_EQ(portTextUtf8(r.DeviceName), "QV-R70 Customer Display") << c.portInfo;
        EXPECT_EQ(r.DeviceType, kDeviceTypeDisplay) << c.portInfo;
    }
    std::set<std::string> names;
    for (const auto &entry : records)
        names.insert(portTextUtf8(entry.second.PortName));
    EXPECT_EQ(names, (std::set<std::string>{"001", "002"}));
}

TEST_F(EmulatedUsb, IdentifyThroughTheVendorClass)
{
    SimDisplay sim;
    ASSERT_TRUE(sim.ready());
    auto *bridge = plugVendorDisplay(sim);

    const Outcome identify = run(kVendorInfo, {"identify"});
    EXPECT_EQ(identify.status, 0) << identify.err;
    const picojson::object json = jsonOf(identify);
    EXPECT_EQ(text(json, "model"), "QV-R70");
    EXPECT_EQ(text(json, "connection"), "direct");
    EXPECT_GT(bridge->bytesOut(), 0u) << "the request went out through libusb bulk transfers";
}

} // namespace
