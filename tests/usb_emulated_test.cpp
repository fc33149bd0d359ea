// The USB path through the real libusb and kernel interfaces, on emulated devices: a umockdev test
// bed gives libusb the sysfs tree, udev data, uevents and /dev nodes of QV-R displays in both USB
// classes; the vendor-class transfers and the printer node reach a virtual display (qvrsim) on a
// pseudo-terminal.
#include "comm/discovery/usb_enumeration.h"
#include "comm/ports/saved_port_list.h"
#include "tests/qvrctl_runner.h"
#include "tests/support/qvrsim_process.h"
#include "tests/support/sim_files.h"
#include "tests/support/test_env.h"
#include "tests/support/usb_testbed.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <grp.h>
#include <linux/capability.h>
#include <map>
#include <set>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
const std::string kVendorInfo = "usb#vid_ffa1&pid_0e01#qvr70a0001";
const std::string kPrinterPath = "/devices/pci0000:00/0000:00:14.0/usb1/1-3";
const std::string kPrinterNode = "/dev/bus/usb/001/003";
const std::string kPrinterInfo = "usb#vid_ffa1&pid_0202#qvr70p0002";
// Bytes of a picture command that reach the display before the device stalls: the picture's data
// takes far more, the exchanges before it far fewer.
constexpr std::size_t kPictureStall = 256;

/* A virtual display on a pseudo-terminal, with its state snapshot. */
struct SimDisplay {
    fs::path dir = qvr::test::freshDir("display");
    fs::path link;
    fs::path state = dir / "state.json";
    std::unique_ptr<qvr::test::QvrsimProcess> process;

