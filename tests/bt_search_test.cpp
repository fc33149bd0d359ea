// Bluetooth port discovery: BlueZ's storage read from files, the search with its retries, and the
// listing of the COM ports that belong to remembered devices (COM links in the dosdevices folder).
#include "comm/discovery/bluetooth_bluez.h"
#include "comm/discovery/bt_search.h"
#include "platform/dosdevices.h"
#include "platform/folders.h"
#include "tests/support/fake_bluetooth_backend.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_env.h"

#include <chrono>
#include <cstring>
#include <fstream>

namespace fs = std::filesystem;
using namespace qvr::comm;
using qvr::test::FakeBluetoothBackend;
using Find = BluetoothBackend::Find;

namespace {

// Creates missing parent folders first. Binary mode keeps embedded zero and high bytes exactly as
// given.
void writeFile(const fs::path &file, const std::string &content)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// Storage for a paired device. Entries only count as remembered when a [LinkKey] section carries a
// Key, as the unpaired and key-lost cases below show.
const std::string kPairedInfo = "[General]\nName=Display One\nTrusted=true\n\n"
                                "[LinkKey]\nKey=0123456789ABCDEF0123456789ABCDEF\nType=4\nPINLength=0\n";

// Lays out a class folder with an adapter entry hci0 and a separate storage folder, both under a
// fresh folder for each case.
class BluezStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = qvr::test::freshDir("bluez");
        classDir_ = dir_ / "class";
        storage_ = dir_ / "storage";
        fs::create_directories(classDir_ / "hci0");
    }

    BluezBackend backend()
    {
        // The binding source reads bindings_ through this each time it is called, so bindings set
        // after SetUp are seen.
        return BluezBackend(classDir_, storage_, [this] { return bindings_; });
    }

    void writeInfo(const std::string &adapter, const std::string &device, const std::string &content)
    {
        writeFile(storage_ / adapter / device / "info", content);
    }

    // Checks the Find result and hands back whatever devices were listed, so a case can assert
    // both.
    std::vector<BluetoothDevice> listed(Find expected)
    {
        std::vector<BluetoothDevice> out;
        auto b = backend();
        EXPECT_EQ(b.remembered(out), expected);
        return out;
    }

    fs::path dir_, classDir_, storage_;
    std::vector<RfcommBinding> bindings_;
};

const std::string kAdapter = "00:1A:7D:DA:71:13";

} // namespace

TEST_F(BluezStorage, UsableWhenTheSystemHasAnAdapter)
{
    // Usable only while an entry named like an adapter exists in the class folder. An rfkill entry
    // alone is not enough, a symlinked hci1 is, and a missing class folder is not.
    EXPECT_TRUE(backend().usable());
    fs::remove_all(classDir_ / "hci0");
    EXPECT_FALSE(backend().usable());
    fs::create_directories(classDir_ / "rfkill0");
    EXPECT_FALSE(backend().usable());
    fs::create_directory_symlink(classDir_ / "rfkill0", classDir_ / "hci1");
    EXPECT_TRUE(backend().usable());
    fs::remove_all(classDir_);
    EXPECT_FALSE(backend().usable());
}

TEST_F(BluezStorage, PairedDevicesComeWithTheirBoundTty)
{
    writeInfo(kAdapter, "AA:BB:CC:DD:EE:02", "[General]\nName=Second\n[LinkKey]\nKey=00112233445566778899AABBCCDDEEFF\n");
    writeInfo(kAdapter, "AA:BB:CC:DD:EE:01", kPairedInfo);
    // Seen but never paired: no [LinkKey] section, so it is left out.
    writeInfo(kAdapter, "AA:BB:CC:DD:EE:03", "[General]\nName=Seen but never paired\n");
    // A settings file and a cache folder beside the device folders are not devices.
    writeFile(storage_ / kAdapter / "settings", "[General]\nDiscoverable=false\n");
    fs::create_directories(storage_ / kAdapter / "cache");
    bindings_ = {
        {{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}, "/dev/rfcomm0"},
        {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, "/dev/rfcomm1"}, // bound, but not a remembered device
    };

    // Two results in address order, although the second device was written first. The tty comes
    // from a matching binding, and a device without one gets an empty tty.
    const auto devices = listed(Find::Found);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].address, (std::array<std::uint8_t, 6>{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}));
    EXPECT_EQ(devices[0].name, "Display One");
    EXPECT_EQ(devices[0].tty, "/dev/rfcomm0");
    EXPECT_EQ(devices[1].address, (std::array<std::uint8_t, 6>{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x02}));
    EXPECT_EQ(devices[1].name, "Second");
    EXPECT_TRUE(devices[1].tty.empty());
}

