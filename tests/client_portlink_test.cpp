// The communicator with the real libPortLink.so from the program folder: a virtual display on a
// pseudo-terminal behind a COM name, and libraries that are missing or lack their entry point.
#include "app/client/communicator.h"
#include "platform/deadline.h"
#include "platform/dosdevices.h"
#include "platform/folders.h"
#include "tests/support/qvrsim_process.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace qvr;
using platform::Deadline;

namespace {

comm::PortRecord serialPort(const std::string &name)
{
    comm::PortRecord record = comm::freshPortRecord();
    comm::setPortText(record.PortTypeName, std::string_view("COM"));
    comm::setPortText(record.PortName, std::string_view(name));
    record.PortType = comm::kPortSerial;
    record.SerialSpeed = 115200;
    return record;
}

void linkDosDevice(const std::string &lowerName, const fs::path &target)
{
    fs::create_directories(platform::dosDevicesDir());
    std::error_code ec;
    fs::remove(platform::dosDevicesDir() / lowerName, ec);
    fs::create_symlink(target, platform::dosDevicesDir() / lowerName);
}

/* Every call of a communicator without a library object fails as "not implemented". */
void expectEveryCallFails(app::CCommunicator &communicator)
{
    comm::PortRecord record = serialPort("COM1");
    comm::PortRecord out = comm::freshPortRecord();
    std::uint8_t bytes[4] = {1, 2, 3, 4};
    std::uint32_t received = 0;
    app::PortList ports(3, comm::freshPortRecord());
    EXPECT_EQ(communicator.SelectPort(&record), -9999);
    EXPECT_EQ(communicator.GetSelectedPort(&out), -9999);
    EXPECT_EQ(communicator.RefreshSelectedPort(), -9999);
    EXPECT_EQ(communicator.Open(0), -9999);
    EXPECT_EQ(communicator.Close(), -9999);
    EXPECT_EQ(communicator.Send(bytes, sizeof bytes, 100), -9999);
    EXPECT_EQ(communicator.Receive(bytes, sizeof bytes, &received, 100), -9999);
    EXPECT_EQ(communicator.DrainInput(), -9999);
    EXPECT_EQ(communicator.GetDeviceStatus(), 0);
    EXPECT_EQ(communicator.EnumeratePorts(comm::kPortSerial, ports), -9999);
    EXPECT_TRUE(ports.empty());
    EXPECT_EQ(communicator.GetSavedPorts(ports), -9999);
    EXPECT_EQ(communicator.GetServicePorts(ports), -9999);
    EXPECT_FALSE(communicator.IsPortPresent(&record));
    EXPECT_EQ(communicator.AddSavedPort(&record), -9999);
    EXPECT_EQ(communicator.RemoveSavedPort(&record), -9999);
    EXPECT_EQ(communicator.PurgeReceived(), -9999);
    EXPECT_EQ(communicator.ResumeAfterError(), -9999);
    EXPECT_EQ(communicator.ReloadSavedPort(&record, &out), -1);
    EXPECT_EQ(communicator.UpdateSavedPort(0, &record), -9999);
    EXPECT_EQ(communicator.LastOpenError(), "");
    EXPECT_EQ(communicator.manager().RecoverDevice(), 0x80000000u);
}

} // namespace

TEST(ClientLibrary, MissingLibraryFailsEveryCall)
{
    app::CCommunicator communicator(qvr::test::freshDir("empty"));
    expectEveryCallFails(communicator);
}

TEST(ClientLibrary, RelativeFolderIsNeverSearched)
{
    app::CCommunicator communicator(fs::path("."));
    expectEveryCallFails(communicator);
}

TEST(ClientLibrary, LibraryWithoutTheEntryPointFailsEveryCall)
{
    // A loadable library of another kind under the communication library's name.
    const fs::path dir = qvr::test::freshDir("no-entry");
    fs::copy_file(QVR_OTHER_LIBRARY_PATH, dir / "libPortLink.so");
    app::CCommunicator communicator(dir);
    expectEveryCallFails(communicator);
}

/* One communicator for the whole run, as in the program: the library object is shut down when the
 * communicator goes. */
TEST(ClientLibrary, DisplayOnAPseudoTerminalEndToEnd)
{
    const fs::path dir = qvr::test::freshDir("display");
    test::QvrsimProcess display({"--pty", (dir / "display-tty").string()});
    ASSERT_TRUE(display.waitReady(Deadline::afterMs(10000)));
    linkDosDevice("com9", dir / "display-tty");
    linkDosDevice("com11", dir / "no-such-tty");

    app::CCommunicator communicator; // the library from the program folder
    app::PortList ports;
    ASSERT_EQ(communicator.EnumeratePorts(comm::kPortSerial, ports), 1);
    comm::PortRecord com9 = serialPort("COM9");
    ASSERT_TRUE(communicator.IsPortPresent(&com9));
    EXPECT_NE(com9.DeviceType, comm::kDeviceTypeNoDevice);

    // A name whose device is gone: the open fails and says why.
    comm::PortRecord gone = serialPort("COM11");
    ASSERT_EQ(communicator.SelectPort(&gone), 1);
    EXPECT_EQ(communicator.Open(0), -71);
    EXPECT_NE(communicator.LastOpenError().find("no-such-tty"), std::string::npos) << communicator.LastOpenError();

    comm::PortRecord selected = serialPort("COM9");
    ASSERT_EQ(communicator.SelectPort(&selected), 1);
    ASSERT_EQ(communicator.Open(0), 1) << communicator.LastOpenError();
    EXPECT_EQ(communicator.SelectPort(&gone), 1); // refused while open, which counts as success
    comm::PortRecord current = comm::freshPortRecord();
    ASSERT_EQ(communicator.GetSelectedPort(&current), 1);
    EXPECT_EQ(comm::portTextUtf8(current.PortName), "COM9");

    // The model name query: 1F 28 42 02 00 30 43.
    const std::uint8_t query[] = {0x1F, 0x28, 0x42, 0x02, 0x00, 0x30, 0x43};
    ASSERT_EQ(communicator.Send(query, sizeof query, 2000), 1);
    std::string reply;
    const Deadline until = Deadline::afterMs(10000);
    while (reply.find("QV-R70") == std::string::npos && !until.expired()) {
        std::uint8_t buffer[512];
        std::uint32_t received = 0;
        const int result = communicator.Receive(buffer, sizeof buffer, &received, until.remainingMs());
        ASSERT_TRUE(result == 1 || result == -1002) << result;
        if (result == 1)
            reply.append(reinterpret_cast<const char *>(buffer), received);
    }
    EXPECT_NE(reply.find("QV-R70"), std::string::npos);
    const int drained = communicator.DrainInput(); // a short last block, or nothing more
    EXPECT_TRUE(drained == 1 || drained == -1002) << drained;
    EXPECT_EQ(communicator.Close(), 1);
    EXPECT_EQ(communicator.Close(), -9999); // nothing open any more
}
