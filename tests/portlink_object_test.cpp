// The library object's own rules with the scripted I/O library: status translation and the model
// flags, the open parameters, the USB class retry and plug events, reconnecting writes, and an
// unusable I/O library.
#include "comm/link/direct_comm.h"
#include "tests/portlink_test_support.h"
#include "tests/support/test_env.h"

#include <cstdio>
#include <cstring>
#include <ostream>

#include <gtest/gtest.h>

using namespace qvr::comm;
using qvr::platform::Deadline;
using qvr::test::Bytes;
using qvr::test::FakeIo;
using qvr::test::StatusLog;

namespace {

// Each test starts from a reset of the process-wide scripted I/O library, then makes a link that
// loads it, then clears the status log. The reset comes before makeLink so that counts and scripts
// from earlier tests do not carry over.
class ObjectLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        io().reset();
        made_ = qvr::test::makeLink(FakeIo::path());
        StatusLog::instance().clear();
    }

    static const FakeIo &io() { return FakeIo::instance(); }
    CPortLink &link() { return *made_.link; }

    // Takes the record by value, so SelectPort receives the address of this copy.
    std::uint32_t open(PortRecord port)
    {
        EXPECT_EQ(link().SelectPort(&port), PL_OK);
        return link().Open(false);
    }
    // A serial port COM1 whose DeviceName names the model; the tests below show that the model
    // decides how status is translated and which requests are written.
    std::uint32_t openSerial(const char *deviceName)
    {
        PortRecord port = qvr::test::serialPort("COM1");
        setPortText(port.DeviceName, std::string_view(deviceName));
        return open(port);
    }
    // Returns whatever text LastOpenError wrote into the 512-byte buffer.
    std::string lastOpenError()
    {
        char text[512];
        link().LastOpenError(text, sizeof text);
        return text;
    }

    qvr::test::LinkUnderTest made_;
};

// ---- status translation and model flags ----

struct StatusCase {
    // Model name; an empty string stands for a device with no model of its own.
    const char *deviceName;
    // Passed to SetPrinterSeries after the open.
    bool printerSeries;
    // The four status bytes given to TranslateStatus.
    std::uint8_t s[4];
    // The code TranslateStatus must return.
    std::int32_t expected;
};

// Names each case in the test output, for example "RK-VB10:00040000" or "plain+series:00000400".
std::ostream &operator<<(std::ostream &out, const StatusCase &c)
{
    char bytes[16];
    std::snprintf(bytes, sizeof bytes, "%02X%02X%02X%02X", c.s[0], c.s[1], c.s[2], c.s[3]);
    return out << (*c.deviceName ? c.deviceName : "plain") << (c.printerSeries ? "+series" : "") << ":" << bytes;
}

class TranslateStatus : public ObjectLink, public ::testing::WithParamInterface<StatusCase> {};

// The open comes first because the model flags are derived at open; SetPrinterSeries is applied
// after it.
TEST_P(TranslateStatus, GivesTheFirstCodeThatApplies)
{
    const StatusCase &c = GetParam();
    ASSERT_EQ(openSerial(c.deviceName), PL_OK);
    link().SetPrinterSeries(c.printerSeries ? 1 : 0);
    EXPECT_EQ(link().TranslateStatus(c.s), c.expected);
}