TEST_F(BluezStorage, DamagedEntriesDropOnlyTheirOwnDevice)
{
    writeInfo(kAdapter, "AA:BB:CC:DD:EE:01", kPairedInfo);
    // The explicit length of 20 keeps the embedded zero bytes in the string.
    writeInfo(kAdapter, "AA:BB:CC:DD:EE:10", std::string("\0\xFF\xFE[LinkKey\x01\nKey\n\x80\x81", 20));
    writeInfo(kAdapter, "AA:BB:CC:DD:EE:11", "[General]\nName=Key lost\n[LinkKey]\nType=4\n");
    // Valid content padded beyond kMaxInfoBytes is dropped because of its size.
    writeInfo(kAdapter, "AA:BB:CC:DD:EE:12",
              kPairedInfo + "[Padding]\n" + std::string(BluezBackend::kMaxInfoBytes, 'x') + "\n");
    fs::create_directories(storage_ / kAdapter / "AA:BB:CC:DD:EE:13" / "info"); // a folder, not a file
    fs::create_directories(storage_ / kAdapter / "AA:BB:CC:DD:EE:14");          // no info file at all
    // Folder names that are not in colon-separated six-byte address form are ignored, as is a
    // device folder under "cache", which is not an adapter.
    writeInfo(kAdapter, "AA:BB:CC:DD:EE", kPairedInfo);                          // not an address
    writeInfo(kAdapter, "AA-BB-CC-DD-EE-15", kPairedInfo);
    writeInfo("cache", "AA:BB:CC:DD:EE:16", kPairedInfo); // not under an adapter

    const auto devices = listed(Find::Found);
    ASSERT_EQ(devices.size(), 1u);
    // Of all these entries, only the intact one survives.
    EXPECT_EQ(devices[0].address[5], 0x01);
}

TEST_F(BluezStorage, ADevicePairedWithTwoAdaptersIsListedOnce)
{
    writeInfo("00:00:00:00:00:01", "AA:BB:CC:DD:EE:01", "[General]\nName=Only seen here\n");
    writeInfo("00:00:00:00:00:02", "AA:BB:CC:DD:EE:01", kPairedInfo);
    writeInfo("00:00:00:00:00:01", "AA:BB:CC:DD:EE:02", kPairedInfo);
    writeInfo("00:00:00:00:00:02", "AA:BB:CC:DD:EE:02", kPairedInfo);

    // Each address appears once. The name comes from the adapter where the device is paired, not
    // from the adapter where it was only seen.
    const auto devices = listed(Find::Found);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].address[5], 0x01);
    EXPECT_EQ(devices[0].name, "Display One");
    EXPECT_EQ(devices[1].address[5], 0x02);
}

TEST_F(BluezStorage, NoPairedDeviceAndUnreadableStorage)
{
    // A missing storage folder, an empty one, or one holding only unpaired devices all give
    // NoMoreItems.
    listed(Find::NoMoreItems); // no storage folder at all
    fs::create_directories(storage_);
    listed(Find::NoMoreItems);
    writeInfo(kAdapter, "AA:BB:CC:DD:EE:03", "[General]\nName=Never paired\n");
    listed(Find::NoMoreItems);

    fs::remove_all(storage_);
    // Storage that is a file instead of a folder gives Error.
    writeFile(storage_, "not a folder");
    listed(Find::Error);
}

TEST_F(BluezStorage, TheMachineBackendReadsTheStorageBelowTheDataFolder)
{
    // The machine backend looks for storage in the "bluetooth" folder under the all-users data
    // folder. It is removed before and after so other runs start empty.
    const fs::path storage = qvr::platform::allUsersDataDir() / "bluetooth";
    fs::remove_all(storage);
    auto machine = makeBluezBackend();
    std::vector<BluetoothDevice> out;
    EXPECT_EQ(machine->remembered(out), Find::NoMoreItems);

    writeFile(storage / kAdapter / "AA:BB:CC:DD:EE:01" / "info", kPairedInfo);
    EXPECT_EQ(machine->remembered(out), Find::Found);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, "Display One");
    fs::remove_all(storage);
}

