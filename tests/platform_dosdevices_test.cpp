// DOS device names: explicit links, default nodes, the kind of a target, and the numbering of serial
// adapters in a by-id folder.
#include "platform/dosdevices.h"
#include "platform/folders.h"
#include "tests/support/test_env.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using qvr::platform::DosDeviceKind;

namespace {

/* A pseudo-terminal pair; the slave side is what a COM link may name. */
class PtyPair {
public:
    // Opens the master side, then asks for the slave's path. If any step fails, slave_ stays
    // empty, and DosDevicesTest::SetUp stops on that.
    PtyPair()
    {
        // O_NOCTTY keeps the test process from taking the terminal as its controlling terminal.
        // O_CLOEXEC keeps the descriptor out of any child process.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // grantpt and unlockpt must both succeed, in this order, before ptsname is called. The &&
        // chain skips the rest as soon as one step fails.
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            slave_ = ::ptsname(master_);
    }
    // Only the master descriptor is owned and closed here; the slave is only ever named by path,
    // never opened.
    ~PtyPair()
    {
        if (master_ >= 0)
            ::close(master_);
    }
    const std::string &slave() const { return slave_; }

private:
    int master_ = -1;
    std::string slave_;
};

class DosDevicesTest : public ::testing::Test {
protected:
    // QVR_ROOT is set before dosDevicesDir is called, so the link folder resolves under this
    // test's fresh root. Links from an earlier test therefore never leak into this one.
    void SetUp() override
    {
        // Each test starts with an empty link folder of its own machine root.
        fs::path root = qvr::test::freshDir("root");
        ::setenv("QVR_ROOT", root.c_str(), 1);
        dir_ = qvr::platform::dosDevicesDir();
        ASSERT_TRUE(qvr::platform::ensureDir(dir_));
        // An empty slave path means the pseudo-terminal could not be opened, and most tests here
        // link to it.
        ASSERT_FALSE(pty_.slave().empty());
    }

    // The target need not exist, so this can also make dangling links. create_symlink throws if
    // the entry already exists, so each entry is linked once per test.
    void link(const std::string &entry, const fs::path &target) { fs::create_symlink(target, dir_ / entry); }

    fs::path dir_;
    PtyPair pty_;
};

TEST_F(DosDevicesTest, FolderIsUnderTheAllUsersDataFolder)
{
    EXPECT_EQ(dir_, qvr::platform::allUsersDataDir() / "KAVEL" / "dosdevices");
}

// The link entry is lower case, but the reported name is upper case, and the target is the
// canonical path of the pseudo-terminal slave.
TEST_F(DosDevicesTest, ExplicitLinkWinsOverTheDefaultNode)
{
    link("com1", pty_.slave());
    auto device = qvr::platform::lookupDosDevice("com1");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name, "COM1");
    EXPECT_EQ(device->target, fs::canonical(pty_.slave()));
    EXPECT_EQ(device->kind, DosDeviceKind::Serial);
}

TEST_F(DosDevicesTest, RelativeLinksAndLinkChainsAreResolved)
{
    fs::path byId = qvr::test::freshDir("by-id");
    fs::create_symlink(pty_.slave(), byId / "usb-Maker_Display_0001-if00");
    // The link text is relative to the link folder, and it reaches the slave through a second
    // symlink in the by-id folder. The lookup must follow both hops.
    link("com4", fs::relative(byId / "usb-Maker_Display_0001-if00", dir_));
    auto device = qvr::platform::lookupDosDevice("COM4");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->target, fs::canonical(pty_.slave()));
    EXPECT_EQ(device->kind, DosDeviceKind::Serial);
}

// Each pair maps a DOS name to its default node; the number is shifted down by one, so COM200 maps
// to ttyS199 and LPT9 maps to lp8.
TEST_F(DosDevicesTest, WithoutALinkTheDefaultNodeStandsForTheName)
{
    // Whether the default node exists is the machine's business; the lookup must agree with it.
    const std::pair<const char *, const char *> names[] = {
        {"COM1", "/dev/ttyS0"}, {"COM200", "/dev/ttyS199"}, {"LPT1", "/dev/lp0"}, {"LPT9", "/dev/lp8"}};
    for (const auto &[name, node] : names) {
        auto device = qvr::platform::lookupDosDevice(name);
        EXPECT_EQ(device.has_value(), fs::exists(node)) << name;
        if (device) {
            // Unlike an explicit link, a default node is compared as given, not canonicalized.
            EXPECT_EQ(device->target, fs::path(node)) << name;
            EXPECT_NE(device->kind, DosDeviceKind::Missing) << name;
        }
    }
}