// The same bytes give different codes by model. 00 04 00 00 gives 0 for a plain device but 22 for
// RK-VB10. 00 00 08 00 gives 7 for a plain device but 0 for RK-W100. 00 00 04 00 gives 0 with the
// series flag but 7 for RK-W100.
INSTANTIATE_TEST_SUITE_P(
    Table, TranslateStatus,
    ::testing::Values(StatusCase{"", false, {0x10, 0x00, 0x00, 0x00}, 0},
                      StatusCase{"", false, {0x18, 0x00, 0x00, 0x00}, 16},
                      StatusCase{"", false, {0x38, 0x00, 0x00, 0x00}, 6},
                      StatusCase{"", false, {0x10, 0x20, 0x0C, 0x00}, 3},
                      StatusCase{"", false, {0x00, 0x40, 0x00, 0x00}, 5},
                      StatusCase{"", false, {0x00, 0x00, 0x08, 0x00}, 7},
                      StatusCase{"", false, {0x00, 0x08, 0x00, 0x00}, 9},
                      StatusCase{"", false, {0x40, 0x00, 0x00, 0x00}, 14},
                      StatusCase{"", false, {0x00, 0x00, 0x02, 0x00}, 18},
                      StatusCase{"", false, {0x00, 0x04, 0x01, 0x00}, 17},
                      StatusCase{"", false, {0x00, 0x04, 0x00, 0x00}, 0},
                      StatusCase{"", false, {0x00, 0x00, 0x00, 0x01}, 0},
                      StatusCase{"RK-VB10", false, {0x00, 0x04, 0x00, 0x00}, 22},
                      StatusCase{"RK-VB10", false, {0x00, 0x00, 0x00, 0x01}, 17},
                      StatusCase{"RK-VB10", false, {0x00, 0x0C, 0x00, 0x00}, 22},
                      StatusCase{"RK-W100", false, {0x00, 0x00, 0x08, 0x00}, 0},
                      StatusCase{"RK-W100", false, {0x00, 0x00, 0x04, 0x00}, 7},
                      StatusCase{"RK-W100", false, {0x00, 0x00, 0x01, 0x00}, 18},
                      StatusCase{"", true, {0x00, 0x00, 0x04, 0x00}, 0},
                      StatusCase{"", true, {0x00, 0x00, 0x08, 0x00}, 7},
                      StatusCase{"", true, {0x00, 0x00, 0x02, 0x00}, 18}));

// A model and the exact bytes EnableStatusBack(true) must write after opening it.
struct StatusBackCase {
    const char *deviceName;
    // The test expects the open itself to write nothing, so these bytes are all that the scripted
    // library recorded.
    Bytes written; // by EnableStatusBack(true)
};

std::ostream &operator<<(std::ostream &out, const StatusBackCase &c)
{
    return out << (*c.deviceName ? c.deviceName : "plain");
}

class EnableStatusBack : public ObjectLink, public ::testing::WithParamInterface<StatusBackCase> {};

// SetUp resets the scripted library, so written() holds only the bytes of this open and this call.
TEST_P(EnableStatusBack, WritesTheRequestsOfTheModel)
{
    ASSERT_EQ(openSerial(GetParam().deviceName), PL_OK);
    EXPECT_EQ(link().EnableStatusBack(true), PL_OK);
    EXPECT_EQ(io().written(), GetParam().written);
}

// The plain model writes 7 bytes. RK-LA and RK-XB2 write only the first 3. XRK-MB adds 3 more
// bytes after the plain 7, and RK-VC3 adds 4 more.
INSTANTIATE_TEST_SUITE_P(
    Models, EnableStatusBack,
    ::testing::Values(StatusBackCase{"", {0x1D, 0x61, 0xFF, 0x10, 0x14, 0x07, 0x01}},
                      StatusBackCase{"RK-LA", {0x1D, 0x61, 0xFF}},
                      StatusBackCase{"RK-XB2", {0x1D, 0x61, 0xFF}},
                      StatusBackCase{"XRK-MB", {0x1D, 0x61, 0xFF, 0x10, 0x14, 0x07, 0x01, 0x1D, 0x6A, 0xFF}},
                      StatusBackCase{"RK-VC3", {0x1D, 0x61, 0xFF, 0x10, 0x14, 0x07, 0x01, 0x10, 0x14, 0x07, 0x05}}));

// The flags of one open must not carry over into the next. The RK-VB10 fault code, and RK-LA's
// short request, both end when a plain device is opened.
TEST_F(ObjectLink, ModelFlagsAreDerivedAfreshAtEachOpen)
{
    const std::uint8_t extendedFault[] = {0x00, 0x04, 0x00, 0x00};
    ASSERT_EQ(openSerial("RK-VB10"), PL_OK);
    EXPECT_EQ(link().TranslateStatus(extendedFault), 22);
    ASSERT_EQ(link().Close(), PL_OK);

    // The same bytes that gave 22 for RK-VB10 must give 0 for a plain device.
    ASSERT_EQ(openSerial(""), PL_OK); // another device: the previous model's flags must not apply
    EXPECT_EQ(link().TranslateStatus(extendedFault), 0);
    EXPECT_EQ(link().EnableStatusBack(false), PL_OK);
    EXPECT_EQ(io().written(), (Bytes{0x1D, 0x61, 0xFF})); // no battery request
    ASSERT_EQ(link().Close(), PL_OK);

    ASSERT_EQ(openSerial("RK-LA"), PL_OK);
    ASSERT_EQ(link().Close(), PL_OK);
    ASSERT_EQ(openSerial(""), PL_OK);
    // written() builds up across the opens of this test, so only the growth is compared: 7 bytes,
    // the full plain request.
    const std::size_t before = io().written().size();
    EXPECT_EQ(link().EnableStatusBack(true), PL_OK); // real-time status is back
    EXPECT_EQ(io().written().size(), before + 7);
}

