// The saved-port list on real files: the file layout, every list operation, the USB number rule, the
// refresh, damaged and unusable files, and two processes changing the list at once.
#include "comm/public/portlink_result.h"
#include "comm/ports/saved_port_list.h"
#include "platform/folders.h"
#include "platform/private_profile.h"
#include "tests/support/test_env.h"

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace qvr::comm;
using qvr::platform::ProfileFile;

namespace {

// Starts from freshPortRecord, so every field not set here keeps its fresh default.
// kSerialEntryText below shows those defaults as the list writes them, for example
// ReadTimeout=2000 and DeviceType=-1.
PortRecord serial(const std::string &name)
{
    PortRecord r = freshPortRecord();
    setPortText(r.PortTypeName, "COM");
    setPortText(r.PortName, name);
    r.PortType = kPortSerial;
    return r;
}

// Starts from an all-zero record, not from freshPortRecord, so unset numbers are 0 and DeviceType
// is set to -1 by hand. The handler goes to PortHander. In the file-based tests, a saved entry
// with PortHander=1 is one the refresh deletes and one findSavedPort matches by PortPath.
PortRecord usb(const std::string &number, const std::string &device, int handler = 0, const std::string &path = "")
{
    PortRecord r{};
    setPortText(r.PortTypeName, "USB");
    setPortText(r.PortName, number);
    setPortText(r.DeviceName, device);
    setPortText(r.PortPath, path);
    r.PortHander = handler;
    r.PortType = kPortUsb;
    r.DeviceType = -1;
    return r;
}

/* One hand-written entry section: PortType, PortName, PortHander, then any further lines. */
std::string entry(int index, int type, const std::string &name, int handler, const std::string &more = "")
{
    // %03d pads the index to three digits, so 7 gives "[Entry007]". The 16-byte buffer still holds
    // a four-digit index, which the limit test needs.
    char section[16];
    std::snprintf(section, sizeof section, "[Entry%03d]\n", index);
    // Extra lines go after PortHander, so a test can add keys such as DeviceName, PortPath or keys
    // the list does not know.
    return section + ("PortType=" + std::to_string(type) + "\nPortName=" + name +
                      "\nPortHander=" + std::to_string(handler) + "\n" + more);
}

// Turns a stored text field into UTF-8, so the expectations can compare plain std::string values.
std::string text(const PortText &field) { return portTextUtf8(field); }

// Every test gets a new folder and a list bound to PortLink.ini inside it. That file does not
// exist until the test writes it or the list adds a port.
class SavedPortListTest : public ::testing::Test {
protected:
    // Binary mode keeps each "\n" as one byte, so fileText comparisons are exact. The temporary
    // stream is flushed and closed at the end of the statement, before the list reads the file.
    void writeFile(const std::string &content) { std::ofstream(file, std::ios::binary) << content; }

    // Reads the raw bytes. Tests use it both for exact layout checks and to show that a failed
    // call left the file unchanged.
    std::string fileText() const
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // The first call copies at most two records and reports the full count. When more are saved,
    // the vector grows and a second call fills it all. For example, with three saved the first
    // call reports 3, the vector becomes 3 long, and the second call copies all three.
    std::vector<PortRecord> all() const
    {
        std::vector<PortRecord> out(2);
        std::int32_t count = -1;
        EXPECT_EQ(list.getSavedPorts(out.data(), static_cast<std::int32_t>(out.size()), &count), PL_OK);
        if (count > static_cast<std::int32_t>(out.size())) {
            out.resize(static_cast<std::size_t>(count));
            EXPECT_EQ(list.getSavedPorts(out.data(), count, &count), PL_OK);
        }
        // Trims the vector to the count. A negative count becomes 0, so a call that never wrote
        // the count gives an empty vector.
        out.resize(static_cast<std::size_t>(std::max(count, 0)));
        return out;
    }

    // The PortName of every entry, in file order. Most tests compare this to see order and
    // membership at once.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const PortRecord &r : all())
            out.push_back(text(r.PortName));
        return out;
    }

    // Returns 0 when stat fails. Tests compare the number before and after a call to show the file
    // was left in place.
    ino_t inode() const
    {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    // Members are built in the order they are declared, so dir must come before file and file
    // before list, which is built from it.
    fs::path dir = qvr::test::freshDir("list");
    fs::path file = dir / "PortLink.ini";
    SavedPortList list{file};
    // An empty USB-port list, passed to addSavedPort where no found USB port is needed.
    std::vector<PortRecord> noUsb;
};

// The exact entry body addSavedPort writes for serial("COM3"): every key in this order, PortType
// as a number, and no key for the Bluetooth address.
const char *const kSerialEntryText = "PortType=1\nPortName=COM3\nReadTimeout=2000\nWriteTimeout=2000\nPortHander=0\n"
                                     "PortPath=\nPortInfo=\nDeviceName=\nSerialMemorySwitch=0\nSerialSpeed=9600\n"
                                     "SerialParity=0\nSerialDataLength=8\nSerialFlowControl=0\nUSBIFType=0\n"
                                     "USBClass=0\nIFName=\nIFVersion=\nIFSoftVer=\nIFSerialNum=\nIFExtra=\n"
                                     "PRSVersion=0\nDeviceType=-1\n";

} // namespace