namespace {

/* COM links in the dosdevices folder pointing at files that stand in for the rfcomm ttys. */
class BluetoothPorts : public ::testing::Test {
protected:
    // Four remembered devices: two with a tty linked from a COM name, one without a tty, and one
    // with a tty that no COM link points to. A third link points at an unrelated tty.
    void SetUp() override
    {
        // Emptied first, so COM links left by earlier cases cannot add names.
        fs::remove_all(qvr::platform::dosDevicesDir());
        fs::create_directories(qvr::platform::dosDevicesDir());
        ttys_ = qvr::test::freshDir("ttys");
        backend_.setDevices({
            device({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, "Display A", tty("a")),
            device({0x0A, 0x0B, 0xC0, 0xDE, 0x00, 0xFF}, "Display \xC3\x9C", tty("b")),
            device({0x0C, 0x00, 0x00, 0x00, 0x00, 0x01}, "Paired, not bound", ""),
            device({0x0D, 0x00, 0x00, 0x00, 0x00, 0x01}, "Bound, no COM name", tty("d")),
        });
        comLink(7, tty("a"));
        comLink(3, tty("b"));
        comLink(5, tty("unrelated"));
    }

    static BluetoothDevice device(std::array<std::uint8_t, 6> address, const std::string &name, const fs::path &tty)
    {
        return BluetoothDevice{address, name, tty};
    }

    // Creates the empty file once, so links point at an existing file and repeated calls return
    // the same path.
    fs::path tty(const std::string &name)
    {
        const fs::path file = ttys_ / ("rfcomm-" + name);
        if (!fs::exists(file))
            writeFile(file, "");
        return file;
    }

    void comLink(int number, const fs::path &target)
    {
        // The link is named in lower case ("com7"), while listings report it as "COM7".
        fs::create_symlink(target, qvr::platform::dosDevicesDir() / ("com" + std::to_string(number)));
    }

    fs::path ttys_;
    FakeBluetoothBackend backend_;
    // The search's pauses pass in virtual time.
    qvr::test::ManualClock clock_;
    qvr::platform::ScopedClock useClock_{clock_};
};

PortRecord expectedRecord(const char *com, const char *address, const char *name)
{
    // Starting from a fresh record means the memcmp below also covers the fields and bytes that
    // are not set here.
    PortRecord r = freshPortRecord();
    setPortText(r.PortTypeName, "COM");
    setPortText(r.PortName, com);
    setPortText(r.BtAddress, address);
    setPortText(r.DeviceName, name);
    r.PortType = kPortBluetooth;
    return r;
}

} // namespace

// Only GeneralFailure is retried, up to ten calls in total with a 1000 ms pause between calls.
// Found, NoMoreItems and Error end the search at once, and ten failures give kMissing.
TEST_F(BluetoothPorts, SearchRetriesAFailingRadioTenTimesOneSecondApart)
{
    using enum BluetoothBackend::Find;
    const struct {
        const char *name;
        std::vector<Find> finds;
        int result;
        std::size_t calls;
    } cases[] = {
        {"found", {Found}, CBTSearch::kFound, 1},
        {"nothing remembered", {NoMoreItems}, CBTSearch::kNone, 1},
        {"error", {Error}, CBTSearch::kError, 1},
        {"ten failures", std::vector<Find>(10, GeneralFailure), CBTSearch::kMissing, 10},
        {"nine failures, then found", std::vector<Find>(9, GeneralFailure), CBTSearch::kFound, 10},
        {"failure, then nothing", {GeneralFailure, NoMoreItems}, CBTSearch::kNone, 2},
        {"failure, then error", {GeneralFailure, Error}, CBTSearch::kError, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBluetoothBackend backend;
        backend.setDevices({device({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, "Display A", tty("a"))});
        // Once the scripted answers are used up, the fake answers Found with its devices. This is
        // why nine failures lead to a tenth call that finds one device.
        backend.scriptFinds(c.finds); // used up: Found with the devices
        // A clock for each case, so the recorded pauses start empty every time. It is installed
        // over the fixture's clock for the case's duration.
        qvr::test::ManualClock clock;
        qvr::platform::ScopedClock useClock(clock);
        CBTSearch search(backend);
        EXPECT_EQ(search.Search(), c.result);
        EXPECT_EQ(backend.rememberedCalls(), c.calls);
        // One pause fewer than calls, since no pause follows the last call.
        EXPECT_EQ(clock.pauses(), std::vector<std::chrono::milliseconds>(c.calls - 1, std::chrono::milliseconds(1000)));
        EXPECT_EQ(search.devices().size(), c.result == CBTSearch::kFound ? 1u : 0u);
    }
}

TEST_F(BluetoothPorts, SearchKeepsOnlyDevicesWithACOMName)
{
    CBTSearch search(backend_);
    ASSERT_EQ(search.Search(), CBTSearch::kFound);
    ASSERT_EQ(search.devices().size(), 2u);
    EXPECT_EQ(search.devices()[0].device.name, "Display A");
    EXPECT_EQ(search.devices()[0].comName, "COM7");
    EXPECT_EQ(search.devices()[1].comName, "COM3");

    // A second name for the same tty: the lower number wins.
    comLink(2, tty("a"));
    ASSERT_EQ(search.Search(), CBTSearch::kFound);
    EXPECT_EQ(search.devices()[0].comName, "COM2");

    // Remembered devices, none with a COM name: the earlier result does not linger.
    backend_.setDevices({device({0x0C, 0, 0, 0, 0, 1}, "Paired, not bound", ""),
                         device({0x0D, 0, 0, 0, 0, 1}, "Bound, no COM name", tty("d"))});
    // The earlier result is cleared, not left in devices().
    EXPECT_EQ(search.Search(), CBTSearch::kNone);
    EXPECT_TRUE(search.devices().empty());

    backend_.setUsable(false);
    const std::size_t calls = backend_.rememberedCalls();
    // An unusable backend gives kMissing without calling remembered at all.
    EXPECT_EQ(search.Search(), CBTSearch::kMissing);
    EXPECT_EQ(backend_.rememberedCalls(), calls);
}

TEST_F(BluetoothPorts, ListsTheCOMPortsOfRememberedDevicesInNumberOrder)
{
    PortRecord out[4];
    // Filled with 0xAB, so any byte written beyond the listed records can be detected.
    std::memset(out, 0xAB, sizeof out);
    std::int32_t count = 0;
    ASSERT_TRUE(listBluetoothPorts(backend_, out, 4, &count));
    // Only devices with a COM name are listed, ordered by COM number: COM3 comes before COM7,
    // although the search order is the reverse.
    ASSERT_EQ(count, 2);
    const PortRecord expected[] = {
        expectedRecord("COM3", "0A:0B:C0:DE:00:FF", "Display \xC3\x9C"),
        expectedRecord("COM7", "00:11:22:33:44:55", "Display A"),
    };
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(portTextUtf8(out[i].PortName), portTextUtf8(expected[i].PortName));
        EXPECT_EQ(portTextUtf8(out[i].BtAddress), portTextUtf8(expected[i].BtAddress));
        EXPECT_EQ(portTextUtf8(out[i].DeviceName), portTextUtf8(expected[i].DeviceName));
        // The whole record must match, including the bytes the expected record leaves at their
        // fresh values.
        EXPECT_EQ(std::memcmp(&out[i], &expected[i], sizeof(PortRecord)), 0) << "record " << i;
    }
    // The two records beyond the count must still hold the fill pattern.
    const unsigned char *rest = reinterpret_cast<const unsigned char *>(&out[2]);
    for (std::size_t i = 0; i < 2 * sizeof(PortRecord); ++i)
        ASSERT_EQ(rest[i], 0xAB) << "written past the listed records";
}

TEST_F(BluetoothPorts, ListingStopsAtTheCapacity)
{
    PortRecord out[2];
    std::memset(out, 0xAB, sizeof out);
    std::int32_t count = 0;
    // With capacity 1 only the lowest-numbered port, COM3, is written, and the next record is
    // untouched.
    ASSERT_TRUE(listBluetoothPorts(backend_, out, 1, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(portTextUtf8(out[0].PortName), "COM3");
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(&out[1])[0], 0xAB);

    count = 0;
    // Zero capacity, or a null output array, is still a success, with a count of 0.
    EXPECT_TRUE(listBluetoothPorts(backend_, out, 0, &count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(listBluetoothPorts(backend_, nullptr, 4, &count));
    EXPECT_EQ(count, 0);
}

TEST_F(BluetoothPorts, ListingFailsSoTheCallerFallsBackToSerialPorts)
{
    using enum BluetoothBackend::Find;
    PortRecord out[4];
    std::int32_t count = 0;

    backend_.setUsable(false);
    // An unusable backend fails the listing without calling remembered, so the caller can fall
    // back to serial ports.
    EXPECT_FALSE(listBluetoothPorts(backend_, out, 4, &count));
    EXPECT_EQ(backend_.rememberedCalls(), 0u);
    backend_.setUsable(true);

    // An Error answer, or ten general failures in a row, also fail the listing. The count stays 0.
    backend_.scriptFinds({Error});
    EXPECT_FALSE(listBluetoothPorts(backend_, out, 4, &count));
    backend_.scriptFinds(std::vector<Find>(10, GeneralFailure));
    EXPECT_FALSE(listBluetoothPorts(backend_, out, 4, &count));
    EXPECT_EQ(count, 0);
    // A null count pointer fails even though the backend is usable.
    EXPECT_FALSE(listBluetoothPorts(backend_, out, 4, nullptr));

    // Nothing remembered is a successful, empty listing.
    backend_.scriptFinds({NoMoreItems});
    EXPECT_TRUE(listBluetoothPorts(backend_, out, 4, &count));
    EXPECT_EQ(count, 0);
}