// RK-LA is a model whose status request has only the first 3 bytes, as the EnableStatusBack table
// shows, and for it ClearDeviceBuffer must write no bytes.
TEST_F(ObjectLink, ClearDeviceBufferWithoutRealTimeStatusWritesNothing)
{
    ASSERT_EQ(openSerial("RK-LA"), PL_OK);
    EXPECT_EQ(link().ClearDeviceBuffer(), PL_OK);
    EXPECT_TRUE(io().written().empty());
}

// Every device control reports not open before a port is opened. After the open each gets its own
// result, and the service level and path checks follow.
TEST_F(ObjectLink, DeviceControlsNeedAnOpenPortAndSettingsAreChecked)
{
    EXPECT_EQ(link().ResetDevice(), PL_ERR_NOT_OPEN);
    EXPECT_EQ(link().CancelJob(), PL_ERR_NOT_OPEN);
    EXPECT_EQ(link().ResumeAfterError(), PL_ERR_NOT_OPEN);
    EXPECT_EQ(link().SetNoFlow(true), PL_ERR_NOT_OPEN);
    EXPECT_EQ(link().RecoverDevice(false), PL_ERR_NOT_OPEN);
    std::int32_t state = 5;
    EXPECT_EQ(link().EvaluateDeviceState(&state), -1); // no transport yet
    ASSERT_EQ(openSerial(""), PL_OK);
    EXPECT_EQ(link().ResetDevice(), PL_ERR_FAILURE); // not something the direct transport can do
    EXPECT_EQ(link().CancelJob(), PL_OK);
    EXPECT_EQ(link().ResumeAfterError(), PL_OK);
    EXPECT_EQ(link().SetNoFlow(true), PL_OK);
    EXPECT_EQ(link().EvaluateDeviceState(&state), 0);

    std::int32_t level = -1;
    // Levels up to 4 are accepted; 5 is refused, and the stored level stays 4.
    EXPECT_EQ(link().SetServiceLevel(4), PL_OK);
    EXPECT_EQ(link().SetServiceLevel(5), PL_ERR_ARGUMENT);
    EXPECT_EQ(link().GetServiceLevel(&level), PL_OK);
    EXPECT_EQ(level, 4);
    EXPECT_EQ(link().GetServiceLevel(nullptr), PL_ERR_ARGUMENT);
    EXPECT_TRUE(link().IsNetworkPath(u"TCP://192.168.0.10:9100"));
    EXPECT_FALSE(link().IsNetworkPath(u"pipe://printer"));
    EXPECT_FALSE(link().IsNetworkPath(nullptr));
    std::int32_t count = 7;
    // With no buffer and a size of 0, the count is still written, and it is 0.
    EXPECT_EQ(link().GetServicePorts(nullptr, 0, &count), PL_OK);
    EXPECT_EQ(count, 0);
}

// A record with PortHander 1 belongs to the port service. Open fails without asking the I/O
// library, as the unchanged open count shows, and Close fails because no transport was chosen.
TEST_F(ObjectLink, APortOfThePortServiceIsNeverOpened)
{
    PortRecord port = qvr::test::serialPort("COM1");
    port.PortHander = 1;
    ASSERT_EQ(link().SelectPort(&port), PL_OK);
    const int opens = io().openCount();
    EXPECT_EQ(link().Open(false), PL_ERR_FAILURE);
    EXPECT_EQ(io().openCount(), opens);
    EXPECT_EQ(link().Close(), PL_ERR_FAILURE); // no transport was chosen
}

// ---- open parameters ----

PortRecord portOf(std::int32_t type, const char *name)
{
    // Only the name and type are set; every other field keeps what freshPortRecord gives.
    PortRecord port = freshPortRecord();
    setPortText(port.PortName, std::string_view(name));
    port.PortType = type;
    return port;
}