// The expected path is the all-users data folder, then a fixed folder, then the name of the folder
// the program runs from, then PortLink.ini. Removing that fixed folder first shows that
// addSavedPort creates every missing folder on the way before it writes.
TEST_F(SavedPortListTest, DefaultPathIsTheProgramFolderNameUnderKavel)
{
    const fs::path expected = qvr::platform::allUsersDataDir() / "KAVEL" /
                              qvr::platform::programDir().filename() / "PortLink.ini";
    ASSERT_EQ(SavedPortList::defaultPath(), expected);
    // A program folder with an empty name would drop one level from the path, and the equality
    // above would then prove less.
    ASSERT_FALSE(qvr::platform::programDir().filename().empty());
    fs::remove_all(qvr::platform::allUsersDataDir() / "KAVEL");

    SavedPortList machineList(SavedPortList::defaultPath());
    EXPECT_EQ(machineList.addSavedPort(serial("COM1"), noUsb), PL_OK) << "both folders are created";
    // ProfileFile reads the file on its own, apart from the list, so this checks what was really
    // written to disk.
    EXPECT_EQ(ProfileFile::load(expected).value("Entry000", "PortName"), "COM1");
}

TEST_F(SavedPortListTest, AddingToAFileWithoutCountWritesCountOneAndEntry000InKeyOrder)
{
    writeFile("; kept\n[Other]\nx=1\n[Main]\nVersion=2\n");
    std::int32_t count = -1;
    // A null array with capacity 0 only asks for the count. A [Main] section without PortCount
    // counts as an empty list.
    ASSERT_EQ(list.getSavedPorts(nullptr, 0, &count), PL_OK);
    EXPECT_EQ(count, 0);

    ASSERT_EQ(list.addSavedPort(serial("COM3"), noUsb), PL_OK);
    // The comment line and the unknown section stay as they were. PortCount is appended at the end
    // of [Main], and the new section goes at the end of the file.
    EXPECT_EQ(fileText(), std::string("; kept\n[Other]\nx=1\n[Main]\nVersion=2\nPortCount=1\n[Entry000]\n") +
                              kSerialEntryText);
}

TEST_F(SavedPortListTest, AnEntryReadsBackAsWrittenWithPortTypeAsText)
{
    // Every field gets a value different from its default, so a swapped or missing key would show
    // up in the byte comparison below.
    PortRecord r = serial("COM7");
    r.ReadTimeout = 150;
    r.WriteTimeout = -1;
    r.SerialMemorySwitch = 3;
    r.SerialSpeed = 115200;
    r.SerialParity = 2;
    r.SerialDataLength = 7;
    r.SerialFlowControl = 1;
    r.USBIFType = 4;
    r.USBClass = 1;
    r.PRSVersion = 2;
    r.DeviceType = 2;
    setPortText(r.PortPath, u"pipe://x");
    setPortText(r.PortInfo, u"00:11:22:AA:BB:CC");
    // The device name holds a non-ASCII letter and a character outside the Basic Multilingual
    // Plane. This checks that two-unit UTF-16 text survives the trip through the file.
    setPortText(r.DeviceName, u"QV-R\u00E9 \U0001F600");
    setPortText(r.IFName, u"if");
    setPortText(r.IFVersion, u"1.0A");
    setPortText(r.IFSoftVer, u"2.01");
    setPortText(r.IFSerialNum, u"SN1");
    setPortText(r.IFExtra, u"extra");
    setPortText(r.BtAddress, u"01:02:03:04:05:06");
    ASSERT_EQ(list.addSavedPort(r, noUsb), PL_OK);

    PortRecord back = freshPortRecord();
    ASSERT_EQ(list.getSavedPort(0, &back), PL_OK);
    // The type text comes back as the stored number "1", not as "COM".
    EXPECT_EQ(text(back.PortTypeName), "1");
    EXPECT_EQ(back.PortType, kPortSerial);
    EXPECT_EQ(text(back.BtAddress), "") << "the Bluetooth address is not stored";
    EXPECT_EQ(fileText().find("01:02:03"), std::string::npos);
    // The expected record is changed to match what the list gives back: PortType as text, and no
    // address. After that the whole struct can be compared in one go.
    setPortText(r.PortTypeName, "1");
    setPortText(r.BtAddress, "");
    // memcmp compares every byte, including unused tails of the text buffers. Both records started
    // from freshPortRecord before their fields were set.
    EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0) << "every other field survives the round trip";
}