// Accepted names run from COM1 to COM255 and from LPT1 to LPT9, in any case. A leading zero, a
// sign, a suffix or a missing number is refused, and so are the other DOS names AUX and PRN.
TEST_F(DosDevicesTest, OnlyComAndLptNamesInRange)
{
    for (const char *entry : {"com5", "com255", "lpt3", "lpt9"})
        link(entry, pty_.slave());
    for (const char *name : {"com5", "Com5", "COM255", "LPT9", "lpt3"})
        EXPECT_TRUE(qvr::platform::lookupDosDevice(name)) << name;
    for (const char *name : {"COM0", "COM256", "LPT0", "LPT10", "COM05", "COM", "COM1a", "AUX", "PRN", "COM-1", ""})
        EXPECT_FALSE(qvr::platform::lookupDosDevice(name)) << name;
}

// Only the pseudo-terminal slave counts as Serial. /dev/null, /dev/ptmx, a regular file and a
// folder are Other. A target that does not exist is Missing, but the lookup still returns a device
// for it.
TEST_F(DosDevicesTest, KindOfEachTarget)
{
    fs::path files = qvr::test::freshDir("targets");
    std::ofstream(files / "plain") << "not a device";
    struct Case {
        const char *entry;
        fs::path target;
        DosDeviceKind kind;
    } cases[] = {
        {"com10", pty_.slave(), DosDeviceKind::Serial},
        {"com11", "/dev/null", DosDeviceKind::Other},
        {"com12", files / "plain", DosDeviceKind::Other},
        {"com13", files, DosDeviceKind::Other},
        {"com14", files / "unplugged", DosDeviceKind::Missing},
        {"lpt2", "/dev/ptmx", DosDeviceKind::Other},
    };
    for (const Case &c : cases) {
        link(c.entry, c.target);
        auto device = qvr::platform::lookupDosDevice(c.entry);
        ASSERT_TRUE(device) << c.entry;
        EXPECT_EQ(device->kind, c.kind) << c.entry;
    }
    auto missing = qvr::platform::lookupDosDevice("com14");
    // A dangling target cannot be canonicalized, so it is reported as the link names it.
    EXPECT_EQ(missing->target, files / "unplugged");
}

TEST_F(DosDevicesTest, AnLpCharacterDeviceIsParallel)
{
    fs::path node = qvr::test::freshDir("nodes") / "lp7";
    // Creating a character device usually needs privileges, so the test skips rather than fails
    // where mknod is refused.
    if (::mknod(node.c_str(), S_IFCHR | 0600, ::makedev(6, 7)) != 0)
        GTEST_SKIP() << "cannot create device nodes here: " << std::strerror(errno);
    link("lpt8", node);
    auto device = qvr::platform::lookupDosDevice("LPT8");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->kind, DosDeviceKind::Parallel);
}

// The list orders names by number, not by text: COM3 comes before COM20, although "COM20" sorts
// first as a string. Dangling links are listed as Missing, the prefix matches in any case, and a
// prefix other than COM or LPT yields nothing.
TEST_F(DosDevicesTest, ListGivesKnownNamesInNumberOrder)
{
    link("com20", pty_.slave());
    link("com3", "/nonexistent/adapter");
    link("lpt4", "/dev/null");
    auto coms = qvr::platform::listDosDevices("COM");
    auto at = [&](const std::string &name) {
        return std::find_if(coms.begin(), coms.end(), [&](const auto &d) { return d.name == name; });
    };
    ASSERT_NE(at("COM3"), coms.end());
    ASSERT_NE(at("COM20"), coms.end());
    EXPECT_LT(at("COM3"), at("COM20"));
    EXPECT_EQ(at("COM3")->kind, DosDeviceKind::Missing);
    EXPECT_TRUE(std::is_sorted(coms.begin(), coms.end(), [](const auto &a, const auto &b) {
        // Each name is split after its three-letter prefix, so "COM20" compares as 20 and "COM3"
        // as 3.
        return std::stoi(a.name.substr(3)) < std::stoi(b.name.substr(3));
    }));
    for (const auto &d : coms)
        EXPECT_EQ(d.name.substr(0, 3), "COM");

    auto lpts = qvr::platform::listDosDevices("lpt");
    EXPECT_TRUE(std::any_of(lpts.begin(), lpts.end(), [](const auto &d) { return d.name == "LPT4"; }));
    EXPECT_TRUE(qvr::platform::listDosDevices("AUX").empty());
}

class AdapterNumberingTest : public DosDevicesTest {
protected:
    void SetUp() override
    {
        DosDevicesTest::SetUp();
        byId_ = qvr::test::freshDir("serial-by-id");
    }

    // Each adapter is a by-id symlink to the same slave. Its path is returned because numbers()
    // matches COM links by the exact text of their targets.
    fs::path addAdapter(const std::string &name)
    {
        fs::path adapter = byId_ / name;
        fs::create_symlink(pty_.slave(), adapter);
        return adapter;
    }