// Each port type fills its own fields of OpenParams, and p is reused from case to case, so each
// case checks only the fields that its type sets.
TEST(OpenParams, CarryEachPortTypesSettings)
{
    std::string error;
    OpenParams p;

    PortRecord serial = portOf(kPortSerial, "com3");
    serial.SerialSpeed = 19200;
    serial.SerialDataLength = 7;
    serial.SerialParity = 2;
    serial.DeviceType = 2;
    ASSERT_TRUE(buildOpenParams(serial, p, error));
    EXPECT_EQ(p.connection, RKCCC_CONN_SERIAL);
    // The index is the port number minus one and ignores case: "com3" gives 2, COM32 gives 31 and
    // LPT9 gives 8.
    EXPECT_EQ(p.serialIndex, 2);
    // A speed of 19200 becomes code 4, and DeviceType 2 becomes isDisplay 1.
    EXPECT_EQ(p.baudCode, 4);
    EXPECT_EQ(p.dataBits, 7);
    EXPECT_EQ(p.parity, 2);
    EXPECT_EQ(p.serialKind, 0);
    EXPECT_EQ(p.isDisplay, 1);
    EXPECT_EQ(p.always1, 1);
    EXPECT_EQ(p.timeoutMs, 2000);

    PortRecord bluetooth = portOf(kPortBluetooth, "COM32");
    bluetooth.SerialSpeed = 9600; // not used: Bluetooth runs at the top speed
    ASSERT_TRUE(buildOpenParams(bluetooth, p, error));
    EXPECT_EQ(p.connection, RKCCC_CONN_SERIAL);
    // The Bluetooth case ignores the 9600 in the record: it gets code 7, 8 data bits, parity 0 and
    // serialKind 3.
    EXPECT_EQ(p.serialIndex, 31);
    EXPECT_EQ(p.baudCode, 7);
    EXPECT_EQ(p.dataBits, 8);
    EXPECT_EQ(p.parity, 0);
    EXPECT_EQ(p.serialKind, 3);
    EXPECT_EQ(p.isDisplay, 0);

    ASSERT_TRUE(buildOpenParams(portOf(kPortParallel, "LPT9"), p, error));
    EXPECT_EQ(p.connection, RKCCC_CONN_PARALLEL);
    EXPECT_EQ(p.parallelIndex, 8);

    PortRecord usb = portOf(kPortUsb, "002");
    usb.USBClass = 1;
    setPortText(usb.PortInfo, std::string_view("usb#vid_ffa1&pid_0202#a1"));
    ASSERT_TRUE(buildOpenParams(usb, p, error));
    // USBClass 1 opens in the vendor class and USBClass 0 in the printer class, and PortInfo is
    // passed on as its UTF-8 text.
    EXPECT_EQ(p.connection, RKCCC_CONN_USB_VENDOR);
    EXPECT_EQ(p.usbIndex, 1);
    EXPECT_STREQ(p.portInfo, "usb#vid_ffa1&pid_0202#a1");
    usb.USBClass = 0;
    setPortText(usb.PortInfo, std::u16string(300, u'\u00E9')); // 2 bytes each in UTF-8
    // 300 two-byte characters make 600 bytes. A 255-byte limit would split the 128th character, so
    // 127 characters, 254 bytes, are kept.
    ASSERT_TRUE(buildOpenParams(usb, p, error));
    EXPECT_EQ(p.connection, RKCCC_CONN_USB_PRINTER);
    EXPECT_EQ(std::strlen(p.portInfo), 254u); // cut at 255 bytes without splitting a character

    ASSERT_TRUE(buildOpenParams(portOf(kPortNetwork, "127.0.10.200"), p, error));
    EXPECT_EQ(p.connection, RKCCC_CONN_NETWORK);
    // The dotted address becomes four bytes in the same order.
    EXPECT_EQ(Bytes(p.address, p.address + 4), (Bytes{127, 0, 10, 200}));
}

struct BadPort {
    std::int32_t type;
    const char *name;
    std::int32_t speed;
};

std::ostream &operator<<(std::ostream &out, const BadPort &p)
{
    return out << "type" << p.type << ":" << p.name << "@" << p.speed;
}

class OpenParamsRefuse : public ::testing::TestWithParam<BadPort> {};