TEST_F(SavedPortListTest, AbsentKeysReadAsMinusOneAndEmpty)
{
    writeFile("[Main]\nPortCount=1\n[Entry000]\nPortName=COM2\n");
    // freshPortRecord starts with values such as ReadTimeout 2000, so reading -1 shows each absent
    // key is overwritten with -1, not left as it was.
    PortRecord r = freshPortRecord();
    ASSERT_EQ(list.getSavedPort(0, &r), PL_OK);
    EXPECT_EQ(text(r.PortName), "COM2");
    EXPECT_EQ(text(r.PortTypeName), "");
    for (std::int32_t value : {r.PortType, r.ReadTimeout, r.WriteTimeout, r.PortHander, r.SerialMemorySwitch,
                               r.SerialSpeed, r.SerialParity, r.SerialDataLength, r.SerialFlowControl,
                               r.USBIFType, r.USBClass, r.PRSVersion, r.DeviceType})
        EXPECT_EQ(value, -1);
}

TEST_F(SavedPortListTest, GetSavedPortsReportsTheFullCountAndCopiesOnlyTheCapacity)
{
    for (const char *name : {"COM1", "COM2", "COM3"})
        ASSERT_EQ(list.addSavedPort(serial(name), noUsb), PL_OK);

    // The third slot holds a marker, to prove that nothing is written past the capacity given.
    PortRecord out[3];
    setPortText(out[2].PortName, "untouched");
    std::int32_t count = -1;
    ASSERT_EQ(list.getSavedPorts(out, 2, &count), PL_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(text(out[0].PortName), "COM1");
    EXPECT_EQ(text(out[1].PortName), "COM2");
    EXPECT_EQ(text(out[2].PortName), "untouched");

    // A zero or negative capacity copies nothing but still reports the full count.
    for (std::int32_t capacity : {0, -5}) {
        count = -1;
        ASSERT_EQ(list.getSavedPorts(out, capacity, &count), PL_OK);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(text(out[2].PortName), "untouched");
    }
    EXPECT_EQ(list.getSavedPorts(nullptr, 3, &count), PL_OK) << "no array: only the count";
    // A missing count pointer is an argument error even when an array is given.
    EXPECT_EQ(list.getSavedPorts(out, 3, nullptr), PL_ERR_ARGUMENT);
    EXPECT_EQ(names(), (std::vector<std::string>{"COM1", "COM2", "COM3"}));
}

TEST_F(SavedPortListTest, GetSavedPortAcceptsOnlyIndexesInsideTheList)
{
    PortRecord r{};
    // The valid indexes run from 0 to count minus 1. With no entries saved, every index fails.
    EXPECT_EQ(list.getSavedPort(0, &r), PL_ERR_FAILURE) << "empty list";
    ASSERT_EQ(list.addSavedPort(serial("COM1"), noUsb), PL_OK);
    ASSERT_EQ(list.addSavedPort(serial("COM2"), noUsb), PL_OK);
    for (std::int32_t index : {-1, 2, 1000})
        EXPECT_EQ(list.getSavedPort(index, &r), PL_ERR_FAILURE) << index;
    // A null output is an argument error, separate from an index out of range.
    EXPECT_EQ(list.getSavedPort(1, nullptr), PL_ERR_ARGUMENT);
    ASSERT_EQ(list.getSavedPort(1, &r), PL_OK);
    EXPECT_EQ(text(r.PortName), "COM2");
}

TEST_F(SavedPortListTest, FindSavedPortMatchesByTypeAndName)
{
    // The type numbers given to entry() match the port types as these cases find them: 1 serial, 2
    // parallel, 3 USB, 4 network. Entries 3, 4 and 6 test the three kinds of USB entry: with a
    // model, a service entry (handler 1), and a direct entry without a name.
    writeFile("[Main]\nPortCount=7\n" + entry(0, 2, "LPT1", 0) + entry(1, 1, "", 0) + entry(2, 1, "COM3", 0) +
              entry(3, 3, "002", 0, "DeviceName=QV-R10\nPortPath=\\\\?\\usb#direct\n") +
              entry(4, 3, "", 1, "PortPath=\\\\?\\usb#vid_ffa1\n") + entry(5, 4, "127.0.0.5", 0) +
              entry(6, 3, "", 0, "PortPath=\\\\?\\usb#nameless\n"));
    // Each case searches with one record and expects an index, or -1. Names match without regard
    // to case, and the type must match too. A USB entry with a name also needs the same model. A
    // service entry is found by its path, and the saved entry's PortHander decides this, since
    // these search records all have handler 0.
    const struct {
        const char *name;
        PortRecord record;
        std::int32_t expected;
    } cases[] = {
        {"same serial name", serial("COM3"), 2},
        {"serial name ignoring case", serial("com3"), 2},
        {"unknown serial name", serial("COM4"), -1},
        {"an empty saved name never matches", serial(""), -1},
        {"same name, other type", [] { PortRecord r = serial("LPT1"); return r; }(), -1},
        {"parallel", [] { PortRecord r = serial("lpt1"); r.PortType = kPortParallel; return r; }(), 0},
        {"network", [] { PortRecord r = serial("127.0.0.5"); r.PortType = kPortNetwork; return r; }(), 5},
        {"USB name and model", usb("002", "qv-r10"), 3},
        {"USB with another model", usb("002", "QV-R20"), -1},
        {"USB without the model", usb("002", ""), -1},
        {"service USB port by path", usb("", "", 0, "\\\\?\\USB#VID_FFA1"), 4},
        {"service USB port, other path", usb("", "", 0, "\\\\?\\usb#vid_0000"), -1},
        {"a direct USB port is not found by its path", usb("", "", 0, "\\\\?\\usb#direct"), -1},
        {"nor is one without a name", usb("", "", 0, "\\\\?\\usb#nameless"), -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(list.findSavedPort(c.record), c.expected) << c.name;
}

TEST_F(SavedPortListTest, UpdateSavedPortOverwritesAnEntryInsideTheList)
{
    ASSERT_EQ(list.addSavedPort(serial("COM1"), noUsb), PL_OK);
    ASSERT_EQ(list.addSavedPort(serial("COM2"), noUsb), PL_OK);
    // Kept so that failed updates can be shown to leave the file untouched byte for byte.
    const std::string before = fileText();
    // With two entries, only index 0 and 1 are valid, so -1 and 2 both fail before anything is
    // written.
    for (std::int32_t index : {-1, 2})
        EXPECT_EQ(list.updateSavedPort(index, serial("COM9")), PL_ERR_FAILURE) << index;
    EXPECT_EQ(fileText(), before);

    PortRecord changed = serial("COM2");
    changed.SerialSpeed = 38400;
    // Overwrites entry 1 in place. names() then shows that the order and the count did not change.
    ASSERT_EQ(list.updateSavedPort(1, changed), PL_OK);
    PortRecord back{};
    ASSERT_EQ(list.getSavedPort(1, &back), PL_OK);
    EXPECT_EQ(back.SerialSpeed, 38400);
    EXPECT_EQ(names(), (std::vector<std::string>{"COM1", "COM2"}));
}

TEST_F(SavedPortListTest, UpdatedUsbRecordKeepsItsStoredNumberOrGetsANewOne)
{
    // Only USB entries without a model name take a number: "002" of a QV-R10 does not.
    writeFile("[Main]\nPortCount=4\n" + entry(0, 3, "001", 0) + entry(1, 3, "002", 0, "DeviceName=QV-R10\n") +
              entry(2, 1, "COM1", 0) + entry(3, 3, "007", 1, "PortPath=\\\\?\\usb#a\n"));
    // Each case updates one index and checks the name stored there. A record found at that same
    // index keeps the number it had, or takes the stored number when found by path (007). A record
    // not found, or found at another index, is given a new number. Here that is 002, because 001
    // belongs to the entry with no model and the 002 of the entry with a model does not count.
    const struct {
        const char *name;
        std::int32_t index;
        PortRecord record;
        const char *storedName;
    } cases[] = {
        {"found at this index", 1, usb("002", "qv-r10"), "002"},
        {"found through its service path", 3, usb("", "", 1, "\\\\?\\USB#A"), "007"},
        {"not in the list", 2, usb("555", "QV-X"), "002"},
        {"found, but at another index", 2, usb("001", ""), "002"},
    };
    for (const auto &c : cases) {
        const std::string before = fileText();
        ASSERT_EQ(list.updateSavedPort(c.index, c.record), PL_OK) << c.name;
        PortRecord back{};
        ASSERT_EQ(list.getSavedPort(c.index, &back), PL_OK);
        EXPECT_EQ(text(back.PortName), c.storedName) << c.name;
        // The device name is stored as given, whichever number is chosen.
        EXPECT_EQ(text(back.DeviceName), text(c.record.DeviceName)) << c.name;
        // Puts the file back, so each case starts from the same four entries.
        writeFile(before);
    }

    // With 001 and 002 both taken by nameless USB entries the next number is 003.
    writeFile("[Main]\nPortCount=3\n" + entry(0, 3, "001", 0) + entry(1, 3, "002", 0) + entry(2, 1, "COM1", 0));
    ASSERT_EQ(list.updateSavedPort(2, usb("", "QV-X")), PL_OK);
    EXPECT_EQ(names(), (std::vector<std::string>{"001", "002", "003"}));
}

TEST_F(SavedPortListTest, AddSavedPortOverwritesAFoundEntryOrAppends)
{
    ASSERT_EQ(list.addSavedPort(serial("COM1"), noUsb), PL_OK);
    ASSERT_EQ(list.addSavedPort(serial("COM2"), noUsb), PL_OK);
    // Found without regard to case, so entry 0 is overwritten. The stored name takes the new
    // spelling "com1", and no third entry is added.
    PortRecord again = serial("com1");
    again.SerialSpeed = 19200;
    ASSERT_EQ(list.addSavedPort(again, noUsb), PL_OK);

    const std::vector<PortRecord> ports = all();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(text(ports[0].PortName), "com1");
    EXPECT_EQ(ports[0].SerialSpeed, 19200);
    EXPECT_EQ(ProfileFile::load(file).integer("Main", "PortCount", -1), 2);
}

TEST_F(SavedPortListTest, AddedDirectUsbPortTakesItsIdentityFromTheUsbPortList)
{
    // Two enumerated USB ports, numbered 001 and 002. Each has its own PortInfo and a USBClass
    // equal to its position, so a copied value shows which port was used.
    auto enumerated = [] {
        std::vector<PortRecord> ports(2);
        for (int i = 0; i < 2; ++i) {
            ports[i] = usb("00" + std::to_string(i + 1), "QV-R10");
            setPortText(ports[i].PortInfo, "\\\\?\\usb#device" + std::to_string(i + 1));
            ports[i].USBClass = i;
        }
        return ports;
    };
    // For a direct USB record, number 002 copies PortInfo and USBClass from the second enumerated
    // port, whose own name is also 002. Number 009 copies nothing. In both cases the USB-port list
    // is emptied. A service USB record or a serial record leaves the list as it was and copies
    // nothing.
    const struct {
        const char *name;
        PortRecord record;
        const char *portInfo;
        int usbClass;
        bool listEmptied;
    } cases[] = {
        {"second position", usb("002", "QV-R10"), "\\\\?\\usb#device2", 1, true},
        {"no such position", usb("009", "QV-R10"), "", 0, true},
        {"port service USB port", usb("002", "QV-R10", 1, "pipe://x"), "", 0, false},
        {"serial port", serial("COM1"), "", 0, false},
    };
    for (const auto &c : cases) {
        // Starting with no file makes the added port entry 0, whichever case runs.
        fs::remove(file);
        // A new list for every case, because addSavedPort may empty the one it gets.
        std::vector<PortRecord> usbPorts = enumerated();
        ASSERT_EQ(list.addSavedPort(c.record, usbPorts), PL_OK) << c.name;
        EXPECT_EQ(usbPorts.empty(), c.listEmptied) << c.name;
        PortRecord back{};
        ASSERT_EQ(list.getSavedPort(0, &back), PL_OK) << c.name;
        EXPECT_EQ(text(back.PortInfo), c.portInfo) << c.name;
        EXPECT_EQ(back.USBClass, c.usbClass) << c.name;
    }
}

TEST_F(SavedPortListTest, RemovingTheMiddleOfThreeMovesTheLastUp)
{
    PortRecord third = serial("COM3");
    third.SerialSpeed = 4800;
    setPortText(third.DeviceName, "QV-R3");
    ASSERT_EQ(list.addSavedPort(serial("COM1"), noUsb), PL_OK);
    ASSERT_EQ(list.addSavedPort(serial("COM2"), noUsb), PL_OK);
    ASSERT_EQ(list.addSavedPort(third, noUsb), PL_OK);

    // The middle entry is found without regard to case. The last entry then moves into Entry001
    // with all its keys, and Entry002 is deleted.
    ASSERT_EQ(list.removeSavedPort(serial("com2")), PL_OK);
    const ProfileFile p = ProfileFile::load(file);
    EXPECT_EQ(p.integer("Main", "PortCount", -1), 2);
    EXPECT_EQ(p.value("Entry001", "PortName"), "COM3");
    EXPECT_EQ(p.integer("Entry001", "SerialSpeed", -1), 4800);
    EXPECT_EQ(p.value("Entry001", "DeviceName"), "QV-R3");
    EXPECT_FALSE(p.hasSection("Entry002"));

    // Removing the rest one by one leaves no entry sections at all, not just a count of 0.
    ASSERT_EQ(list.removeSavedPort(serial("COM3")), PL_OK);
    ASSERT_EQ(list.removeSavedPort(serial("COM1")), PL_OK);
    EXPECT_TRUE(names().empty());
    EXPECT_FALSE(ProfileFile::load(file).hasSection("Entry000"));
}

TEST_F(SavedPortListTest, RemovingAnUnknownPortChangesNothing)
{
    ASSERT_EQ(list.addSavedPort(serial("COM1"), noUsb), PL_OK);
    const std::string before = fileText();
    const ino_t node = inode();
    // An unknown port gives PL_ERR_NOT_SAVED, not a general failure, for both a serial record and
    // a USB record without a name.
    EXPECT_EQ(list.removeSavedPort(serial("COM2")), PL_ERR_NOT_SAVED);
    EXPECT_EQ(list.removeSavedPort(usb("001", "")), PL_ERR_NOT_SAVED);
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(inode(), node) << "nothing to change: the file is not rewritten";
}

TEST_F(SavedPortListTest, RefreshDeletesPortServiceEntriesAndTheRestMoveUpWithTheirData)
{
    const std::string first = entry(0, 1, "COM1", 0);
    // Entries 1, 2 and 4 have PortHander=1 and are deleted by the refresh, whatever their type.
    // COM4 moves from Entry003 to Entry001 and takes its unknown key Note with it.
    writeFile("[Main]\nPortCount=5\n" + first + entry(1, 3, "001", 1, "PRSVersion=3\n") +
              entry(2, 4, "tcp://x", 1, "PRSVersion=2\n") + entry(3, 1, "COM4", 0, "SerialSpeed=1200\nNote=mine\n") +
              entry(4, 3, "009", 1));
    ASSERT_EQ(list.refresh(), PL_OK);

    const ProfileFile p = ProfileFile::load(file);
    EXPECT_EQ(p.integer("Main", "PortCount", -1), 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"COM1", "COM4"}));
    EXPECT_EQ(p.integer("Entry001", "SerialSpeed", -1), 1200);
    EXPECT_EQ(p.value("Entry001", "Note"), "mine") << "an unknown key moves with its entry";
    // With a default of 0, a leftover PRSVersion of 3 or a missing key would each read differently
    // from the expected -1.
    EXPECT_EQ(p.integer("Entry001", "PRSVersion", 0), -1) << "nothing of a deleted entry is left";
    for (const char *gone : {"Entry002", "Entry003", "Entry004"})
        EXPECT_FALSE(p.hasSection(gone)) << gone;
    // Entry000 did not move, so its original text is still in the file, with no keys added.
    EXPECT_NE(fileText().find(first), std::string::npos) << "an entry that did not move is not rewritten";

    const ino_t node = inode();
    ASSERT_EQ(list.refresh(), PL_OK);
    EXPECT_EQ(inode(), node) << "nothing to delete: the file is not rewritten";
}

TEST_F(SavedPortListTest, AddAndRemoveRunTheRefreshFirst)
{
    // COM1 is a service entry, so the refresh inside addSavedPort deletes it before COM5 is
    // appended after COM2.
    writeFile("[Main]\nPortCount=2\n" + entry(0, 1, "COM1", 1) + entry(1, 1, "COM2", 0));
    ASSERT_EQ(list.addSavedPort(serial("COM5"), noUsb), PL_OK);
    EXPECT_EQ(names(), (std::vector<std::string>{"COM2", "COM5"}));

    // This time COM2 is the service entry. The refresh deletes it, so the search finds nothing,
    // yet the deletion is still saved.
    writeFile("[Main]\nPortCount=2\n" + entry(0, 1, "COM1", 0) + entry(1, 1, "COM2", 1));
    EXPECT_EQ(list.removeSavedPort(serial("COM2")), PL_ERR_NOT_SAVED);
    EXPECT_EQ(names(), (std::vector<std::string>{"COM1"})) << "the refresh is written even when nothing is found";
}

TEST_F(SavedPortListTest, ACountLargerThanTheEntriesCountsOnlyThoseThere)
{
    // The list counts only the sections that are really there, so a PortCount of 10 gives two
    // entries. Index 2 and index 5 both fail.
    writeFile("[Main]\nPortCount=10\n" + entry(0, 1, "COM1", 0) + entry(1, 1, "COM2", 0));
    EXPECT_EQ(names(), (std::vector<std::string>{"COM1", "COM2"}));
    PortRecord r{};
    EXPECT_EQ(list.getSavedPort(2, &r), PL_ERR_FAILURE);
    EXPECT_EQ(list.updateSavedPort(5, serial("COM5")), PL_ERR_FAILURE);

    // The add goes to Entry002 and rewrites PortCount to the real number of entries, 3.
    ASSERT_EQ(list.addSavedPort(serial("COM3"), noUsb), PL_OK);
    EXPECT_EQ(names(), (std::vector<std::string>{"COM1", "COM2", "COM3"}));
    EXPECT_EQ(ProfileFile::load(file).integer("Main", "PortCount", -1), 3);
}

TEST_F(SavedPortListTest, AMissingSectionEndsTheListAndWhatFollowsIsKept)
{
    const std::string orphan = entry(2, 1, "COM3", 0, "Note=orphan\n");
    // Entry001 is missing, so the list ends after Entry000 even though PortCount says 3. Entry002
    // is outside the list and its text is kept as it is.
    writeFile("[Main]\nPortCount=3\n" + entry(0, 1, "COM1", 0) + orphan);
    EXPECT_EQ(names(), (std::vector<std::string>{"COM1"}));
    ASSERT_EQ(list.addSavedPort(serial("COM2"), noUsb), PL_OK);
    EXPECT_EQ(names(), (std::vector<std::string>{"COM1", "COM2"}));
    EXPECT_NE(fileText().find(orphan), std::string::npos);
}

TEST_F(SavedPortListTest, AStaleSectionPastTheEndIsReplacedWholeWhenAppending)
{
    // Entry001 lies beyond PortCount=1. Appending replaces the whole section, so none of its old
    // keys such as Stale or SerialSpeed=300 remain.
    writeFile("[Main]\nPortCount=1\n" + entry(0, 1, "COM1", 0) + entry(1, 1, "OLD", 0, "Stale=1\nSerialSpeed=300\n"));
    ASSERT_EQ(list.addSavedPort(serial("COM2"), noUsb), PL_OK);
    const ProfileFile p = ProfileFile::load(file);
    EXPECT_EQ(p.value("Entry001", "PortName"), "COM2");
    EXPECT_EQ(p.integer("Entry001", "SerialSpeed", -1), 9600);
    EXPECT_FALSE(p.value("Entry001", "Stale"));
}

TEST_F(SavedPortListTest, GarbageValuesNeverRejectAnEntry)
{
    const std::string overlong(1000, 'x');
    std::string euros;
    for (int i = 0; i < 300; ++i)
        euros += "\xE2\x82\xAC";
    // A count that is negative, not a number, or empty gives an empty list, even though Entry000
    // exists.
    for (const char *count : {"-5", "abc", ""}) {
        writeFile(std::string("[Main]\nPortCount=") + count + "\n" + entry(0, 1, "COM1", 0));
        EXPECT_TRUE(names().empty()) << "PortCount " << count;
    }
    // Entry000 tests how bad values are read. A type of " 1x" has its leading space dropped and
    // reads as the text "1x" and the number 1. "19200baud" reads as 19200. "abc" reads as 0, not
    // as the -1 of an absent key. Text longer than 259 units is cut short. A line without '=' that
    // holds invalid bytes is skipped.
    writeFile("[Main]\nPortCount=2\n[Entry000]\nPortType= 1x\nPortName=" + overlong + "\nReadTimeout=abc\n"
              "SerialSpeed=19200baud\nDeviceName=" + euros + "\n\xFF\xFE garbage line\n[Entry001]\n");
    const std::vector<PortRecord> ports = all();
    ASSERT_EQ(ports.size(), 2u) << "an empty section is still an entry";
    EXPECT_EQ(text(ports[0].PortTypeName), "1x");
    EXPECT_EQ(ports[0].PortType, 1);
    EXPECT_EQ(text(ports[0].PortName), overlong.substr(0, 259));
    EXPECT_EQ(ports[0].ReadTimeout, 0);
    EXPECT_EQ(ports[0].SerialSpeed, 19200);
    // The limit counts UTF-16 units after decoding. So 300 three-byte UTF-8 characters give 259
    // characters, not 259 bytes.
    EXPECT_EQ(portTextView(ports[0].DeviceName), std::u16string(259, u'\u20AC'));
    // An empty section still counts as an entry, with every field read as absent.
    EXPECT_EQ(ports[1].PortType, -1);
    EXPECT_EQ(text(ports[1].PortName), "");
}

TEST_F(SavedPortListTest, TheListHoldsAtMostMaxPortsEntries)
{
    std::string content = "[Main]\nPortCount=5000\n";
    // Writes one section more than kMaxPorts, each named COM followed by its index, under a
    // PortCount far above the limit. This shows the limit caps both the count and the sections.
    for (int i = 0; i <= SavedPortList::kMaxPorts; ++i)
        content += entry(i, 1, "COM" + std::to_string(i), 0);
    writeFile(content);

    std::int32_t count = -1;
    ASSERT_EQ(list.getSavedPorts(nullptr, 0, &count), PL_OK);
    EXPECT_EQ(count, SavedPortList::kMaxPorts);
    EXPECT_EQ(list.findSavedPort(serial("COM1000")), -1) << "past the limit";
    // With the list full, a new port is refused. An existing port can still be updated in place.
    EXPECT_EQ(list.addSavedPort(serial("COM99999"), noUsb), PL_ERR_FAILURE) << "no room for a new port";
    EXPECT_EQ(list.findSavedPort(serial("COM99999")), -1);
    EXPECT_EQ(list.addSavedPort(serial("COM999"), noUsb), PL_OK) << "an existing port is still updated";
    // Removing one entry frees a place, and the next new port takes the last index, kMaxPorts - 1.
    ASSERT_EQ(list.removeSavedPort(serial("COM999")), PL_OK);
    EXPECT_EQ(list.addSavedPort(serial("COM99999"), noUsb), PL_OK);
    EXPECT_EQ(list.findSavedPort(serial("COM99999")), SavedPortList::kMaxPorts - 1);
}

TEST_F(SavedPortListTest, AnUnusableFileReadsEmptyAndIsNeverWritten)
{
    // Two paths that cannot be a file: one goes through a regular file as if it were a folder, the
    // other is a folder standing where the list file should be.
    std::ofstream(dir / "plain") << "a file, not a folder";
    fs::create_directory(dir / "PortLink.ini"); // a folder in the list file's place
    for (const fs::path &unusable : {dir / "plain" / "sub" / "PortLink.ini", dir / "PortLink.ini"}) {
        SavedPortList broken(unusable);
        std::int32_t count = -1;
        EXPECT_EQ(broken.getSavedPorts(nullptr, 0, &count), PL_OK);
        EXPECT_EQ(count, 0);
        PortRecord r{};
        EXPECT_EQ(broken.getSavedPort(0, &r), PL_ERR_FAILURE);
        EXPECT_EQ(broken.findSavedPort(serial("COM1")), -1);
        EXPECT_EQ(broken.updateSavedPort(0, serial("COM1")), PL_ERR_FAILURE);
        // The USB-port list is used up even though the add fails, so a caller cannot rely on it
        // afterwards.
        std::vector<PortRecord> usbPorts(1, usb("001", "QV-R10"));
        EXPECT_EQ(broken.addSavedPort(usb("001", "QV-R10"), usbPorts), PL_ERR_FAILURE);
        EXPECT_TRUE(usbPorts.empty()) << "the USB-port list is used up all the same";
        EXPECT_EQ(broken.removeSavedPort(serial("COM1")), PL_ERR_NOT_SAVED);
        EXPECT_EQ(broken.refresh(), PL_OK);
    }
    // The folder is still there and empty, and no sub folder was made inside the regular file.
    // Nothing was written.
    EXPECT_TRUE(fs::is_directory(dir / "PortLink.ini"));
    EXPECT_TRUE(fs::is_empty(dir / "PortLink.ini"));
    EXPECT_FALSE(fs::exists(dir / "plain" / "sub"));

    // An empty path behaves like an unusable file: reads are empty and adds fail.
    SavedPortList nowhere{fs::path()};
    std::int32_t count = -1;
    EXPECT_EQ(nowhere.getSavedPorts(nullptr, 0, &count), PL_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(nowhere.addSavedPort(serial("COM1"), noUsb), PL_ERR_FAILURE);
}

TEST_F(SavedPortListTest, TwoProcessesChangingTheListAtOnceLeaveItConsistent)
{
    // Each process adds its own names, A0 to A39 or B0 to B39, with SerialSpeed 1000 plus the
    // index. After every odd index it removes the even one before it. So only the odd names, 20
    // for each process, should remain.
    constexpr int kRounds = 40;
    // Each process adds its ports one by one and removes every even one after the next was added.
    auto work = [&](const std::string &tag) {
        SavedPortList mine(file);
        std::vector<PortRecord> none;
        for (int i = 0; i < kRounds; ++i) {
            PortRecord r = serial(tag + std::to_string(i));
            r.SerialSpeed = 1000 + i;
            // The two return codes show, in the exit status, which step failed.
            if (mine.addSavedPort(r, none) != PL_OK)
                return 1;
            if (i % 2 == 1 && mine.removeSavedPort(serial(tag + std::to_string(i - 1))) != PL_OK)
                return 2;
        }
        return 0;
    };
    // Each child waits on the pipe until read returns end of file. That only happens once every
    // copy of the write end is closed: each child closes its own copy, and the parent closes its
    // copy after both forks. So both children start together.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t children[2];
    const char *tags[2] = {"A", "B"};
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            ::close(gate[1]);
            char byte;
            while (::read(gate[0], &byte, 1) > 0) {
            } // both start together once the gate closes
            ::_exit(work(tags[c]));
        }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    std::set<std::string> expected;
    for (const char *tag : tags)
        for (int i = 1; i < kRounds; i += 2)
            expected.insert(tag + std::to_string(i));
    const std::vector<PortRecord> ports = all();
    std::set<std::string> found;
    for (const PortRecord &r : ports) {
        const std::string name = text(r.PortName);
        // The speed must match the number in the name. This shows that each entry's keys came from
        // one write, not from a mix of the two processes.
        EXPECT_EQ(r.SerialSpeed, 1000 + std::stoi(name.substr(1))) << name;
        EXPECT_EQ(r.PortType, kPortSerial) << name;
        found.insert(name);
    }
    // The vector size and the set size agree only if no name appears twice.
    EXPECT_EQ(ports.size(), expected.size()) << "no entry twice";
    EXPECT_EQ(found, expected);
    const ProfileFile p = ProfileFile::load(file);
    EXPECT_EQ(p.integer("Main", "PortCount", -1), static_cast<int>(expected.size()));
    char after[16];
    // %03zu pads to three digits, so with 40 entries there must be no Entry040 left past the end.
    std::snprintf(after, sizeof after, "Entry%03zu", expected.size());
    EXPECT_FALSE(p.hasSection(after));
}