    /* Adapter path -> every COM number whose link names it. */
    std::map<std::string, std::vector<int>> numbers() const
    {
        // Every possible COM number is probed. read_symlink reads the link text without following
        // it, and an error, from an absent entry or one that is not a symlink, skips that number.
        std::map<std::string, std::vector<int>> found;
        for (int n = 1; n <= 255; ++n) {
            std::error_code ec;
            fs::path target = fs::read_symlink(dir_ / ("com" + std::to_string(n)), ec);
            if (!ec)
                found[target.string()].push_back(n);
        }
        return found;
    }

    fs::path byId_;
};

// com1 and com2 are taken by explicit links, one of them dangling. Both still hold their numbers,
// so adapters must get numbers above 2.
TEST_F(AdapterNumberingTest, EachAdapterGetsOneFreeNumberThatStays)
{
    link("com1", "/dev/null");
    link("com2", "/nonexistent");
    fs::path first = addAdapter("usb-Maker_QV-R_A1-if00");
    fs::path second = addAdapter("usb-FTDI_Serial_B2-if00-port0");

    qvr::platform::numberSerialAdapters(byId_);
    auto assigned = numbers();
    ASSERT_EQ(assigned[first.string()].size(), 1u);
    ASSERT_EQ(assigned[second.string()].size(), 1u);
    int a = assigned[first.string()][0], b = assigned[second.string()][0];
    EXPECT_NE(a, b);
    for (int n : {a, b}) {
        EXPECT_GT(n, 2) << "explicit links keep their numbers";
        auto device = qvr::platform::lookupDosDevice("COM" + std::to_string(n));
        ASSERT_TRUE(device);
        EXPECT_EQ(device->kind, DosDeviceKind::Serial);
    }

    // Numbering again changes nothing; an unplugged adapter keeps its number as a dangling link.
    qvr::platform::numberSerialAdapters(byId_);
    // A second run with nothing changed leaves every link as it was.
    EXPECT_EQ(numbers(), assigned);
    fs::remove(second);
    qvr::platform::numberSerialAdapters(byId_);
    // After an adapter is removed, its COM link stays and dangles, so the map is unchanged and the
    // lookup reports Missing.
    EXPECT_EQ(numbers(), assigned);
    EXPECT_EQ(qvr::platform::lookupDosDevice("COM" + std::to_string(b))->kind, DosDeviceKind::Missing);
    addAdapter("usb-FTDI_Serial_B2-if00-port0");
    // Plugging the adapter back under the same by-id name revives the same link without
    // renumbering.
    EXPECT_EQ(qvr::platform::lookupDosDevice("COM" + std::to_string(b))->kind, DosDeviceKind::Serial);
}

TEST_F(AdapterNumberingTest, BoundBluetoothPortsAreNumberedToo)
{
    fs::path dev = qvr::test::freshDir("dev");
    // Plain files stand in as nodes, since links are matched by path only. The rfcomm node gets a
    // number, while ttyS0 in the same folder does not.
    std::ofstream(dev / "rfcomm0") << "";
    std::ofstream(dev / "ttyS0") << "";
    qvr::platform::numberSerialAdapters(byId_, dev);
    auto assigned = numbers();
    EXPECT_EQ(assigned[(dev / "rfcomm0").string()].size(), 1u);
    EXPECT_EQ(assigned.count((dev / "ttyS0").string()), 0u) << "only rfcomm nodes are adapters";
}

// Four concurrent runs over twelve adapters must still give each adapter exactly one link, with
// all twelve numbers distinct. Two runs must never claim the same free number for different
// adapters, or one adapter twice.
TEST_F(AdapterNumberingTest, NumberingAtOnceGivesEveryAdapterExactlyOneNumber)
{
    std::vector<fs::path> adapters;
    for (int i = 0; i < 12; ++i)
        adapters.push_back(addAdapter("usb-Adapter_" + std::to_string(i) + "-if00"));
    std::vector<std::thread> numberers;
    for (int i = 0; i < 4; ++i)
        numberers.emplace_back([&] { qvr::platform::numberSerialAdapters(byId_); });
    for (auto &t : numberers)
        t.join();
    auto assigned = numbers();
    std::set<int> used;
    for (const fs::path &adapter : adapters) {
        ASSERT_EQ(assigned[adapter.string()].size(), 1u) << adapter;
        used.insert(assigned[adapter.string()][0]);
    }
    EXPECT_EQ(used.size(), adapters.size());
}

TEST_F(AdapterNumberingTest, MissingByIdFolderNumbersNothing)
{
    // The call returns normally and creates no links when the by-id folder is absent.
    qvr::platform::numberSerialAdapters(byId_ / "absent");
    EXPECT_TRUE(numbers().empty());
}

} // namespace