// Every case must make buildOpenParams return false and leave a non-empty reason.
TEST_P(OpenParamsRefuse, PortsTheLibraryCannotOpen)
{
    PortRecord port = portOf(GetParam().type, GetParam().name);
    port.SerialSpeed = GetParam().speed;
    OpenParams p;
    std::string error;
    EXPECT_FALSE(buildOpenParams(port, p, error));
    EXPECT_FALSE(error.empty());
}

// The cases refuse these inputs. Serial indexes past 32, COM0 and a non-numeric name. Speeds 14400
// and 0. Bluetooth COM40. LPT10, and a COM name on a parallel port. Addresses with three or five
// parts, an empty part, a part over 255 or a host name. Port type 0.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenParamsRefuse,
    ::testing::Values(BadPort{kPortSerial, "COM33", 9600}, BadPort{kPortSerial, "COM0", 9600},
                      BadPort{kPortSerial, "COMX", 9600}, BadPort{kPortSerial, "COM3", 14400},
                      BadPort{kPortSerial, "COM3", 0}, BadPort{kPortBluetooth, "COM40", 9600},
                      BadPort{kPortParallel, "LPT10", 0}, BadPort{kPortParallel, "COM1", 0},
                      BadPort{kPortNetwork, "1.2.3", 0}, BadPort{kPortNetwork, "1.2.3.256", 0},
                      BadPort{kPortNetwork, "1.2.3.4.5", 0}, BadPort{kPortNetwork, "1..3.4", 0},
                      BadPort{kPortNetwork, "host", 0}, BadPort{0, "COM1", 9600}));

// A successful open comes first. The later open at 14400 must fail before the I/O library is
// called, name the speed in its error text and leave nothing open.
TEST_F(ObjectLink, AnUnsupportedSpeedFailsTheOpenInsteadOfKeepingTheLastPortsSpeed)
{
    ASSERT_EQ(openSerial(""), PL_OK);
    ASSERT_EQ(link().Close(), PL_OK);
    const int opens = io().openCount();
    PortRecord port = qvr::test::serialPort("COM1", 14400);
    EXPECT_EQ(open(port), PL_ERR_FAILURE);
    EXPECT_EQ(io().openCount(), opens); // the I/O library was not asked
    EXPECT_NE(lastOpenError().find("14400"), std::string::npos);
    std::uint32_t written = 0;
    EXPECT_EQ(link().Write(reinterpret_cast<const std::uint8_t *>("x"), 1, &written, -1), PL_ERR_NOT_OPEN);
}

// ---- an unusable I/O library ----

TEST(UnusableIoLibrary, MakesOpenFailAndNothingIsOpen)
{
    // Three libraries that cannot be used, each paired with text the error must contain: an
    // incomplete library, whose error names RKCCC_Wake; an absolute path where no file exists; and
    // a relative path.
    const std::pair<std::filesystem::path, const char *> cases[] = {
        {FakeIo::incompletePath(), "RKCCC_Wake"},
        {qvr::test::freshDir("nolib") / "librkcccapi.so", "cannot load"},
        {"librkcccapi.so", "not absolute"},
    };
    for (const auto &[path, reason] : cases) {
        SCOPED_TRACE(path.string());
        // Each case gets a new link, so no state of an earlier case applies.
        auto made = qvr::test::makeLink(path);
        PortRecord port = qvr::test::serialPort("COM1");
        ASSERT_EQ(made.link->SelectPort(&port), PL_OK);
        EXPECT_EQ(made.link->Open(false), PL_ERR_FAILURE);
        char text[512] = {};
        EXPECT_GT(made.link->LastOpenError(text, sizeof text), 0);
        EXPECT_NE(std::string(text).find(reason), std::string::npos) << text;
        std::uint8_t buffer[8];
        std::uint32_t length = 0;
        EXPECT_EQ(made.link->Read(buffer, sizeof buffer, &length, 0), PL_ERR_NOT_OPEN);
        EXPECT_EQ(made.link->Write(buffer, 1, &length, 0), PL_ERR_NOT_OPEN);
        EXPECT_EQ(made.link->Close(), PL_ERR_NOT_OPEN); // the transport was chosen, nothing opened
    }
}

// ---- reconnecting writes ----