    /* Starts qvrsim with the extra arguments and its pseudo-terminal at link (inside dir when
     * empty). */
    explicit SimDisplay(std::vector<std::string> extra = {}, fs::path at = {})
        : link(at.empty() ? dir / "usb-display" : std::move(at))
    {
        std::vector<std::string> args = {"--role",  "display",     "--pty",        link.string(),
                                         "--state", state.string(), "--restart-ms", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        process = std::make_unique<qvr::test::QvrsimProcess>(args);
    }
    bool ready() { return process->waitReady(Deadline::afterMs(10000)); }

    ::testing::AssertionResult stateWhere(const std::function<bool(const picojson::object &)> &condition)
    {
        return qvr::test::waitForState(state, condition, nullptr, Deadline::afterMs(10000));
    }
};

/* The USBClass of the saved port with this PortInfo, -1 when there is none. */
std::int32_t savedUsbClass(const std::string &portInfo)
{
    SavedPortList saved(SavedPortList::defaultPath());
    std::int32_t count = 0;
    saved.getSavedPorts(nullptr, 0, &count);
    std::vector<PortRecord> ports(std::size_t(std::max(count, 0)));
    saved.getSavedPorts(ports.data(), count, &count);
    for (const PortRecord &port : ports)
        if (portTextUtf8(port.PortInfo) == portInfo)
            return port.USBClass;
    return -1;
}

/* The programs this test starts run without the right to override file permissions (as an
 * operator's do); root keeps it otherwise. False when it could not be dropped. */
bool dropFileOverride()
{
    if (::geteuid() != 0)
        return true;
    return ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
           ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
}

Outcome run(const std::string &portInfo, std::vector<std::string> args, int timeoutMs = 1000)
{
    args.insert(args.begin(), {"--port", "USB," + portInfo, "--json", "--timeout", std::to_string(timeoutMs)});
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

TEST_F(EmulatedUsb, InfoSwitchesAndAPictureThroughTheVendorClass)
{
    SimDisplay sim({"--firmware", "2.31", "--serial", "SN-77"});
    ASSERT_TRUE(sim.ready());
    plugVendorDisplay(sim);

    const Outcome info = run(kVendorInfo, {"info"});
    ASSERT_EQ(info.status, 0) << info.err;
    const picojson::object json = jsonOf(info);
    EXPECT_EQ(text(json, "model"), "QV-R70");
    EXPECT_EQ(text(json, "firmware"), "2.31");
    EXPECT_EQ(text(json, "serial"), "SN-77");

    const Outcome set = run(kVendorInfo, {"msw", "set", "9=22222201"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(sim.stateWhere([](const picojson::object &s) {
        return text(qvr::cli::member(s, "memory_switches"), "9") == "00000001";
    }));

    // A picture is the longest write: many bulk OUT transfers, each answered.
    const Outcome picture = run(kVendorInfo, {"images", "set", "AA=" + std::string(QVR_SAMPLES_DIR) + "/logo.png"});
    ASSERT_EQ(picture.status, 0) << picture.err;
    EXPECT_TRUE(
        sim.stateWhere([](const picojson::object &s) { return qvr::cli::member(s, "images").count("AA") == 1; }));
}

TEST_F(EmulatedUsb, PrinterClassThroughTheUsblpNode)
{
    ASSERT_TRUE(bed_->bridge(kPrinterPath, kPrinterNode, "")); // string descriptors only
    ASSERT_TRUE(bed_->plug("qvr_printer_class"));
    // The printer node's bytes go to the virtual display: its pseudo-terminal takes the node's place.
    SimDisplay sim({}, bed_->nodeFile("/dev/usb/lp0"));
    ASSERT_TRUE(sim.ready());

    const Outcome identify = run(kPrinterInfo, {"identify"});
    ASSERT_EQ(identify.status, 0) << identify.err;
    EXPECT_EQ(text(jsonOf(identify), "model"), "QV-R70");
    const Outcome set = run(kPrinterInfo, {"msw", "set", "12=00000001"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(sim.stateWhere([](const picojson::object &s) {
        return text(qvr::cli::member(s, "memory_switches"), "12") == "00000001";
    }));
    EXPECT_EQ(savedUsbClass(kPrinterInfo), 0);
}

TEST_F(EmulatedUsb, ThePrinterClassFailingTheVendorClassIsTriedAndKept)
{
    // The kernel printer driver serves the device, but its node is gone: the printer class cannot
    // open, the vendor class on the device node can.
    SimDisplay sim;
    ASSERT_TRUE(sim.ready());
    ASSERT_TRUE(bed_->bridge(kPrinterPath, kPrinterNode, sim.link.string()));
    ASSERT_TRUE(bed_->plug("qvr_printer_class"));
    bed_->unplug(kPrinterPath + "/1-3:1.0/usbmisc/lp0");

    const Outcome identify = run(kPrinterInfo, {"identify"});
    ASSERT_EQ(identify.status, 0) << identify.err;
    EXPECT_EQ(text(jsonOf(identify), "model"), "QV-R70");
    // The port is saved as listed; opening the saved port again keeps the class that opened.
    const Outcome again = run(kPrinterInfo, {"info"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(savedUsbClass(kPrinterInfo), 1);
}

/* Waits until the condition holds; false at the deadline. */
bool waitUntil(const std::function<bool()> &condition)
{
    const auto deadline = Deadline::afterMs(10000);
    while (!condition()) {
        if (deadline.expired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(EmulatedUsb, ADeviceRemovedMidTransferIsLostAndFoundAgainUnderItsPortInfo)
{
    SimDisplay sim;
    ASSERT_TRUE(sim.ready());
    auto *bridge = plugVendorDisplay(sim);
    ASSERT_EQ(run(kVendorInfo, {"identify"}).status, 0);

    auto watcher = makeLibusbBackend();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<bool, std::string>> events;
    ASSERT_TRUE(watcher->watch([&](bool arrived, const std::string &portInfo) {
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(arrived, portInfo);
        changed.notify_all();
    }));

    // The device stalls in the middle of the picture's data and is pulled out there.
    bridge->holdOutAfter(bridge->bytesOut() + kPictureStall);
    auto writing = std::async(std::launch::async, [] {
        return run(kVendorInfo, {"images", "set", "AA=" + std::string(QVR_SAMPLES_DIR) + "/logo.png"}, 30000);
    });
    ASSERT_TRUE(waitUntil([&] { return bridge->holding(); })) << "the picture never reached the stall";
    bed_->unplug(kVendorPath);
    EXPECT_FALSE(fs::exists(bed_->nodeFile(kVendorNode)));
    const Outcome lost = writing.get();
    EXPECT_NE(lost.status, 0);
    EXPECT_NE(lost.err.find("the connection to the display on the USB port " + kVendorInfo + " was lost"),
              std::string::npos)
        << lost.err;

    bridge->holdOutAfter(SIZE_MAX);
    ASSERT_TRUE(bed_->plug("qvr_vendor_class"));
    {
        std::unique_lock<std::mutex> lock(mutex);
        Deadline::afterMs(10000).wait(changed, lock, [&] { return events.size() >= 2; });
        const std::vector<std::pair<bool, std::string>> expected = {{false, kVendorInfo}, {true, kVendorInfo}};
        EXPECT_EQ(events, expected);
    }
    watcher->unwatch();
    const Outcome again = run(kVendorInfo, {"identify"});
    EXPECT_EQ(again.status, 0) << again.err;
}

TEST_F(EmulatedUsb, APermissionDeniedNodeIsNamedWithTheFix)
{
    SimDisplay sim;
    ASSERT_TRUE(sim.ready());
    plugVendorDisplay(sim);
    ASSERT_TRUE(dropFileOverride()) << "the test needs to run without CAP_DAC_OVERRIDE in qvrctl";
    fs::permissions(bed_->nodeFile(kVendorNode), fs::perms::owner_read | fs::perms::group_read);

    const Outcome denied = run(kVendorInfo, {"identify"});
    EXPECT_NE(denied.status, 0);
    EXPECT_NE(denied.err.find("permission denied on /dev/bus/usb/001/002, the USB port " + kVendorInfo),
              std::string::npos)
        << denied.err;
    // The fix: a node the udev rule did not hand over (still root's) needs the rule; else the group.
    struct stat node {};
    ASSERT_EQ(::stat(bed_->nodeFile(kVendorNode).c_str(), &node), 0);
    const struct group *owner = ::getgrgid(node.st_gid);
    const std::string fix = !owner || std::string(owner->gr_name) == "root"
                                ? "install this program's udev rule, then plug the display in again"
                                : "add your user to the group \"" + std::string(owner->gr_name) + "\"";
    EXPECT_NE(denied.err.find(fix), std::string::npos) << denied.err;
}

} // namespace