TEST_F(ObjectLink, ABluetoothOpenThatFailsIsReportedOpenButTheFirstWriteReportsTheFailure)
{
    PortRecord port = portOf(kPortBluetooth, "COM4");
    // The next serial open in the scripted library is made to fail.
    io().scriptOpen(RKCCC_CONN_SERIAL, RKCCC_FAILED);
    ASSERT_EQ(open(port), PL_OK);
    std::uint8_t buffer[8];
    std::uint32_t length = 0;
    EXPECT_EQ(link().Read(buffer, sizeof buffer, &length, 0), PL_ERR_FAILURE); // not connected
    EXPECT_EQ(link().Open(false), PL_ERR_PORT_OPEN);

    io().scriptOpen(RKCCC_CONN_SERIAL, RKCCC_FAILED);
    const std::uint8_t command[] = {0x1B, 0x40};
    // Starts at 99 so the check below shows that the failed Write sets it to 0.
    std::uint32_t written = 99;
    EXPECT_EQ(link().Write(command, 2, &written, -1), PL_ERR_FAILURE); // the real failure
    EXPECT_EQ(written, 0u);
    EXPECT_NE(lastOpenError().find("fake open failure"), std::string::npos);

    EXPECT_EQ(link().Write(command, 2, &written, -1), PL_OK); // reconnects
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(io().written(), (Bytes{0x1B, 0x40}));
    io().scriptRead(RKCCC_READ_REPLY, {0x42});
    EXPECT_EQ(link().Read(buffer, sizeof buffer, &length, 5000), PL_OK); // the receive thread runs
    EXPECT_EQ(length, 1u);
}

// Unlike a failure, an open that gets no answer is reported by Open itself as PL_ERR_OPEN, and
// nothing stays open.
TEST_F(ObjectLink, ABluetoothOpenThatTimesOutFails)
{
    io().scriptOpen(RKCCC_CONN_SERIAL, RKCCC_NO_ANSWER);
    EXPECT_EQ(open(portOf(kPortBluetooth, "COM4")), PL_ERR_OPEN);
    std::uint32_t written = 0;
    EXPECT_EQ(link().Write(reinterpret_cast<const std::uint8_t *>("x"), 1, &written, -1), PL_ERR_NOT_OPEN);
}

// ---- USB ----

UsbDevice display(const char *serial, std::uint16_t product = 0x0202)
{
    // A device with the maker's vendor id 0xFFA1, which shows up in PortInfo as vid_ffa1.
    UsbDevice device;
    device.vendorId = 0xFFA1;
    device.productId = product;
    device.usbRelease = 0x0200;
    device.deviceRelease = 0x0105;
    device.product = "QV-R20";
    device.serialNumber = serial;
    device.portPath = "1-2";
    device.printerDriverBound = true; // USBClass 0: the printer class first
    return device;
}

// Three devices are attached, and one of them has vendor 0x1234, so only two show up in a USB
// enumeration.
class UsbLink : public ObjectLink {
protected:
    void SetUp() override
    {
        // The base SetUp goes first because it makes made_, whose usb member is then given the
        // devices.
        ObjectLink::SetUp();
        UsbDevice other = display("Z9");
        other.vendorId = 0x1234;
        made_.usb->setDevices({display("A1"), other, display("B2", 0x0E01)});
    }

    /* Enumerates, saves and selects the first USB port. */
    PortRecord selectFirst()
    {
        PortRecord ports[4];
        std::int32_t count = 0;
        EXPECT_EQ(link().EnumeratePorts(kPortUsb, ports, 4, &count), PL_OK);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(link().AddSavedPort(&ports[0]), PL_OK);
        EXPECT_EQ(link().SelectPort(&ports[0]), PL_OK);
        return ports[0];
    }

    PortRecord savedEntry()
    {
        // Entry 0 of the saved list, which selectFirst filled.
        PortRecord entry{};
        EXPECT_EQ(link().GetSavedPort(0, &entry), PL_OK);
        return entry;
    }
};

// When the records do not all fit, count still gives the number found and no record is copied: the
// 0xAB fill stays. PortName counts from "001", and PortInfo puts the ids and the serial in lower
// case. Port type 6 is refused.
TEST_F(UsbLink, EnumerationListsOnlyTheMakersDevicesAndCopiesOnlyWhenAllFit)
{
    PortRecord ports[2];
    std::memset(ports, 0xAB, sizeof ports);
    std::int32_t count = 0;
    EXPECT_EQ(link().EnumeratePorts(kPortUsb, ports, 1, &count), PL_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ports[0].PortType, static_cast<std::int32_t>(0xABABABAB)); // nothing copied
    EXPECT_EQ(link().EnumeratePorts(kPortUsb, ports, 2, &count), PL_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(portTextUtf8(ports[0].PortName), "001");
    EXPECT_EQ(portTextUtf8(ports[0].PortInfo), "usb#vid_ffa1&pid_0202#a1");
    EXPECT_EQ(portTextUtf8(ports[1].PortInfo), "usb#vid_ffa1&pid_0e01#b2");
    EXPECT_EQ(ports[1].PortType, kPortUsb);
    EXPECT_EQ(ports[0].ReadTimeout, 0); // as enumerated: Read with -1 does not wait
    EXPECT_EQ(link().EnumeratePorts(6, ports, 2, &count), PL_ERR_FAILURE);
}

// The printer class fails, so Open tries the vendor class with the same PortInfo. USBClass 1 is
// then written into both the saved and the selected record, and the next Open uses the vendor
// class in one attempt.
TEST_F(UsbLink, OpenRetriesInTheOtherClassAndTheSavedEntryKeepsIt)
{
    selectFirst();
    EXPECT_EQ(savedEntry().USBClass, 0);
    io().scriptOpen(RKCCC_CONN_USB_PRINTER, RKCCC_FAILED);
    ASSERT_EQ(link().Open(false), PL_OK);
    const int opens = io().openCount();
    // openParams indexes the opens recorded so far; the last two are the two attempts of this
    // Open.
    EXPECT_EQ(io().openParams(opens - 2).connection, RKCCC_CONN_USB_PRINTER);
    EXPECT_EQ(io().openParams(opens - 1).connection, RKCCC_CONN_USB_VENDOR);
    EXPECT_STREQ(io().openParams(opens - 1).portInfo, "usb#vid_ffa1&pid_0202#a1");
    EXPECT_EQ(savedEntry().USBClass, 1);
    PortRecord selected{};
    link().GetSelectedPort(&selected);
    EXPECT_EQ(selected.USBClass, 1);

    ASSERT_EQ(link().Close(), PL_OK);
    ASSERT_EQ(link().Open(false), PL_OK); // the vendor class straight away now
    EXPECT_EQ(io().openCount(), opens + 1);
    EXPECT_EQ(io().openParams(opens).connection, RKCCC_CONN_USB_VENDOR);
}

struct UsbFailure {
    // Result scripted for the printer-class attempt.
    int printer;
    int retried; // 1: tried again in the other class
    // Result scripted for the vendor-class attempt, used only when retried is 1.
    int vendor;
    // What Open must return.
    std::uint32_t result;
};

std::ostream &operator<<(std::ostream &out, const UsbFailure &f)
{
    // Prints "printer<code>", adding ",vendor<code>" when the retry happens.
    return out << "printer" << f.printer << (f.retried ? ",vendor" + std::to_string(f.vendor) : "");
}

class UsbOpenFailure : public UsbLink, public ::testing::WithParamInterface<UsbFailure> {};

// After any of these failures, Write reports not open. The scripted results are used up, so the
// next Open succeeds.
TEST_P(UsbOpenFailure, LeavesNoConnection)
{
    selectFirst();
    const int opens = io().openCount();
    io().scriptOpen(RKCCC_CONN_USB_PRINTER, GetParam().printer);
    if (GetParam().retried)
        io().scriptOpen(RKCCC_CONN_USB_VENDOR, GetParam().vendor);
    EXPECT_EQ(link().Open(false), GetParam().result);
    EXPECT_EQ(io().openCount(), opens + (GetParam().retried ? 2 : 1));
    std::uint32_t written = 0;
    EXPECT_EQ(link().Write(reinterpret_cast<const std::uint8_t *>("x"), 1, &written, -1), PL_ERR_NOT_OPEN);
    EXPECT_EQ(link().Open(false), PL_OK); // and it may be opened again
}

// Both classes failing gives PL_ERR_USB_OPEN. A retry that gets no answer gives PL_ERR_OPEN. A
// printer class that gets no answer leads to no retry at all: one open, and PL_ERR_OPEN.
INSTANTIATE_TEST_SUITE_P(Table, UsbOpenFailure,
                         ::testing::Values(UsbFailure{RKCCC_FAILED, 1, RKCCC_FAILED, PL_ERR_USB_OPEN},
                                           UsbFailure{RKCCC_FAILED, 1, RKCCC_NO_ANSWER, PL_ERR_OPEN},
                                           UsbFailure{RKCCC_NO_ANSWER, 0, 0, PL_ERR_OPEN}));

// The selected device is unplugged: the link reports it lost and goes offline while staying open.
// Plugging it back connects again with one open and no call to Open. Events for other devices
// change nothing.
TEST_F(UsbLink, UnplugAndReplugOfTheSelectedDeviceReconnectsWithoutANewOpen)
{
    const PortRecord port = selectFirst();
    const std::string info = portTextUtf8(port.PortInfo);
    ASSERT_EQ(link().Open(false), PL_OK);
    ASSERT_EQ(link().RegisterStatusCallback(&StatusLog::callback, 3), PL_OK);

    made_.usb->unplug("usb#vid_1234&pid_0202#z9");        // another vendor: ignored
    made_.usb->unplug("usb#vid_ffa1&pid_0e01#b2");        // another of the maker's devices
    // Both unplug events must have been delivered before the check shows that the connection is
    // untouched.
    ASSERT_TRUE(made_.usb->waitDelivered(2, Deadline::afterMs(10000)));
    EXPECT_EQ(io().counter(FakeIo::Connected), 1);

    made_.usb->unplug(info);
    // The device's own unplug sends one event: device lost, no data, and the user value 3 given at
    // registration.
    ASSERT_TRUE(StatusLog::instance().waitForCount(1, Deadline::afterMs(10000)));
    const auto events = StatusLog::instance().events();
    EXPECT_EQ(events[0].kind, kStatusKindDeviceLost);
    EXPECT_TRUE(events[0].data.empty());
    EXPECT_EQ(events[0].user, 3u);
    std::int32_t status = 0;
    link().GetDeviceStatus(&status);
    EXPECT_EQ(status, kStatusOffline);
    EXPECT_EQ(io().counter(FakeIo::Connected), 0);
    std::uint8_t buffer[8];
    std::uint32_t length = 0;
    EXPECT_EQ(link().Read(buffer, sizeof buffer, &length, 0), PL_ERR_FAILURE); // open, but not connected
    EXPECT_EQ(link().Open(false), PL_ERR_PORT_OPEN);

    const int opens = io().openCount();
    made_.usb->plug(display("A1"));
    // Four events have been delivered in all: the three unplugs and this arrival.
    ASSERT_TRUE(made_.usb->waitDelivered(4, Deadline::afterMs(10000)));
    EXPECT_EQ(io().openCount(), opens + 1);
    EXPECT_EQ(io().counter(FakeIo::Connected), 1);
    const std::uint8_t command[] = {0x1B, 0x40};
    std::uint32_t written = 0;
    EXPECT_EQ(link().Write(command, 2, &written, -1), PL_OK);
    EXPECT_EQ(io().openCount(), opens + 1); // no reconnect needed: the arrival did it
    io().scriptRead(RKCCC_READ_REPLY, {0x42});
    EXPECT_EQ(link().Read(buffer, sizeof buffer, &length, 5000), PL_OK);
    EXPECT_EQ(link().Close(), PL_OK);
}

// A replug whose printer-class attempt fails connects in the vendor class, and USBClass 1 is
// stored in the saved and the selected record.
TEST_F(UsbLink, ARepluggedDeviceThatNeedsTheOtherClassIsSavedWithIt)
{
    const PortRecord port = selectFirst();
    ASSERT_EQ(link().Open(false), PL_OK);
    made_.usb->unplug(portTextUtf8(port.PortInfo));
    ASSERT_TRUE(made_.usb->waitDelivered(1, Deadline::afterMs(10000)));
    io().scriptOpen(RKCCC_CONN_USB_PRINTER, RKCCC_FAILED);
    made_.usb->plug(display("A1"));
    ASSERT_TRUE(made_.usb->waitDelivered(2, Deadline::afterMs(10000)));
    EXPECT_EQ(io().counter(FakeIo::Connected), 1);
    EXPECT_EQ(savedEntry().USBClass, 1);
    PortRecord selected{};
    link().GetSelectedPort(&selected);
    EXPECT_EQ(selected.USBClass, 1);
}

} // namespace
